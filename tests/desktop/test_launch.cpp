// Tests of starting the mail program from its command line.
#include "desktop/Launch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class TestLaunch : public QObject
{
    Q_OBJECT

private:
    // The command line with DIR standing for the test's folder.
    QByteArray Line(QByteArray line) const
    {
        return line.replace("DIR", QFile::encodeName(m_dir.path()));
    }
    QStringList FilesInDir() const { return QDir(m_dir.path()).entryList(QDir::Files, QDir::Name); }

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(!m_dir.path().contains(QLatin1Char(' ')));
    }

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
        QTest::newRow("tripled quote")
            << QByteArray("touch \"DIR/say \"\"\"hi\"\"\"\"") << QStringList{"say \"hi\""};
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
        QVERIFY(LaunchCommandLine(Line(commandLine)));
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
        QTest::newRow("not executable") << QByteArray("DIR/plain.txt");
    }

    void unstartableLineFails()
    {
        QFETCH(QByteArray, commandLine);
        QFile plain(m_dir.filePath(QStringLiteral("plain.txt")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(!LaunchCommandLine(Line(commandLine)));
    }

    void returnsWithoutWaiting()
    {
        QElapsedTimer timer;
        timer.start();
        QVERIFY(LaunchCommandLine(Line("sh -c \"echo $$ >DIR/pid; exec sleep 60\"")));
        QVERIFY(timer.elapsed() < 30000);
        const QString pidPath = m_dir.filePath(QStringLiteral("pid"));
        QTRY_VERIFY(QFileInfo(pidPath).size() > 0);
        QFile pidFile(pidPath);
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const int nPid = pidFile.readAll().trimmed().toInt();
        QVERIFY(nPid > 0);
        QCOMPARE(::kill(nPid, SIGTERM), 0);
    }
};

QTEST_GUILESS_MAIN(TestLaunch)
#include "test_launch.moc"
