// Logging in with an OAuth2 token against a real Dovecot that checks the tokens itself (its
// oauth2 passdb, local validation of HS256 JWTs): each mechanism, a refreshed token, a
// command that fails, a server without either mechanism; the token shows nowhere.
#include "mail/MailCheck.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

// Starts a fresh Dovecot for each data row, runs one QueryServer check with a token command and
// looks at the outcome. The token script notes its tokens in a file, one per line, so that file
// tells both how often it ran and which strings must be missing from the message. An empty refusal
// means the check must count the one message; otherwise it is the tail of the failure text.
class TestOAuthDovecot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void LogsInWithAToken_data();
    void LogsInWithAToken();
};

void TestOAuthDovecot::LogsInWithAToken_data()
{
    QTest::addColumn<QByteArray>("protocol");
    QTest::addColumn<QByteArrayList>("mechanisms"); // what the server offers
    QTest::addColumn<QByteArray>("command");        // the token command; MINT: the test's minter
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("calls");                 // how often the command ran
    QTest::addColumn<QByteArray>("refusal");        // how the message ends; empty: it counts
    const QByteArrayList both{"oauthbearer", "xoauth2"};
    // Writes a reason to stderr and ends with status 1; its row expects both in the message. It
    // notes nothing in the calls file, hence 0 calls.
    const QByteArray failing = "sh -c \"echo no such account >&2; exit 1\"";
    for (const QByteArray protocol : {"imap", "pop3"}) {
        const bool bImap = protocol == "imap";
        // The server's own answer closes the message, so the text differs by protocol. The rows
        // that stay expired add the status from the failure challenge: invalid_token for
        // OAUTHBEARER, 401 for XOAUTH2.
        const QByteArray refused = bImap ? "NO [AUTHENTICATIONFAILED] Authentication failed."
                                         : "-ERR [AUTH] Authentication failed.";
        // Returns a pointer because a deduced return type would drop the reference and try to copy
        // the QTestData.
        const auto row = [&protocol](const char* name) {
            return &QTest::newRow(qPrintable(protocol + ", " + name));
        };
        *row("OAUTHBEARER") << protocol << both << QByteArray("MINT") << QByteArray("valid") << 1
                            << QByteArray();
        *row("XOAUTH2 alone") << protocol << QByteArrayList{"xoauth2"} << QByteArray("MINT")
                              << QByteArray("valid") << 1 << QByteArray();
        *row("expired, then fresh") << protocol << both << QByteArray("MINT")
                                    << QByteArray("expired-then-valid") << 2 << QByteArray();
        *row("always expired, OAUTHBEARER") << protocol << both << QByteArray("MINT")
                                            << QByteArray("expired") << 2
                                            << refused + " (invalid_token)";
        *row("always expired, XOAUTH2") << protocol << QByteArrayList{"xoauth2"}
                                        << QByteArray("MINT") << QByteArray("expired") << 2
                                        << refused + " (401)";
        *row("the command fails")
            << protocol << both << failing << QByteArray() << 0
            << "The token command \"" + failing + "\" failed: it ended with status 1 (no such "
                                                  "account)";
        *row("no OAuth2 offered")
            << protocol << QByteArrayList{} << QByteArray("MINT") << QByteArray("valid") << 0
            << QByteArray(bImap ? "offers no OAuth2 login (neither AUTH=OAUTHBEARER nor "
                                  "AUTH=XOAUTH2)."
                                : "offers no OAuth2 login (neither SASL OAUTHBEARER nor SASL "
                                  "XOAUTH2).");
    }
}

void TestOAuthDovecot::LogsInWithAToken()
{
    QFETCH(QByteArray, protocol);
    QFETCH(QByteArrayList, mechanisms);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, mode);
    QFETCH(int, calls);
    QFETCH(QByteArray, refusal);
    CDovecotServer server;
    // The offered mechanisms differ from row to row and are set before Start, so the rows cannot
    // share a server.
    server.EnableOAuth(mechanisms);
    QString error;
    QVERIFY2(server.Start(error), qPrintable(error));
    // This password is not put into the settings, so a login that succeeds can only have come from
    // the token.
    QVERIFY(server.AddUser("alice", "secret"));
    QVERIFY(server.AddMessage("alice", ReadFile(DataPath("pop3/plain.eml"))));
    QTemporaryDir dir;
    const QString callsFile = dir.filePath("calls");
    // The key and the file path are known only at run time, so the command is built here. Quotes
    // keep a path with spaces one argument. The calls file outlasts a single run, which lets
    // expired-then-valid answer differently the second time.
    if (command == "MINT")
        command = "\"" + QFile::encodeName(DataPath("oauth/token.py")) + "\" " +
                  CDovecotServer::OAuthKey() + " alice " + mode + " \"" +
                  QFile::encodeName(callsFile) + "\"";
    CSettings settings;
    settings.m_strProtocol = protocol.toStdString();
    settings.m_strServer = "127.0.0.1";
    settings.m_nPort = protocol == "imap" ? server.ImapPort() : server.Port();
    settings.m_strUserName = "alice";
    settings.m_strTokenCommand = command.toStdString();
    const CQueryResult result = QueryServer(settings, 0);
    const QByteArray message = QByteArray::fromStdString(result.m_strMessage);
    if (refusal.isEmpty()) {
        QVERIFY2(result.m_outcome == QueryOutcome::StatusRead, message.constData());
        QCOMPARE(result.m_nMessages, 1);
    } else {
        QCOMPARE(int(result.m_outcome), int(QueryOutcome::Failed));
        QVERIFY2(message.endsWith(refusal), message.constData());
    }
    // Two calls leave two ended lines, which split into three pieces with the last one empty: 3 -
    // 1 = 2. Empty content gives one empty piece, so 0 calls.
    const QByteArrayList tokens = ReadFile(callsFile).split('\n');
    QCOMPARE(tokens.size() - 1, calls); // one line per call, each ended
    // The tokens show nowhere the user could read them.
    for (const QByteArray& token : tokens)
        if (!token.isEmpty())
            QVERIFY(!message.contains(token));
    server.Stop();
}

QTEST_GUILESS_MAIN(TestOAuthDovecot)
#include "test_oauth_dovecot.moc"
