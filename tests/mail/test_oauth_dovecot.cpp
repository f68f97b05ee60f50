// Logging in with an OAuth2 token against a real Dovecot that checks the tokens itself (its
// oauth2 passdb, local validation of HS256 JWTs): each mechanism, a refreshed token, a
// command that fails, a server without either mechanism; the token shows nowhere.
#include "mail/MailCheck.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

class TestOAuthDovecot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void LogsInWithAToken_data();
    void LogsInWithAToken();
};

void TestOAuthDovecot::LogsInWithAToken_data()
{
    QTest::addColumn<QByteArrayList>("mechanisms"); // what the server offers
    QTest::addColumn<QByteArray>("command");        // the token command; MINT: the test's minter
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("calls");                 // how often the command ran
    QTest::addColumn<QByteArray>("refusal");        // how the message ends; empty: it counts
    const QByteArrayList both{"oauthbearer", "xoauth2"};
    QTest::newRow("OAUTHBEARER") << both << QByteArray("MINT") << QByteArray("valid") << 1
                                 << QByteArray();
    QTest::newRow("XOAUTH2 alone") << QByteArrayList{"xoauth2"} << QByteArray("MINT")
                                   << QByteArray("valid") << 1 << QByteArray();
    QTest::newRow("expired, then fresh") << both << QByteArray("MINT")
                                         << QByteArray("expired-then-valid") << 2 << QByteArray();
    QTest::newRow("always expired, OAUTHBEARER")
        << both << QByteArray("MINT") << QByteArray("expired") << 2
        << QByteArray("NO [AUTHENTICATIONFAILED] Authentication failed. (invalid_token)");
    QTest::newRow("always expired, XOAUTH2")
        << QByteArrayList{"xoauth2"} << QByteArray("MINT") << QByteArray("expired") << 2
        << QByteArray("NO [AUTHENTICATIONFAILED] Authentication failed. (401)");
    QTest::newRow("the command fails")
        << both << QByteArray("sh -c \"echo no such account >&2; exit 1\"") << QByteArray() << 0
        << QByteArray("The token command \"sh -c \"echo no such account >&2; exit 1\"\" failed: "
                      "it ended with status 1 (no such account)");
    QTest::newRow("no OAuth2 offered")
        << QByteArrayList{} << QByteArray("MINT") << QByteArray("valid") << 0
        << QByteArray("offers no OAuth2 login (neither AUTH=OAUTHBEARER nor AUTH=XOAUTH2).");
}

void TestOAuthDovecot::LogsInWithAToken()
{
    QFETCH(QByteArrayList, mechanisms);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, mode);
    QFETCH(int, calls);
    QFETCH(QByteArray, refusal);
    CDovecotServer server;
    server.EnableOAuth(mechanisms);
    QString error;
    QVERIFY2(server.Start(error), qPrintable(error));
    QVERIFY(server.AddUser("alice", "secret"));
    QVERIFY(server.AddMessage("alice", ReadFile(DataPath("pop3/plain.eml"))));
    QTemporaryDir dir;
    const QString callsFile = dir.filePath("calls");
    if (command == "MINT")
        command = "\"" + QFile::encodeName(DataPath("oauth/token.py")) + "\" " +
                  CDovecotServer::OAuthKey() + " alice " + mode + " \"" +
                  QFile::encodeName(callsFile) + "\"";
    CSettings settings;
    settings.m_strProtocol = "imap";
    settings.m_strServer = "127.0.0.1";
    settings.m_nPort = server.ImapPort();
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
