// Tests of starting the mail program from its command line.
#include "desktop/Launch.h"
#include "desktop/Priority.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>

// Starts real programs through CLauncher and judges the outcome by the files they leave in a
// temporary folder. Each command line is a template whose DIR is replaced by that folder, and
// cleanup() empties the folder so that the next row starts from nothing. Launch returns before the
// child has done its work, so results are polled for. The slots run in the order they are
// declared, which matters for the last one, as it changes the process itself.
class TestLaunch : public QObject
{
    Q_OBJECT

private:
    // The command line with DIR standing for the test's folder.
    QByteArray Line(QByteArray line) const
    {
        // The parameter is a copy, so the replacement leaves the row's data alone. Every DIR in
        // the line is replaced, including one inside quotes.
        return line.replace("DIR", QFile::encodeName(m_dir.path()));
    }
    QStringList FilesInDir() const { return QDir(m_dir.path()).entryList(QDir::Files, QDir::Name); }
    QByteArray ReadAll(const QString& name) const
    {
        QFile file(m_dir.filePath(name));
        // A file that cannot be opened reads as empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    CLauncher m_launcher{QProcessEnvironment::systemEnvironment()};

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The folder is pasted into lines without quotes, where a blank would split one argument
        // into two.
        QVERIFY(!m_dir.path().contains(QLatin1Char(' ')));
    }

    // The setting lasts for one test function only, so it is made anew before each.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void cleanup()
    {
        for (const QString& name : FilesInDir())
            QFile::remove(m_dir.filePath(name));
    }

    void argumentsReachTheProgramLiterally_data()
    {
        QTest::addColumn<QByteArray>("commandLine");
        QTest::addColumn<QStringList>("expectedFiles");
        QTest::newRow("one argument") << QByteArray("touch DIR/one") << QStringList{"one"};
        QTest::newRow("blanks around") << QByteArray("  touch   DIR/one  ") << QStringList{"one"};
        QTest::newRow("quoted with spaces") << QByteArray("touch \"DIR/file with space\" DIR/two")
                                            << QStringList{"file with space", "two"};
        // Inside a quoted part, three quotes in a row stand for one literal quote. After hi come
        // four: three give the literal one and the fourth closes the argument, so the file is
        // named say "hi".
        QTest::newRow("tripled quote")
            << QByteArray("touch \"DIR/say \"\"\"hi\"\"\"\"") << QStringList{"say \"hi\""};
        // A shell would create a and then try to run b; without one, a;b is a single file name.
        QTest::newRow("semicolon") << QByteArray("touch DIR/a;b") << QStringList{"a;b"};
        QTest::newRow("variable and glob")
            << QByteArray("touch DIR/$HOME DIR/*") << QStringList{"$HOME", "*"};
        QTest::newRow("command substitution")
            << QByteArray("touch DIR/`touch` DIR/$(id)") << QStringList{"$(id)", "`touch`"};
        QTest::newRow("quoted program")
            << QByteArray("\"/usr/bin/touch\" DIR/x") << QStringList{"x"};
    }

    void argumentsReachTheProgramLiterally()
    {
        QFETCH(QByteArray, commandLine);
        QFETCH(QStringList, expectedFiles);
        QVERIFY(m_launcher.Launch(Line(commandLine)));
        // FilesInDir() lists by name, so the expected names need the same order.
        expectedFiles.sort();
        QTRY_COMPARE(FilesInDir(), expectedFiles);
        QTest::qWait(50); // a shell would still be running its further commands
        QCOMPARE(FilesInDir(), expectedFiles);
    }

    void unstartableLineFails_data()
    {
        QTest::addColumn<QByteArray>("commandLine");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blanks") << QByteArray(" \t ");
        QTest::newRow("empty quotes") << QByteArray("\"\" DIR/x");
        QTest::newRow("missing program") << QByteArray("/nonexistent/mailer DIR/x");
        QTest::newRow("not on PATH") << QByteArray("pelmora-no-such-mailer DIR/x");
        QTest::newRow("folder") << QByteArray("DIR");
        // The test creates this file without execute permission, so the name is found but cannot
        // be run.
        QTest::newRow("not executable") << QByteArray("DIR/plain.txt");
    }

