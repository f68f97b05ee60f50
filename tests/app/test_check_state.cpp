// pelmora --check --remember with a remembered-messages file that would mislead it: a link put
// in its place, and a file crafted far larger than any mailbox. The real binary against a real
// Dovecot, the password in the settings file.
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace TestSupport;

class TestCheckState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void ReplacesALinkInTheMemorysPlace();
    void RebuildsAMemoryTooLarge();

private:
    // The settings file of a new mailbox with one message, the memory's folder made.
    QString NewMailbox();
    // `pelmora --check ARGUMENTS --config PATH`: its exit status and standard output.
    QByteArray Check(const QString& path, const QStringList& arguments, int& nExit);

    CDovecotServer m_server;
    QTemporaryDir m_dir;
    QString m_strState;
    int m_nUsers = 0;
};

void TestCheckState::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_server.Start(error), qPrintable(error));
}

void TestCheckState::cleanupTestCase()
{
    m_server.Stop();
}

QString TestCheckState::NewMailbox()
{
    const QByteArray user = "user" + QByteArray::number(++m_nUsers);
    if (!m_server.AddUser(user, "secret") ||
        !m_server.AddMessage(user, ReadFile(DataPath("pop3/plain.eml"))))
        qFatal("could not set up the mailbox");
    const QString path = m_dir.filePath(QString::fromUtf8(user) + "/Pelmora.ini");
    // A state folder of its own, where the memory is the one file after a --remember.
    m_strState = m_dir.filePath("state-" + QString::fromUtf8(user));
    WriteFile(path,
              "[POP3]\npop3 server=127.0.0.1\nport number=" + QByteArray::number(m_server.Port()) +
                  "\nuser name=" + user + "\npassword=secret\n");
    QDir().mkpath(m_strState + "/pelmora");
    return path;
}

QByteArray TestCheckState::Check(const QString& path, const QStringList& arguments, int& nExit)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_STATE_HOME", m_strState);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PELMORA_BINARY),
                  QStringList{"--check"} + arguments + QStringList{"--config", path});
    nExit = -1;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() == QProcess::NormalExit)
        nExit = process.exitCode();
    if (nExit != 0)
        qWarning("%s", process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

// The link's target, a file of the user's, is left as it was; the memory replaces the link,
// readable by its owner only.
void TestCheckState::ReplacesALinkInTheMemorysPlace()
{
    const QString path = NewMailbox();
    int nExit = -1;
    QCOMPARE(Check(path, {"--remember"}, nExit), QByteArray("1 message\n"));
    QCOMPARE(nExit, 0);
    const QStringList made = QDir(m_strState + "/pelmora").entryList(QDir::Files);
    QCOMPARE(made.size(), 1);
    const QString memory = m_strState + "/pelmora/" + made.first();
    QVERIFY(QFile::remove(memory));

    const QString dotfile = m_dir.filePath("dotfile");
    QVERIFY(WriteFile(dotfile, "export EDITOR=vi\n"));
    QVERIFY(QFile::setPermissions(dotfile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                               QFile::ReadOther));
    QVERIFY(QFile::link(dotfile, memory));
    QCOMPARE(Check(path, {"--remember"}, nExit), QByteArray("1 message\n"));
    QCOMPARE(nExit, 0);

    QCOMPARE(ReadFile(dotfile), QByteArray("export EDITOR=vi\n"));
    QVERIFY(!QFileInfo(memory).isSymLink());
    QVERIFY(ReadFile(memory).startsWith("Pelmora message memory 1\n"));
    struct stat info
    {
    };
    QVERIFY(::stat(QFile::encodeName(memory).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QVERIFY(QFile::remove(memory));
}

// 32 MiB of entries (3.6 million) in the memory: every --check refuses it at once, with little
// memory; the next --remember writes it anew with the mailbox's one message.
void TestCheckState::RebuildsAMemoryTooLarge()
{
    const QString path = NewMailbox();
    int nExit = -1;
    QCOMPARE(Check(path, {"--remember"}, nExit), QByteArray("1 message\n"));
    const QStringList made = QDir(m_strState + "/pelmora").entryList(QDir::Files);
    QCOMPARE(made.size(), 1);
    const QString memory = m_strState + "/pelmora/" + made.first();
    QByteArray text = ReadFile(memory);
    const qsizetype limit = 32 * 1024 * 1024;
    text.reserve(limit);
    for (qulonglong i = 0;; ++i) {
        const QByteArray line = "00 " + QByteArray::number(i, 36) + '\n';
        if (text.size() + line.size() > limit)
            break;
        text += line;
    }
    QVERIFY(WriteFile(memory, text));
    const qint64 size = text.size();
    text = QByteArray();

    for (int run = 0; run < 2; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray out = Check(path, {"--json"}, nExit);
        const qint64 elapsed = timer.elapsed();
        rusage usage{};
        QVERIFY(::getrusage(RUSAGE_CHILDREN, &usage) == 0);
        qInfo("--check --json: %lld ms; the largest child so far %ld KiB", elapsed,
              usage.ru_maxrss);
        QCOMPARE(nExit, 0);
        // The memory counts as none: the message is new.
        QVERIFY2(out.startsWith("{\"messages\":1,\"new\":1,"), out.constData());
        QVERIFY2(elapsed < 5000, QByteArray::number(elapsed).constData());
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's shadow and quarantine make a sanitized child's peak say nothing.
        QVERIFY2(usage.ru_maxrss < 100 * 1024,
                 QByteArray::number(qlonglong(usage.ru_maxrss)).constData());
#endif
    }
    // Without --remember it stays as it is.
    QCOMPARE(QFileInfo(memory).size(), size);

    QCOMPARE(Check(path, {"--remember"}, nExit), QByteArray("1 message\n"));
    QVERIFY(QFileInfo(memory).size() < 1000);
    const QByteArray out = Check(path, {"--json"}, nExit);
    QVERIFY2(out.startsWith("{\"messages\":1,\"new\":0,"), out.constData());
}

QTEST_GUILESS_MAIN(TestCheckState)
#include "test_check_state.moc"
