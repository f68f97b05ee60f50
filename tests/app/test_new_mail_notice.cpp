// When the notifier announces new mail and what it says: the view's decisions over a stand-in
// mailbox (the notification server itself is met in test_mail_notification and end to end).
#include "tests/app/RunCheck.h"
#include "tests/app/ViewFixture.h"
#include "tests/support/TestSupport.h"

#include <QTest>

class TestNewMailNotice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void Composed_data();
    void Composed();
    void FirstCheckTakesStockThenNewsIsAnnounced();
    void BoxOffAsksNothingAndShowsNothing();
    void AnotherAccountTakesStockAgain();
    void SpamIsNotNews();
};

void TestNewMailNotice::initTestCase()
{
    // The source texts: no catalogue in the C locale.
    qputenv("LANGUAGE", "");
    qputenv("LC_ALL", "C");
}

void TestNewMailNotice::Composed_data()
{
    QTest::addColumn<int>("nNew");
    QTest::addColumn<QByteArrayList>("raw"); // From, Subject, From, Subject ...
    QTest::addColumn<QString>("spam");        // "S" for each message marked as spam, else "-"
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("one") << 1 << QByteArrayList{"Ann <ann@example.org>", "Hi"} << "-"
                         << "1 new message" << QStringList{"Ann: Hi"};
    QTest::newRow("three, two with headers")
        << 3
        << QByteArrayList{"=?UTF-8?Q?J=C3=B6rg?= <j@example.de>", "=?UTF-8?B?w6l0w6k=?=",
                          "bob@example.org", ""}
        << "--" << "3 new messages"
        << QStringList{QString::fromUtf8("Jörg: été"), "bob@example.org: (no subject)"};
    QTest::newRow("no sender") << 2 << QByteArrayList{"", "Only a subject"} << "-"
                               << "2 new messages" << QStringList{"Only a subject"};
    QTest::newRow("no headers") << 7 << QByteArrayList{} << "" << "7 new messages"
                                << QStringList{};
    // Spam is neither counted in the summary nor named.
    QTest::newRow("spam among them")
        << 4 << QByteArrayList{"Ann", "Hi", "Eve", "You won", "Bob", "Re: Hi", "Eve", "Claim it"}
        << "-S-S" << "2 new messages" << QStringList{"Ann: Hi", "Bob: Re: Hi"};
    QTest::newRow("spam first, more than the headers")
        << 7 << QByteArrayList{"Eve", "You won", "Ann", "Hi"} << "S-" << "6 new messages"
        << QStringList{"Ann: Hi"};
}

void TestNewMailNotice::Composed()
{
    QFETCH(int, nNew);
    QFETCH(QByteArrayList, raw);
    QFETCH(QString, spam);
    QFETCH(QString, summary);
    QFETCH(QStringList, lines);
    std::vector<CNewMessageHeaders> headers;
    for (qsizetype i = 0; i + 1 < raw.size(); i += 2)
        headers.push_back({raw[i].toStdString(), raw[i + 1].toStdString(),
                           spam[i / 2] == QLatin1Char('S')});
    const CMailNotice notice = ComposeMailNotice(nNew, headers);
    QCOMPARE(notice.m_strSummary, summary);
    QCOMPARE(notice.m_lines, lines);
}

void TestNewMailNotice::FirstCheckTakesStockThenNewsIsAnnounced()
{
    CViewFixture fixture("[POP3]\npop3 server=mail.example\n[OTHER]\nnotify=1\n"
                         "application=mutt\n");
    CWorld& world = fixture.m_world;
    CPelmoraView& view = fixture.View();
    // Mail already there at start: counted into the memory, not announced.
    world.m_nNextCount = 4;
    world.m_nNextNew = 4;
    RunCheck(view);
    QVERIFY(world.m_queries.last().m_bWantNewCount);
    QVERIFY(!world.m_queries.last().m_bWantNewHeaders);
    QVERIFY(world.m_notices.isEmpty());

    // Nothing new: nothing said.
    world.m_nNextNew = 0;
    RunCheck(view);
    QVERIFY(world.m_queries.last().m_bWantNewHeaders);
    QVERIFY(world.m_notices.isEmpty());

    world.m_nNextCount = 6;
    world.m_nNextNew = 2;
    world.m_nextHeaders = {{"Ann <ann@example.org>", "Lunch"}, {"bob@example.org", "Re: Lunch"}};
    RunCheck(view);
    QCOMPARE(world.m_notices.size(), 1);
    QCOMPARE(world.m_notices[0].m_strSummary, QStringLiteral("2 new messages"));
    QCOMPARE(world.m_notices[0].m_lines,
             (QStringList{"Ann: Lunch", "bob@example.org: Re: Lunch"}));

    // A click on it is a double click: the mail program starts and the count is reset.
    QVERIFY(world.m_noticeActions[0]);
    world.m_noticeActions[0]();
    QCOMPARE(world.m_launched, QList<QByteArray>{"mutt"});
    QCOMPARE(view.Mailbox().State().m_nMessages, 0);

    // New count unknown (a POP3 server without UIDL): nothing to announce.
    world.m_nNextNew = -1;
    RunCheck(view);
    QCOMPARE(world.m_notices.size(), 1);

    // Without "on double click" the notification has no action.
    view.Mailbox().m_settings.m_bLaunchOnDoubleClick = 0;
    world.m_nNextNew = 1;
    RunCheck(view);
    QCOMPARE(world.m_notices.size(), 2);
    QVERIFY(!world.m_noticeActions[1]);
}