    void unstartableLineFails()
    {
        QFETCH(QByteArray, commandLine);
        QFile plain(m_dir.filePath(QStringLiteral("plain.txt")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(!m_launcher.Launch(Line(commandLine)));
    }

    void returnsWithoutWaiting()
    {
        QElapsedTimer timer;
        timer.start();
        // The shell writes its own process id and then exec puts sleep in its place under the same
        // id, so the signal sent below reaches sleep itself.
        QVERIFY(m_launcher.Launch(Line("sh -c \"echo $$ >DIR/pid; exec sleep 60\"")));
        // A Launch that waited would take the full 60 seconds; half of that leaves ample room for
        // a slow machine.
        QVERIFY(timer.elapsed() < 30000);
        const QString pidPath = m_dir.filePath(QStringLiteral("pid"));
        // The redirection creates the file before echo fills it, so existence alone is not enough.
        QTRY_VERIFY(QFileInfo(pidPath).size() > 0);
        QFile pidFile(pidPath);
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const int nPid = pidFile.readAll().trimmed().toInt();
        QVERIFY(nPid > 0);
        QCOMPARE(::kill(nPid, SIGTERM), 0);
    }

    // Last: it lowers the test's own priority for good.
    void childHasTheStartingEnvironmentAndPriority();
};

// What the notifier does to itself (Qt's variables, the idle priority) must not reach the mail
// program: it starts with the environment and the priority the notifier was started with.
void TestLaunch::childHasTheStartingEnvironmentAndPriority()
{
    errno = 0;
    const int nStartNice = getpriority(PRIO_PROCESS, 0);
    // Already at 19, the inherited and the lowered priority could not be told apart.
    if (nStartNice >= 19)
        QSKIP("the test already runs at the lowest priority");
    qputenv("PELMORA_LAUNCH_BEFORE", "kept");
    qunsetenv("PELMORA_LAUNCH_AFTER");
    const QByteArray platformBefore = qgetenv("QT_QPA_PLATFORM");
    const QByteArray scalingBefore = qgetenv("QT_SCALE_FACTOR_ROUNDING_POLICY");
    // Made between the two groups of environment changes: what was set before must reach the
    // child, what is set after must not.
    CLauncher launcher(QProcessEnvironment::systemEnvironment());
    // As the notifier does once the launcher exists.
    qputenv("QT_QPA_PLATFORM", "xcb-pelmora");
    qputenv("QT_SCALE_FACTOR_ROUNDING_POLICY", "Round-pelmora");
    qputenv("PELMORA_LAUNCH_AFTER", "leaked");
    qunsetenv("PELMORA_LAUNCH_BEFORE");
    // A child inherits the nice value of the thread that forks it, and an ordinary user cannot
    // lower that value again. The launcher's thread is therefore named here, and the child is
    // expected to run at nStartNice.
    LowerProcessPriority(launcher.ThreadId());
    QCOMPARE(getpriority(PRIO_PROCESS, 0), 19);

    // Each result is written under a .tmp name and then renamed, so the names env and nice appear
    // only with complete contents.
    QVERIFY(launcher.Launch(Line("sh -c \"env >DIR/env.tmp; nice >DIR/nice.tmp; "
                                 "mv DIR/env.tmp DIR/env; mv DIR/nice.tmp DIR/nice\"")));
    QTRY_COMPARE(FilesInDir(), (QStringList{"env", "nice"}));
    QCOMPARE(ReadAll("nice").trimmed().toInt(), nStartNice);
    // Split into lines, contains() compares a whole NAME=value entry; on the unsplit output it
    // finds a fragment anywhere.
    const QList<QByteArray> environment = ReadAll("env").split('\n');
    QVERIFY(environment.contains("PELMORA_LAUNCH_BEFORE=kept"));
    QVERIFY(!ReadAll("env").contains("PELMORA_LAUNCH_AFTER"));
    QVERIFY(!ReadAll("env").contains("-pelmora"));
    // A null value means the variable was not set at the start, so there is no earlier value to
    // look for.
    if (!platformBefore.isNull())
        QVERIFY(environment.contains("QT_QPA_PLATFORM=" + platformBefore));
    if (!scalingBefore.isNull())
        QVERIFY(environment.contains("QT_SCALE_FACTOR_ROUNDING_POLICY=" + scalingBefore));
}

QTEST_GUILESS_MAIN(TestLaunch)
#include "test_launch.moc"
