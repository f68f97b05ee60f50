// The sender and subject texts of new mail: decoded, cleaned, cut and escaped, from the kind of
// header values real servers hand over, careless and hostile ones included.
#include "desktop/HeaderText.h"

#include <QTest>

// Feeds raw header bytes to CleanSubject and CleanSender and compares the returned text exactly,
// then checks the cutting and escaping helpers on their own. Two tables drive the cleaning tests:
// a _data slot fills the columns raw and shown, and the slot of the same name runs once for each
// row. The values stay bytes until the call, so malformed UTF-8 arrives untouched.
class TestHeaderText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void Subject_data();
    void Subject();
    void Sender_data();
    void Sender();
    void CutKeepsWholeCharacters();
    void EscapedForMarkup();
};

void TestHeaderText::Subject_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("shown");
    // The expected text is written as UTF-8 and becomes a QString here, while raw is passed on
    // undecoded.
    const auto row = [](const char* name, const QByteArray& raw, const char* shown) {
        QTest::newRow(name) << raw << QString::fromUtf8(shown);
    };
    row("plain", "Lunch on Friday", "Lunch on Friday");
    row("B, UTF-8", "=?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=", "Grüße aus Köln");
    row("Q, Latin-1, underscores", "=?ISO-8859-1?Q?Caf=E9_cr=E8me?=", "Café crème");
    row("lower-case charset and encoding", "=?utf-8?q?na=C3=AFve?=", "naïve");
    row("adjacent words join", "=?UTF-8?Q?Gr=C3=BC?= =?UTF-8?Q?=C3=9Fe?=", "Grüße");
    row("words among text", "Re: =?UTF-8?B?w6l0w6k=?= plans", "Re: été plans");
    row("ISO-2022-JP", "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", "テスト");
    row("Windows-1252 quotes", "=?windows-1252?Q?=93quoted=94?=", "“quoted”");
    row("glued to a word", "Hello=?UTF-8?Q?_W=C3=B6rld?=", "Hello Wörld");
    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows: \x9fe would be read as one number.
    row("raw UTF-8 bytes", "Gr\xc3\xbc\xc3\x9f" "e", "Grüße");
    row("raw Latin-1 bytes", "\xe9t\xe9", "été");
    row("folded over lines", "A long\r\n\tsubject", "A long subject");
    row("control characters", "A\x07" "B\x1b[31mC\x7f" "D", "AB[31mCD");
    // CR, LF and tab appear only once the word is decoded, so blanks have to be tidied after
    // decoding. The CR LF pair gives one blank, not two.
    row("encoded line breaks", "=?UTF-8?Q?one=0D=0Atwo=09three?=", "one two three");
    row("encoded C1 control", "=?UTF-8?Q?x=C2=9By?=", "xy");
    row("direction override", "=?UTF-8?Q?invoice=E2=80=AEfdp.exe?=", "invoicefdp.exe");
    row("blanks made one", "  many     blanks \t ", "many blanks");
    row("markup kept as text", "<b>bold</b> & more", "<b>bold</b> & more");
    row("empty", "", "");
    row("only an encoded blank", "=?UTF-8?Q?_?=", "");
    row("unknown charset, read as text", "=?x-no-such?Q?abc?=", "abc");
    row("broken base64, nothing", "=?UTF-8?B?***?=", "");
    // Yf9i decodes to the bytes 61 FF 62. FF cannot occur in UTF-8, so one mark takes its place
    // and the letters around it survive.
    row("invalid UTF-8 inside a word", "=?UTF-8?B?Yf9i?=", "a?b");
    // The ellipsis counts towards the limit: 119 letters and U+2026 make 120.
    row("long, cut at 120", QByteArray(200, 'x'),
        (std::string(119, 'x') + "\xe2\x80\xa6").c_str());
}

void TestHeaderText::Subject()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, shown);
    QCOMPARE(CleanSubject(raw.toStdString()), shown);
}

void TestHeaderText::Sender_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("shown");
    const auto row = [](const char* name, const QByteArray& raw, const char* shown) {
        QTest::newRow(name) << raw << QString::fromUtf8(shown);
    };
    row("name and address", "Alice Example <alice@example.org>", "Alice Example");
    row("quoted name with a comma", "\"Doe, John\" <john@example.com>", "Doe, John");
    row("encoded name", "=?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <jm@example.de>", "Jörg Müller");
    row("address only, in brackets", "<only@example.com>", "only@example.com");
    row("bare address", "bare@example.com", "bare@example.com");
    row("first of several", "Ann <ann@example.org>, Bob <bob@example.org>", "Ann");
    row("name with a line break", "=?UTF-8?Q?Eve=0AAdmin?= <eve@example.org>", "Eve Admin");
    row("markup in the name", "\"<i>x</i> & co\" <x@example.org>", "<i>x</i> & co");
    row("empty", "", "");
    // The surrounding quotes are not part of the name; its 100 letters become 79 and the ellipsis.
    row("long name, cut at 80", "\"" + QByteArray(100, 'n') + "\" <n@example.org>",
        (std::string(79, 'n') + "\xe2\x80\xa6").c_str());
}

void TestHeaderText::Sender()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, shown);
    QCOMPARE(CleanSender(raw.toStdString()), shown);
}

void TestHeaderText::CutKeepsWholeCharacters()
{
    const QString emoji = QString::fromUtf8("\xf0\x9f\x93\xa7"); // outside the BMP: two QChars
    // The limit counts whole characters: two emoji and the ellipsis are 3 characters but 5 QChars.
    // A cut counted in QChars could split a surrogate pair.
    QCOMPARE(CutText(emoji.repeated(5), 3), emoji.repeated(2) + QChar(0x2026));
    QCOMPARE(CutText(emoji.repeated(3), 3), emoji.repeated(3));
    // A limit of 4 leaves room for "ab " before the ellipsis; the trailing blank is then dropped,
    // so the result has only 3 characters.
    QCOMPARE(CutText(QStringLiteral("ab cd"), 4), QStringLiteral("ab") + QChar(0x2026));
    // A huge value is looked at only as far as it can matter.
    const QByteArray huge = "=?UTF-8?Q?" + QByteArray(1 << 20, 'y') + "?=";
    QCOMPARE(CleanSubject(huge.toStdString()).size(), kMaxSubjectChars);
}

void TestHeaderText::EscapedForMarkup()
{
    // An ampersand that already begins an entity is escaped as well, so the reader sees the text
    // exactly as it was sent. Double quotes stay as they are.
    QCOMPARE(EscapeMarkup(QStringLiteral("<a href=\"x\">&amp;</a> > 1")),
             QStringLiteral("&lt;a href=\"x\"&gt;&amp;amp;&lt;/a&gt; &gt; 1"));
    QCOMPARE(EscapeMarkup(QStringLiteral("plain")), QStringLiteral("plain"));
}

QTEST_GUILESS_MAIN(TestHeaderText)
#include "test_header_text.moc"
