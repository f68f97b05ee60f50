// The message catalogues as the core uses them: directives filled in any order, and the count
// text in each language's plural forms, the C locale keeping its own rule.
#include "core/Translate.h"
#include "mail/MailCheck.h"
#include "tests/support/TestSupport.h"

#include <QTest>

#include <clocale>
#include <cstdlib>
#include <limits>

class TestTranslate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void FillsDirectives_data();
    void FillsDirectives();
    void CountTextPerLanguage_data();
    void CountTextPerLanguage();
    void cleanupTestCase();
};

void TestTranslate::initTestCase()
{
    BindTranslations(PELMORA_LOCALE_BUILD);
}

void TestTranslate::cleanupTestCase()
{
    std::setlocale(LC_MESSAGES, "C");
}

void TestTranslate::FillsDirectives_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("in order") << QByteArray("No answer from %s for %s.")
                              << QByteArray("No answer from A for B.");
    QTest::newRow("numbers") << QByteArray("%d から %d まで") << QByteArray("A から B まで");
    QTest::newRow("reordered") << QByteArray("%2$s, then %1$s") << QByteArray("B, then A");
    QTest::newRow("percent sign") << QByteArray("100%% of %s") << QByteArray("100% of A");
    QTest::newRow("too few arguments") << QByteArray("%s %s %s") << QByteArray("A B ");
    QTest::newRow("unknown directive kept") << QByteArray("%x %5 %") << QByteArray("%x %5 %");
}

void TestTranslate::FillsDirectives()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, expected);
    QCOMPARE(FormatText(format.toStdString(), {"A", "B"}), expected);
    // What an argument holds is never read as a directive.
    QCOMPARE(FormatText("%s and %s", {"%s", "%2$s"}), QByteArray("%s and %2$s"));
}

void TestTranslate::CountTextPerLanguage_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("expected");
    const auto row = [](const char* language, int count, const char* expected) {
        QTest::addRow("%s %d", language, count) << QByteArray(language) << count
                                                << QByteArray(expected);
    };
    // The C locale: "message" for every count up to 1, as always.
    for (auto [count, text] : {std::pair{0, "0 message"}, {1, "1 message"}, {2, "2 messages"},
                               {-1, "-1 message"}, {-7, "-7 message"}})
        row("C", count, text);
    // Japanese shows the same texts.
    for (auto [count, text] :
         {std::pair{0, "0 message"}, {1, "1 message"}, {2, "2 messages"}, {-1, "-1 message"}})
        row("ja", count, text);
    row("en", 0, "0 messages");
    row("en", 1, "1 message");
    row("en", 21, "21 messages");
    row("de", 0, "0 Nachrichten");
    row("de", 1, "1 Nachricht");
    row("de", 2, "2 Nachrichten");
    row("de", -1, "-1 Nachricht");
    row("fr", 0, "0 message");
    row("fr", 1, "1 message");
    row("fr", 2, "2 messages");
    row("es", 1, "1 mensaje");
    row("es", 3, "3 mensajes");
    row("zh_CN", 1, "1 封邮件");
    row("zh_CN", 2147483647, "2147483647 封邮件");
    // Three forms: one, few (2-4 but not 12-14), many.
    for (auto [count, text] : {std::pair{1, "1 сообщение"},
                               {3, "3 сообщения"},
                               {5, "5 сообщений"},
                               {11, "11 сообщений"},
                               {12, "12 сообщений"},
                               {21, "21 сообщение"},
                               {22, "22 сообщения"},
                               {111, "111 сообщений"}})
        row("ru", count, text);
    for (auto [count, text] : {std::pair{1, "1 повідомлення"},
                               {4, "4 повідомлення"},
                               {5, "5 повідомлень"},
                               {21, "21 повідомлення"}})
        row("uk", count, text);
    // Polish: 21 takes "many", unlike Russian; Czech: 22 too.
    for (auto [count, text] : {std::pair{1, "1 wiadomość"},
                               {2, "2 wiadomości"},
                               {5, "5 wiadomości"},
                               {21, "21 wiadomości"}})
        row("pl", count, text);
    for (auto [count, text] :
         {std::pair{1, "1 zpráva"}, {2, "2 zprávy"}, {5, "5 zpráv"}, {22, "22 zpráv"}})
        row("cs", count, text);
    // Brazilian Portuguese takes the singular for 0 too.
    for (auto [count, text] : {std::pair{0, "0 mensagem"}, {1, "1 mensagem"}, {2, "2 mensagens"}})
        row("pt_BR", count, text);
    row("it", 1, "1 messaggio");
    row("it", 0, "0 messaggi");
    row("nl", 1, "1 bericht");
    row("nl", 2, "2 berichten");
    row("sv", 1, "1 meddelande");
    row("sv", 2, "2 meddelanden");
    row("da", 1, "1 besked");
    row("da", 2, "2 beskeder");
    row("fi", 1, "1 viesti");
    row("fi", 2, "2 viestiä");
    // Hungarian and Turkish keep the singular after a number.
    row("hu", 1, "1 üzenet");
    row("hu", 2, "2 üzenet");
    row("tr", 1, "1 ileti");
    row("tr", 2, "2 ileti");
    row("ko", 1, "메시지 1개");
    row("ko", 2, "메시지 2개");
    row("zh_TW", 2, "2 封郵件");
    row("de", std::numeric_limits<int>::min(), "-2147483648 Nachrichten");
}

void TestTranslate::CountTextPerLanguage()
{
    QFETCH(QByteArray, language);
    QFETCH(int, count);
    QFETCH(QByteArray, expected);
    // LANGUAGE chooses the catalogue once the messages locale is not plain C; setting the
    // locale anew makes gettext look again.
    qputenv("LANGUAGE", language);
    QVERIFY(std::setlocale(LC_MESSAGES, "C"));
    if (language != "C")
        QVERIFY(std::setlocale(LC_MESSAGES, "C.UTF-8"));
    QCOMPARE(CatalogueInUse(), language != "C");
    QCOMPARE(CountText(count), expected);
}

QTEST_GUILESS_MAIN(TestTranslate)
#include "test_translate.moc"
