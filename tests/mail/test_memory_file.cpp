// The remembered-messages file as a file: it is Pelmora's own, so a link put in its place is
// replaced rather than followed, and a file with more entries than any mailbox holds is refused
// at once and written anew.
#include "mail/MessageMemory.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using TestSupport::ReadFile;
using TestSupport::Std;
using TestSupport::WriteFile;

namespace {

const std::string kAccount = "pop3 127.0.0.1 110 alice";

// A well-formed memory for `settingsPath` with `nEntries` scanned messages.
QByteArray MemoryText(const QString& settingsPath, std::size_t nEntries)
{
    QByteArray text = "Pelmora message memory 1\nsettings " +
                      QFileInfo(settingsPath).absoluteFilePath().toUtf8() + "\naccount " +
                      QByteArray::fromStdString(kAccount) + '\n';
    text.reserve(text.size() + qsizetype(nEntries) * 12);
    for (std::size_t i = 0; i < nEntries; ++i)
        text += "10 " + QByteArray::number(qulonglong(i)) + '\n';
    return text;
}

mode_t ModeOf(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

} // namespace

class TestMemoryFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void ReplacesALinkItself_data();
    void ReplacesALinkItself();
    void RefusesMoreEntriesThanAMailboxHolds_data();
    void RefusesMoreEntriesThanAMailboxHolds();

private:
    QTemporaryDir m_dir;
    int m_nFiles = 0;
};

void TestMemoryFile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.filePath("state")));
}

void TestMemoryFile::ReplacesALinkItself_data()
{
    QTest::addColumn<QString>("link"); // "symbolic", "dangling" or "hard"
    QTest::newRow("a symbolic link to a file of the user's") << "symbolic";
    QTest::newRow("a symbolic link to a file that is not there") << "dangling";
    QTest::newRow("a second name of a file of the user's (hard link)") << "hard";
}

// A link put where the memory lives leaves the file it leads to as it was: the memory that is
// written replaces the link, as a file only its owner may read; and nothing is read through it.
void TestMemoryFile::ReplacesALinkItself()
{
    QFETCH(QString, link);
    const QString settingsPath =
        m_dir.filePath(QStringLiteral("links%1/Pelmora.ini").arg(++m_nFiles));
    CMessageMemory memory(Std(settingsPath), kAccount);
    const QString path = QString::fromStdString(memory.Path());
    const QString target = m_dir.filePath(QStringLiteral("dotfile%1").arg(m_nFiles));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    // The file the link leads to would even pass for this settings file's memory.
    const QByteArray original = MemoryText(settingsPath, 3);
    if (link != "dangling") {
        QVERIFY(WriteFile(target, original));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0644) == 0);
    }
    if (link == "hard")
        QVERIFY(::link(QFile::encodeName(target).constData(),
                       QFile::encodeName(path).constData()) == 0);
    else
        QVERIFY(QFile::link(target, path));

    if (link == "symbolic")
        QVERIFY(!memory.Load());
    memory.m_messages["new"] = {true, true};
    std::string error;
    QVERIFY2(memory.Save(&error), error.c_str());

    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(ModeOf(path) & 07777, mode_t(0600));
    QVERIFY(ReadFile(path).endsWith("\n11 new\n"));
    if (link == "dangling") {
        QVERIFY(!QFileInfo::exists(target));
    } else {
        QCOMPARE(ReadFile(target), original);
        QCOMPARE(ModeOf(target) & 07777, mode_t(0644));
    }
    CMessageMemory again(Std(settingsPath), kAccount);
    QVERIFY(again.Load());
    QCOMPARE(again.m_messages.size(), std::size_t(1));
}

void TestMemoryFile::RefusesMoreEntriesThanAMailboxHolds_data()
{
    QTest::addColumn<qulonglong>("entries");
    QTest::addColumn<bool>("read");
    QTest::newRow("as many as the limit") << qulonglong(CMessageMemory::kMaxEntries) << true;
    QTest::newRow("one more") << qulonglong(CMessageMemory::kMaxEntries + 1) << false;
    // As large as the byte limit lets a file be (3.5 million entries in 32 MiB).
    QTest::newRow("the largest file read at all") << qulonglong(0) << false;
}

// A memory beyond the limit reads as none, without holding its entries (bounded time), and the
// next save writes it anew, within the limit, so that it is read again from then on.
void TestMemoryFile::RefusesMoreEntriesThanAMailboxHolds()
{
    QFETCH(qulonglong, entries);
    QFETCH(bool, read);
    const QString settingsPath =
        m_dir.filePath(QStringLiteral("large%1/Pelmora.ini").arg(++m_nFiles));
    CMessageMemory memory(Std(settingsPath), kAccount);
    QByteArray text = MemoryText(settingsPath, entries);
    if (entries == 0) {
        // Short ids, as many as the byte limit takes.
        const auto limit = qsizetype(CMessageMemory::kMaxFileBytes);
        text.reserve(limit);
        for (qulonglong i = 0;; ++i) {
            const QByteArray line = "00 " + QByteArray::number(i, 36) + '\n';
            if (text.size() + line.size() > limit)
                break;
            text += line;
        }
    }
    QVERIFY(WriteFile(QString::fromStdString(memory.Path()), text));
    text.clear();

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(memory.Load(), read);
    qInfo("read in %lld ms", timer.elapsed());
    QVERIFY2(timer.elapsed() < 5000, QByteArray::number(timer.elapsed()).constData());
    QCOMPARE(memory.m_messages.size(), std::size_t(read ? entries : 0));
    if (read)
        return;
    memory.m_messages["1"] = {};
    QVERIFY(memory.Save());
    CMessageMemory again(Std(settingsPath), kAccount);
    QVERIFY(again.Load());
    QCOMPARE(again.m_messages.size(), std::size_t(1));
}

QTEST_GUILESS_MAIN(TestMemoryFile)
#include "test_memory_file.moc"
