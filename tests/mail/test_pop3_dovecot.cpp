// The POP3 check against a real Dovecot: counts, the PostPet scan, a refused password, and the
// server reached over IPv6.
#include "mailbox/CheckState.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

#include <QTest>

namespace {

constexpr COLORREF kNormal = MakeColor(1, 1, 1);
constexpr COLORREF kMail = MakeColor(2, 2, 2);
constexpr COLORREF kPet = MakeColor(3, 3, 3);
constexpr COLORREF kBefore = MakeColor(10, 10, 10);

} // namespace

class TestPop3Dovecot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void ChecksTheMailbox_data();
    void ChecksTheMailbox();

private:
    CDovecotServer m_server;
    int m_nUsers = 0;
};

void TestPop3Dovecot::initTestCase()
{
    QString error;
    m_server.ListenOnIPv6Too();
    QVERIFY2(m_server.Start(error), qPrintable(error));
}

void TestPop3Dovecot::cleanupTestCase()
{
    m_server.Stop();
}

void TestPop3Dovecot::ChecksTheMailbox_data()
{
    QTest::addColumn<QStringList>("mails"); // fixture files under pop3/
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("petCheck");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("messages");
    QTest::addColumn<QByteArray>("countText");
    QTest::addColumn<COLORREF>("current");
    QTest::addColumn<QByteArray>("server");

    const auto read = int(QueryOutcome::StatusRead);
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << "plain.eml";
    QStringList petAmongTwelve = twelve;
    petAmongTwelve[7] = "postpet.eml";

    QTest::newRow("empty") << QStringList() << QByteArray("pw") << 1 << read << QByteArray() << 0
                           << QByteArray("0 message") << kNormal << QByteArray("127.0.0.1");
    QTest::newRow("one") << QStringList{"plain.eml"} << QByteArray("pw") << 0 << read
                         << QByteArray() << 1 << QByteArray("1 message") << kMail << QByteArray("127.0.0.1");
    QTest::newRow("twelve") << twelve << QByteArray("pw") << 0 << read << QByteArray() << 12
                            << QByteArray("12 messages") << kMail << QByteArray("127.0.0.1");
    QTest::newRow("PostPet among twelve")
        << petAmongTwelve << QByteArray("pw") << 1 << read << QByteArray() << 12
        << QByteArray("12 messages") << kPet << QByteArray("127.0.0.1");
    QTest::newRow("PostPet, check off")
        << QStringList{"postpet.eml"} << QByteArray("pw") << 0 << read << QByteArray() << 1
        << QByteArray("1 message") << kMail << QByteArray("127.0.0.1");
    QTest::newRow("other capitals")
        << QStringList{"plain.eml", "postpet_capitals.eml"} << QByteArray("pw") << 1 << read
        << QByteArray() << 2 << QByteArray("2 messages") << kMail << QByteArray("127.0.0.1");
    QTest::newRow("wrong password")
        << QStringList{"plain.eml"} << QByteArray("wrong") << 1 << int(QueryOutcome::Failed)
        << QByteArray("-ERR [AUTH] Authentication failed.") << 3 << QByteArray("3 messages")
        << kBefore << QByteArray("127.0.0.1");
    // The same server on its IPv6 loopback address, bare and in brackets, and by a name.
    QTest::newRow("one, IPv6 address") << QStringList{"plain.eml"} << QByteArray("pw") << 1
                                       << read << QByteArray() << 1 << QByteArray("1 message")
                                       << kMail << QByteArray("::1");
    QTest::newRow("one, IPv6 address in brackets")
        << QStringList{"plain.eml"} << QByteArray("pw") << 1 << read << QByteArray() << 1
        << QByteArray("1 message") << kMail << QByteArray("[::1]");
    QTest::newRow("one, by name") << QStringList{"plain.eml"} << QByteArray("pw") << 1 << read
                                  << QByteArray() << 1 << QByteArray("1 message") << kMail
                                  << QByteArray("localhost");
}

void TestPop3Dovecot::ChecksTheMailbox()
{
    QFETCH(QStringList, mails);
    QFETCH(QByteArray, password);
    QFETCH(int, petCheck);
    QFETCH(int, outcome);
    QFETCH(QByteArray, message);
    QFETCH(int, messages);
    QFETCH(QByteArray, countText);
    QFETCH(COLORREF, current);
    QFETCH(QByteArray, server);

    // A mailbox of its own for every row.
    const QByteArray user = "user" + QByteArray::number(++m_nUsers);
    QVERIFY(m_server.AddUser(user, "pw"));
    for (const QString& mail : mails)
        QVERIFY(m_server.AddMessage(user,
                                    TestSupport::ReadFile(TestSupport::DataPath("pop3/" + mail))));

    CSettings settings;
    settings.m_strServer = server.toStdString();
    settings.m_nPort = m_server.Port();
    settings.m_strUserName = user.toStdString();
    settings.m_strPassword = password.toStdString();
    settings.m_bPetCheck = petCheck;
    settings.m_crNormal = kNormal;
    settings.m_crMail = kMail;
    settings.m_crPet = kPet;
    CCheckState state;
    state.m_nMessages = 3;
    state.m_strCountText = "3 messages";
    state.m_crCurrent = kBefore;
    CChannelOptions options;
    options.m_nIdleTimeoutMs = 10000;

    const CQueryResult result =
        QueryServer(settings, state.m_nMessages, options, FollowCheck(state, settings));
    QVERIFY2(int(result.m_outcome) == outcome,
             (TestSupport::Bytes(result.m_strMessage) + "\n" + m_server.Log().right(2000))
                 .constData());
    QCOMPARE(result.m_strMessage, message);
    QCOMPARE(state.m_nMessages, messages);
    QCOMPARE(state.m_strCountText, countText);
    QCOMPARE(state.m_crCurrent, current);
}

QTEST_GUILESS_MAIN(TestPop3Dovecot)
#include "test_pop3_dovecot.moc"
