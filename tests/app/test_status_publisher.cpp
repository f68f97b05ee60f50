// The status line `pelmora --watch` prints, composed from the mailboxes' states, and the
// publisher that tells it only when it changes.
#include "app/StatusPublisher.h"

#include <QSignalSpy>
#include <QTest>

#include <optional>
#include <vector>

using Mailboxes = std::vector<CMailboxStatus>;
Q_DECLARE_METATYPE(Mailboxes)

namespace {

CMailboxStatus Mailbox(std::string strName, std::int32_t nMessages,
                       std::optional<std::int32_t> nNew, EnvelopeState state, std::string strText)
{
    return {std::move(strName), nMessages, nNew, state, std::move(strText)};
}

} // namespace

class TestStatusPublisher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ComposesTheLine_data();
    void ComposesTheLine();
    void TellsOnlyChanges();
};

void TestStatusPublisher::ComposesTheLine_data()
{
    QTest::addColumn<Mailboxes>("mailboxes");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("text");
    const auto normal = EnvelopeState::Normal;
    const auto mail = EnvelopeState::Mail;
    const auto pet = EnvelopeState::Pet;

    QTest::newRow("no mailbox") << Mailboxes{}
                                << QByteArray(R"({"messages":0,"new":null,"state":"normal",)"
                                              R"("mailboxes":[]})")
                                << QByteArray("0 message");
    QTest::newRow("one mailbox, not checked yet")
        << Mailboxes{Mailbox("Pelmora", 0, std::nullopt, normal, "???")}
        << QByteArray(R"({"messages":0,"new":null,"state":"normal","mailboxes":[)"
                      R"({"mailbox":"Pelmora","messages":0,"new":null,"state":"normal",)"
                      R"("text":"???"}]})")
        << QByteArray("0 message");
    QTest::newRow("totals and the highest state")
        << Mailboxes{Mailbox("Pelmora", 3, 1, mail, "3 messages"),
                     Mailbox("home", 1, 0, pet, "1 message"),
                     Mailbox("work", 0, 0, normal, "0 message")}
        << QByteArray(
               R"({"messages":4,"new":1,"state":"pet","mailboxes":[)"
               R"({"mailbox":"Pelmora","messages":3,"new":1,"state":"mail","text":"3 messages"},)"
               R"({"mailbox":"home","messages":1,"new":0,"state":"pet","text":"1 message"},)"
               R"({"mailbox":"work","messages":0,"new":0,"state":"normal","text":"0 message"}]})")
        << QByteArray("4 messages");
    // A POP3 server without UIDL cannot tell new messages: the total counts the others.
    QTest::newRow("new count unknown in one mailbox")
        << Mailboxes{Mailbox("a", 2, std::nullopt, mail, "2 messages"),
                     Mailbox("b", 5, 2, mail, "5 messages")}
        << QByteArray(
               R"({"messages":7,"new":2,"state":"mail","mailboxes":[)"
               R"({"mailbox":"a","messages":2,"new":null,"state":"mail","text":"2 messages"},)"
               R"({"mailbox":"b","messages":5,"new":2,"state":"mail","text":"5 messages"}]})")
        << QByteArray("7 messages");
    QTest::newRow("new count unknown in every mailbox")
        << Mailboxes{Mailbox("a", 2, std::nullopt, mail, "2 messages"),
                     Mailbox("b", 1, std::nullopt, normal, "1 message")}
        << QByteArray(
               R"({"messages":3,"new":null,"state":"mail","mailboxes":[)"
               R"({"mailbox":"a","messages":2,"new":null,"state":"mail","text":"2 messages"},)"
               R"({"mailbox":"b","messages":1,"new":null,"state":"normal","text":"1 message"}]})")
        << QByteArray("3 messages");
    // Byte order, as --check --all takes them: capitals before small letters, UTF-8 last.
    QTest::newRow("name order")
        << Mailboxes{Mailbox("\xc3\xa9t\xc3\xa9", 0, 0, normal, "0 message"),
                     Mailbox("work", 0, 0, normal, "0 message"),
                     Mailbox("Pelmora", 0, 0, normal, "0 message"),
                     Mailbox("Zoo", 0, 0, normal, "0 message")}
        << QByteArray(
               R"({"messages":0,"new":0,"state":"normal","mailboxes":[)"
               R"({"mailbox":"Pelmora","messages":0,"new":0,"state":"normal","text":"0 message"},)"
               R"({"mailbox":"Zoo","messages":0,"new":0,"state":"normal","text":"0 message"},)"
               R"({"mailbox":"work","messages":0,"new":0,"state":"normal","text":"0 message"},)"
               "{\"mailbox\":\"\xc3\xa9t\xc3\xa9\",\"messages\":0,\"new\":0,"
               R"("state":"normal","text":"0 message"}]})")
        << QByteArray("0 message");
    // As --check --json escapes: a control character (C0 and C1) as \u, a byte that is no
    // UTF-8 as U+FFFD, quotes and backslashes escaped.
    QTest::newRow("names escaped")
        << Mailboxes{Mailbox("a\x01\"b\\", 1, 1, mail, "1 message"),
                     Mailbox("b\xff\xc2\x9b", 1, 1, mail, "1 message")}
        << QByteArray(
               R"({"messages":2,"new":2,"state":"mail","mailboxes":[)"
               R"({"mailbox":"a\u0001\"b\\","messages":1,"new":1,"state":"mail","text":"1 message"},)"
               R"({"mailbox":"b\ufffd\u009b","messages":1,"new":1,"state":"mail","text":"1 message"}]})")
        << QByteArray("2 messages");
    QTest::newRow("totals beyond one mailbox's range")
        << Mailboxes{Mailbox("a", 2147483647, 2147483647, mail, "2147483647 messages"),
                     Mailbox("b", 2, 2, mail, "2 messages")}
        << QByteArray(
               R"({"messages":2147483649,"new":2147483649,"state":"mail","mailboxes":[)"
               R"({"mailbox":"a","messages":2147483647,"new":2147483647,"state":"mail",)"
               R"("text":"2147483647 messages"},)"
               R"({"mailbox":"b","messages":2,"new":2,"state":"mail","text":"2 messages"}]})")
        << QByteArray("2147483647 messages");
}