void TestNewMailNotice::BoxOffAsksNothingAndShowsNothing()
{
    CViewFixture fixture("[POP3]\npop3 server=mail.example\n");
    CWorld& world = fixture.m_world;
    CPelmoraView& view = fixture.View();
    world.m_nNextCount = 3;
    world.m_nNextNew = 3;
    world.m_nextHeaders = {{"Ann <ann@example.org>", "Hi"}};
    for (int i = 0; i < 2; ++i) {
        RunCheck(view);
        QVERIFY(!world.m_queries.last().m_bWantNewCount);
        QVERIFY(!world.m_queries.last().m_bWantNewHeaders);
    }
    QVERIFY(world.m_notices.isEmpty());

    // Turned on: the memory was not kept meanwhile, so the next check takes stock first.
    view.Mailbox().m_settings.m_bNotify = 1;
    RunCheck(view);
    QVERIFY(world.m_queries.last().m_bWantNewCount);
    QVERIFY(world.m_notices.isEmpty());
    RunCheck(view);
    QCOMPARE(world.m_notices.size(), 1);
}

void TestNewMailNotice::AnotherAccountTakesStockAgain()
{
    CViewFixture fixture("[POP3]\npop3 server=mail.example\nuser name=ann\n[OTHER]\nnotify=1\n");
    CWorld& world = fixture.m_world;
    CPelmoraView& view = fixture.View();
    world.m_nNextCount = 2;
    world.m_nNextNew = 2;
    RunCheck(view);
    view.Mailbox().m_settings.m_strUserName = "bob"; // as the POP3 page applies it
    RunCheck(view);
    QVERIFY(!world.m_queries.last().m_bWantNewHeaders);
    QVERIFY(world.m_notices.isEmpty());
    RunCheck(view);
    QCOMPARE(world.m_notices.size(), 1);
}

// New mail that is all spam is not announced; the count, the colour and the sound follow every
// message as before.
void TestNewMailNotice::SpamIsNotNews()
{
    CViewFixture fixture("[POP3]\npop3 server=mail.example\n[OTHER]\nnotify=1\nplay sound=1\n"
                         "sound file=/chime.wav\n");
    CWorld& world = fixture.m_world;
    CPelmoraView& view = fixture.View();
    world.m_nNextCount = 1;
    world.m_nNextNew = 1;
    RunCheck(view);
    const qsizetype nSounds = world.m_sounds.size();

    world.m_nNextCount = 3;
    world.m_nNextNew = 2;
    world.m_nextHeaders = {{"Eve", "You won", true}, {"Eve", "Claim it", true}};
    RunCheck(view);
    QVERIFY(world.m_notices.isEmpty());
    QCOMPARE(view.Mailbox().State().m_nMessages, 3);
    QCOMPARE(view.Mailbox().State().m_crCurrent, view.Mailbox().m_settings.m_crMail);
    QCOMPARE(world.m_sounds.size(), nSounds + 1);

    world.m_nNextCount = 5;
    world.m_nextHeaders = {{"Eve", "You won", true}, {"Ann", "Hi", false}};
    RunCheck(view);
    QCOMPARE(world.m_notices.size(), 1);
    QCOMPARE(world.m_notices[0].m_strSummary, QStringLiteral("1 new message"));
    QCOMPARE(world.m_notices[0].m_lines, QStringList{"Ann: Hi"});
}

QTEST_MAIN(TestNewMailNotice)
#include "test_new_mail_notice.moc"
