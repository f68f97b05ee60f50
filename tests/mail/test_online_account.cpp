// Signing in with a GNOME Online Accounts account against a real Dovecot: the stand-in for
// the accounts service (tests/data/goa/fake_goa.py, on a private session bus) describes an
// OAuth2 account like Google's, a password-based IMAP account and accounts that cannot be
// used; the check takes the server, port, security and user name from the account, never the
// file's password, and its credentials show nowhere.
#include "core/OnlineAccounts.h"
#include "mail/ImapPush.h"
#include "mail/MailCheck.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/FakeOnlineAccounts.h"
#include "tests/support/TestSupport.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

// Runs the account listing, a check, the IMAP push and the program's own --check against one
// Dovecot and one fake accounts service, both started in initTestCase and shared by the tests. An
// account id in the settings leads to the fake service, which hands out a password or a token from
// the minter script, and with that the client logs in to Dovecot. The service's call log and the
// token files grow from test to test, so a test compares only its own part of the log, while token
// searches also cover earlier tokens.
class TestOnlineAccount : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void ListsTheAccounts();
    void ChecksWithTheAccount_data();
    void ChecksWithTheAccount();
    void PushSignsInWithTheAccount();
    void CheckCommandSignsInWithTheAccount_data();
    void CheckCommandSignsInWithTheAccount();
    void cleanupTestCase();

private:
    // Holds one token file per minting account, named after the account id, with one token on each
    // line.
    QTemporaryDir m_dir;
    CDovecotServer m_server;
    CFakeOnlineAccounts m_goa;
};

void TestOnlineAccount::initTestCase()
{
    // Set before Start, as the server reads its mechanisms from its configuration.
    m_server.EnableOAuth({"oauthbearer", "xoauth2"});
    QString error;
    QVERIFY2(m_server.Start(error), qPrintable(error));
    // The settings and account data do not carry this password, so alice can get in only with a
    // token.
    QVERIFY(m_server.AddUser("alice", "unused"));
    QVERIFY(m_server.AddUser("bob", "bobs-secret"));
    for (const char* user : {"alice", "bob"})
        QVERIFY(m_server.AddMessage(user, ReadFile(DataPath("pop3/plain.eml"))));
    // A second message for bob makes the count tell the mailboxes apart: 1 is alice's, 2 is bob's.
    QVERIFY(m_server.AddMessage("bob", ReadFile(DataPath("pop3/plain.eml"))));
    // The port is known only once the server runs. Host and port travel in one string here and
    // come back as separate fields of the listed account.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(m_server.ImapPort());
    // Each account's tokens are noted in a file of its own: "expired-then-valid" counts its
    // own calls.
    const auto minter = [this](const char* mode, const char* id) {
        // An array of separate arguments, so paths and key need no quoting. The user is fixed to
        // alice, and the last argument is the file that receives the tokens.
        return QJsonArray{DataPath(QStringLiteral("oauth/token.py")),
                          QString::fromLatin1(CDovecotServer::OAuthKey()), QStringLiteral("alice"),
                          QString::fromLatin1(mode), m_dir.filePath(QString::fromLatin1(id))};
    };
    const auto account = [&host](const char* id, const char* provider, const char* user) {
        // The part the IMAP accounts have in common; credentials and flags are added to the copies
        // below. The presentation and provider form the label that failure messages show.
        return QJsonObject{{"id", id},
                           {"provider", provider},
                           {"presentation", QStringLiteral("%1@example.org").arg(user)},
                           {"imap_host", host},
                           {"imap_user", user}};
    };
    QJsonObject google = account("google", "Google", "alice");
    google["token_command"] = minter("valid", "google");
    // Only one row of ChecksWithTheAccount may sign in with this account. An earlier use would
    // spend the expired token, and that row would then see one GetAccessToken instead of its three
    // calls.
    QJsonObject refreshed = account("refreshed", "Microsoft", "alice");
    refreshed["token_command"] = minter("expired-then-valid", "refreshed");
    QJsonObject imap = account("imap", "IMAP and SMTP", "bob");
    // Has to match the password bob was given on the server. With no token command, this account
    // offers a password only.
    imap["password"] = "bobs-secret";
    QJsonObject attention = account("attention", "Google", "alice");
    // The token command would work, so a refusal of this account can come only from its attention
    // flag. The same holds for the next account and its switched-off mail.
    attention["token_command"] = minter("valid", "attention");
    attention["attention"] = true;
    QJsonObject noMail = account("nomail", "Google", "alice");
    noMail["token_command"] = minter("valid", "nomail");
    noMail["mail_disabled"] = true;
    // Has no IMAP host or user at all, unlike the account above, whose mail is merely switched
    // off. Both are expected to give the same message.
    QJsonObject calendar{{"id", "calendar"},
                         {"provider", "Nextcloud"},
                         {"presentation", "carol@cloud.example"},
                         {"password", "x"}};
    const QJsonArray accounts{google, refreshed, imap, attention, noMail, calendar};
    QVERIFY2(m_goa.Start(QJsonDocument(accounts).toJson(), error), qPrintable(error));
    // Before libgoa's first connection: GIO keeps it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_goa.Address().toUtf8());
}