void TestStatusPublisher::ComposesTheLine()
{
    QFETCH(Mailboxes, mailboxes);
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, text);
    const CStatusLine line = ComposeStatusLine(mailboxes);
    QCOMPARE(QByteArray::fromStdString(line.m_strJson), json);
    QCOMPARE(QByteArray::fromStdString(line.m_strText), text);
}

// Each change is told once with the new line; what leaves the line as it was is not told.
void TestStatusPublisher::TellsOnlyChanges()
{
    CStatusPublisher publisher;
    QSignalSpy changes(&publisher, &CStatusPublisher::StateChanged);
    const CMailboxStatus home = Mailbox("home", 2, 1, EnvelopeState::Mail, "2 messages");

    publisher.SetMailbox(home);
    QCOMPARE(changes.count(), 1);
    QString text;
    const QString json = publisher.State(text);
    QCOMPARE(changes.at(0).at(0).toString(), json);
    QCOMPARE(changes.at(0).at(1).toString(), text);
    QCOMPARE(text, QStringLiteral("2 messages"));

    publisher.SetMailbox(home);
    publisher.RemoveMailbox("work");
    QCOMPARE(changes.count(), 1);

    CMailboxStatus seen = home;
    seen.m_nNewMessages = 0;
    publisher.SetMailbox(seen);
    QCOMPARE(changes.count(), 2);
    QVERIFY(changes.at(1).at(0).toString().contains(QLatin1String(R"("new":0)")));

    publisher.RemoveMailbox("home");
    QCOMPARE(changes.count(), 3);
    QCOMPARE(changes.at(2).at(1).toString(), QStringLiteral("0 message"));
}

QTEST_GUILESS_MAIN(TestStatusPublisher)
#include "test_status_publisher.moc"
