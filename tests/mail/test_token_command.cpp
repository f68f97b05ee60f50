// The token command: how its line is split, and what becomes of each way it can end.
#include "mail/TokenCommand.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks how a command line is cut into arguments and what running it gives back: a token or an
// error text, with the other left empty. The split rows call SplitExecLine alone. The run rows
// write a small shell script, pass its quoted path to RunTokenCommand and compare both results.
// The last test ends a run from the caller's side through a callback. Each run is timed too, so a
// call that hangs on fails even if its result is right.
class TestTokenCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void Splits_data();
    void Splits();
    void Runs_data();
    void Runs();
    void StopsWhenTheProgramEnds();
};

void TestTokenCommand::Splits_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("arguments"); // empty: refused
    // The two spaces after "access" separate once and leave no empty argument between them.
    QTest::newRow("words") << "oama access  me@example.com" << QStringList{"oama", "access", "me@example.com"};
    QTest::newRow("quoted space") << R"("/opt/my tools/token" --user "a b")"
                                  << QStringList{"/opt/my tools/token", "--user", "a b"};
    // Inside quotes a backslash disappears before a quote, a dollar sign, a backslash or a
    // backquote; before another character, as in \x, it stays.
    QTest::newRow("escapes in quotes") << R"(echo "a\"b\$c\\d\`e\x")"
                                       << QStringList{"echo", R"(a"b$c\d`e\x)"};
    // The dollar sign and the semicolon are ordinary characters here, so "$HOME;" arrives as one
    // argument, unexpanded.
    QTest::newRow("no shell") << "echo $HOME; rm -rf /" << QStringList{"echo", "$HOME;", "rm", "-rf", "/"};
    QTest::newRow("empty") << "   " << QStringList{};
    QTest::newRow("open quote") << R"(echo "abc)" << QStringList{};
    // The quotes do yield an argument, but an empty one; with no program to run, the whole line is
    // refused although x follows.
    QTest::newRow("empty program") << R"("" x)" << QStringList{};
}

void TestTokenCommand::Splits()
{
    QFETCH(QString, line);
    QFETCH(QStringList, arguments);
    const auto split = SplitExecLine(line.toStdString());
    // An empty list can stand for a refusal because a line that is accepted has at least its
    // program as an argument.
    if (arguments.isEmpty()) {
        QVERIFY(!split);
        return;
    }
    QVERIFY(split);
    QStringList got;
    for (const std::string& argument : *split)
        got << QString::fromStdString(argument);
    QCOMPARE(got, arguments);
}

void TestTokenCommand::Runs_data()
{
    QTest::addColumn<QByteArray>("script");  // a shell script the command runs
    QTest::addColumn<QByteArray>("token");   // empty: it fails
    QTest::addColumn<QByteArray>("error");   // what the failure says, beyond the command's name
    QTest::newRow("a token, then more lines") << QByteArray("printf 'tok-123\\nrefresh\\n'")
                                              << QByteArray("tok-123") << QByteArray();
    QTest::newRow("a token without a line end") << QByteArray("printf 'tok-9'") << QByteArray("tok-9")
                                                << QByteArray();
    // With nothing to read, read fails at once and echo runs. Were the input left open and silent,
    // the script would wait until the time limit.
    QTest::newRow("standard input is closed") << QByteArray("read x || echo closed")
                                              << QByteArray("closed") << QByteArray();
    // The sleep inherits the script's standard output and holds it open after the shell has ended,
    // so waiting for the end of the output would take 5 seconds.
    QTest::newRow("a program left running") << QByteArray("sleep 5 & echo tok-bg")
                                            << QByteArray("tok-bg") << QByteArray();
    // Of what the program writes to standard error, just the first line gets into the message;
    // "second" is left out.
    QTest::newRow("status 1 with a reason")
        << QByteArray("echo 'no account me' >&2; echo second >&2; exit 1") << QByteArray()
        << QByteArray("it ended with status 1 (no account me)");
    QTest::newRow("nothing printed") << QByteArray("exit 0") << QByteArray()
                                     << QByteArray("it printed no token");
    // The first line alone counts: the "tok" on the second is not taken in its place.
    QTest::newRow("an empty first line") << QByteArray("printf '\\ntok\\n'") << QByteArray()
                                         << QByteArray("it printed no token");
    // 70000 bytes without a line end: going over the limit is a failure, and no shortened token
    // comes back.
    QTest::newRow("too much") << QByteArray("head -c 70000 /dev/zero | tr '\\\\0' a") << QByteArray()
                              << QByteArray("it printed more than 65536 bytes");
    // What was written to standard error before the limit is still told. The exec makes sleep take
    // over the shell's process, so the program started is itself the one that never ends.
    QTest::newRow("never ends") << QByteArray("echo started >&2; exec sleep 60") << QByteArray()
                                << QByteArray("it did not end within 1 seconds (started)");
}

void TestTokenCommand::Runs()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, error);
    QTemporaryDir dir;
    // The space in the name makes the quotes in the command line necessary, so each run also
    // depends on the splitting.
    const QString path = dir.filePath("token command");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + script + "\n");
    // Closing writes out what is buffered, and Linux refuses to execute a file that is still open
    // for writing.
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const std::string line = "\"" + path.toStdString() + "\" --account me";
    CTokenCommandOptions options;
    options.m_nTimeoutMs = 1000;
    QElapsedTimer clock;
    clock.start();
    const CTokenResult result = RunTokenCommand(line, options);
    // Leaves a slow machine room beyond the 1 second limit, yet fails a call that waits for the 5
    // second sleep left in the background.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(QByteArray::fromStdString(result.m_strToken), token);
    if (token.isEmpty()) {
        // The message repeats the line as it was given, so the quotes around the path appear
        // inside the message's own pair.
        const QByteArray expected = "The token command \"" + QByteArray::fromStdString(line) +
                                    "\" failed: " + error;
        QCOMPARE(QByteArray::fromStdString(result.m_strError), expected);
    } else {
        QVERIFY(result.m_strError.empty());
    }
}

// The callback turns true after 200 ms, and the call has to return long before the program's 60
// seconds are over. The wording of the error is left open; there just has to be one, and no token.
void TestTokenCommand::StopsWhenTheProgramEnds()
{
    CTokenCommandOptions options;
    QElapsedTimer clock;
    clock.start();
    // Holds the clock by reference, so the clock must be running before the call and outlive it.
    options.m_stopRequested = [&clock] { return clock.elapsed() > 200; };
    const CTokenResult result = RunTokenCommand("sleep 60", options);
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(result.m_strToken.empty());
    QVERIFY(!result.m_strError.empty());
}

QTEST_GUILESS_MAIN(TestTokenCommand)
#include "test_token_command.moc"