void TestOnlineAccount::ListsTheAccounts()
{
    std::vector<COnlineAccount> accounts;
    std::string error;
    QVERIFY2(ListOnlineAccounts(accounts, error), error.c_str());
    // Accounts that cannot be used for mail are listed too, so the count is that of the whole JSON
    // array.
    QCOMPARE(accounts.size(), std::size_t(6));
    // Looked up by id, so the test does not depend on the order in which the service lists the
    // accounts.
    std::map<std::string, COnlineAccount> byId;
    for (const COnlineAccount& account : accounts)
        byId[account.m_strId] = account;
    const COnlineAccount& google = byId.at("google");
    QCOMPARE(OnlineAccountLabel(google), std::string("alice@example.org (Google)"));
    // The two credential flags are checked as a pair, here and for the IMAP account, because they
    // decide whether a token or a password is asked for.
    QVERIFY(google.m_bMail && google.m_bOAuth2 && !google.m_bPasswordBased);
    QCOMPARE(google.m_strServer, std::string("127.0.0.1"));
    QCOMPARE(google.m_nPort, int(m_server.ImapPort()));
    QCOMPARE(google.m_strSecurity, std::string("none"));
    QCOMPARE(google.m_strUserName, std::string("alice"));
    QVERIFY(byId.at("imap").m_bPasswordBased && !byId.at("imap").m_bOAuth2);
    QVERIFY(byId.at("attention").m_bAttentionNeeded);
    QVERIFY(!byId.at("nomail").m_bMail);
    QVERIFY(!byId.at("calendar").m_bMail);
}

void TestOnlineAccount::ChecksWithTheAccount_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<int>("messages");       // -1: the check fails
    QTest::addColumn<QByteArray>("failure"); // how its message ends
    QTest::addColumn<QByteArray>("calls");   // what the account was asked, in order
    QTest::newRow("OAuth2") << QByteArray("google") << 1 << QByteArray()
                            << QByteArray("google GetAccessToken\n");
    // The server refuses the first token, the service is then told to renew its credentials, and
    // only after that is a second token fetched. Without the middle call the service could hand
    // out the same stale token again.
    QTest::newRow("OAuth2, an expired token, then a fresh one")
        << QByteArray("refreshed") << 1 << QByteArray()
        << QByteArray("refreshed GetAccessToken\nrefreshed EnsureCredentials\n"
                      "refreshed GetAccessToken\n");
    QTest::newRow("password") << QByteArray("imap") << 2 << QByteArray()
                              << QByteArray("imap GetPassword\n");
    // The empty call list is part of the expectation: an account that needs attention is turned
    // down before any credential is asked for.
    QTest::newRow("needs attention")
        << QByteArray("attention") << -1
        << QByteArray("Online account alice@example.org (Google) needs attention in "
                      "Settings.")
        << QByteArray();
    QTest::newRow("mail switched off")
        << QByteArray("nomail") << -1
        << QByteArray("Online account alice@example.org (Google) has mail switched off in "
                      "Settings.")
        << QByteArray();
    QTest::newRow("no mail at all")
        << QByteArray("calendar") << -1
        << QByteArray("Online account carol@cloud.example (Nextcloud) has mail switched off in "
                      "Settings.")
        << QByteArray();
    // An unknown id has no presentation or provider to make a label from, so the message shows the
    // id itself.
    QTest::newRow("missing") << QByteArray("gone") << -1
                             << QByteArray("Online account gone is not in Settings (Online "
                                           "Accounts).")
                             << QByteArray();
}

void TestOnlineAccount::ChecksWithTheAccount()
{
    QFETCH(QByteArray, id);
    QFETCH(int, messages);
    QFETCH(QByteArray, failure);
    QFETCH(QByteArray, calls);
    // The log covers the whole test run. Its length is kept so that mid() below yields just the
    // calls of this row.
    const QByteArray callsBefore = m_goa.Calls();
    // What the file says is left aside: the account's server and credentials count.
    CSettings settings;
    // Any of these values, if used, would spoil the check: the .invalid domain does not resolve,
    // and the command false ends with status 1 and prints no token. A good result therefore shows
    // that the account replaced them.
    settings.m_strProtocol = "pop3";
    settings.m_strServer = "nowhere.invalid";
    settings.m_nPort = 1;
    settings.m_strUserName = "someone-else";
    settings.m_strPassword = "the-file's-password";
    settings.m_strTokenCommand = "false";
    settings.m_strOnlineAccount = id.toStdString();
    const CQueryResult result = QueryServer(settings, 0);
    const QByteArray message = QByteArray::fromStdString(result.m_strMessage);
    if (messages >= 0) {
        QVERIFY2(result.m_outcome == QueryOutcome::StatusRead, message.constData());
        QCOMPARE(result.m_nMessages, messages);
    } else {
        QCOMPARE(int(result.m_outcome), int(QueryOutcome::Failed));
        QVERIFY2(message.endsWith(failure), message.constData());
    }
    // Compared as one string, so a missing, repeated or reordered call fails the row.
    QCOMPARE(m_goa.Calls().mid(callsBefore.size()), calls);
    // The tokens minted for this check show nowhere the user could read them.
    const QByteArray tokens = ReadFile(m_dir.filePath(QString::fromLatin1(id)));
    // Content that ends in a newline splits off an empty last piece. Every message contains the
    // empty string, so that piece must be skipped.
    for (const QByteArray& token : tokens.split('\n'))
        if (!token.isEmpty())
            QVERIFY(!message.contains(token));
}

// The connection that waits for news between checks signs in the same way.
void TestOnlineAccount::PushSignsInWithTheAccount()
{
    CSettings settings;
    settings.m_strOnlineAccount = "google";
    CImapPush push(settings, {});
    std::string message;
    // Idling means that the login went through and the connection is now waiting for news, not
    // merely that it was opened.
    QCOMPARE(int(push.Open(message)), int(CImapPush::Opened::Idling));
    push.Close();
    settings.m_strOnlineAccount = "attention";
    // Nothing was reached: the push is tried again after its back-off, by when the account
    // may be fixed; the check tells the user.
    CImapPush refused(settings, {});
    QCOMPARE(int(refused.Open(message)), int(CImapPush::Opened::Broken));
    QVERIFY2(message.ends_with("needs attention in Settings."), message.c_str());
}

void TestOnlineAccount::CheckCommandSignsInWithTheAccount_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    // The one message also counts as new because each row has a fresh home and state directory,
    // hence no memory of earlier checks.
    QTest::newRow("OAuth2") << QByteArray("google") << 0
                            << QByteArray("{\"messages\":1,\"new\":1,\"state\":\"mail\","
                                          "\"text\":\"1 message\"}\n")
                            << QByteArray();
    // A failed check leaves stdout empty even with --json; the reason goes to stderr as a plain
    // line.
    QTest::newRow("needs attention")
        << QByteArray("attention") << 1 << QByteArray()
        << QByteArray("Online account alice@example.org (Google) needs attention in Settings.\n");
}

// pelmora --check with the account: the exit status of a refused login, and the token in
// none of its outputs or files.
void TestOnlineAccount::CheckCommandSignsInWithTheAccount()
{
    QFETCH(QByteArray, id);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QTemporaryDir home;
    const QString settingsFile = home.filePath(QStringLiteral("Pelmora.ini"));
    // Names a server that does not resolve, so exit status 0 is possible only if the account's
    // server is used.
    QVERIFY(WriteFile(settingsFile,
                      "[POP3]\npop3 server=nowhere.invalid\nonline account=" + id + "\n"));
    QProcess check;
    // HOME and the state directory point into the temporary directory, so the run leaves the
    // user's own files alone and the search below finds what it wrote. LANGUAGE is set to C
    // because the outputs are compared byte for byte with untranslated text.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_goa.Address());
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("C"));
    check.setProcessEnvironment(environment);
    check.start(QStringLiteral(PELMORA_BINARY),
                {"--config", settingsFile, "--check", "--json", "--remember"});
    // Also false if the program could not be started, so a missing binary fails here and not in
    // the comparisons below.
    QVERIFY(check.waitForFinished(60000));
    const QByteArray stdOut = check.readAllStandardOutput();
    const QByteArray stdErr = check.readAllStandardError();
    QCOMPARE(check.exitCode(), status);
    QCOMPARE(stdOut, out);
    QCOMPARE(stdErr, err);
    // Every file the check left (the settings, the memory) and what it printed, against every
    // token minted so far.
    QByteArray written = stdOut + stdErr;
    // Hidden is needed for names that start with a dot, which a plain Files filter would pass
    // over.
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        written += ReadFile(files.next());
    // Shows that the walk really read the files. If nothing had been collected, the token search
    // below would pass without having looked at anything.
    QVERIFY(written.contains("online account=" + id));
    // The google file also holds the tokens of the earlier check and push tests, so the search
    // covers more than this run's token.
    for (const char* account : {"google", "attention"})
        for (const QByteArray& token :
             ReadFile(m_dir.filePath(QString::fromLatin1(account))).split('\n'))
            if (!token.isEmpty())
                QVERIFY(!written.contains(token));
}

void TestOnlineAccount::cleanupTestCase()
{
    m_goa.Stop();
    m_server.Stop();
}

QTEST_GUILESS_MAIN(TestOnlineAccount)
#include "test_online_account.moc"
