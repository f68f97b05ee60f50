// The settings pages' exchange rules: integers as typed, the update range, texts, check boxes,
// and what a refused value does to the focus, the selection and the members.
#include "sheet/DataExchange.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <limits>

// These Qt Test cases pin down how values pass between widgets and members through CDataExchange,
// and how the helper functions below it read and word them. A slot whose name ends in _data fills
// a table, and the slot of the same name then runs once per row. An exchange built with false
// shows members in widgets; one built with true takes the widgets' contents into the members. A
// refused value stays with its exchange object, so the tests share one object where later calls
// must be affected and build a new one where they must not.
class TestDataExchange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ParseInteger_data();
    void ParseInteger();
    void RangeOfTheUpdateInterval_data();
    void RangeOfTheUpdateInterval();
    void TextsKeepTheirBytesWhenUnchanged();
    void CheckBoxes_data();
    void CheckBoxes();
    void FailureFocusesSelectsAndStops();
    void ChoiceKeepsAnUnknownValue();
};

void TestDataExchange::ParseInteger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    const int max = std::numeric_limits<qint32>::max();
    const int min = std::numeric_limits<qint32>::min();
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << " \t " << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("blanks around") << " 12 " << true << 12;
    QTest::newRow("tabs around") << "\t12\t" << true << 12;
    // Anything but blanks after the digits refuses the whole text; the digits before it are not
    // taken as a partial result.
    QTest::newRow("trailing letter") << "12x" << false << 0;
    QTest::newRow("blank inside") << "1 2" << false << 0;
    QTest::newRow("0") << "0" << true << 0;
    QTest::newRow("00") << "00" << true << 0;
    // A zero is accepted bare, even doubled as in "00", but refused with either sign, while "-1"
    // and "+7" pass.
    QTest::newRow("-0") << "-0" << false << 0;
    QTest::newRow("+0") << "+0" << false << 0;
    QTest::newRow("lone sign") << "-" << false << 0;
    QTest::newRow("-1") << "-1" << true << -1;
    QTest::newRow("+7") << "+7" << true << 7;
    QTest::newRow("0x10") << "0x10" << false << 0;
    QTest::newRow("99999") << "99999" << true << 99999;
    QTest::newRow("1000") << "1000" << true << 1000;
    QTest::newRow("2147483647") << "2147483647" << true << max;
    // Overflow is no failure: the value is clamped to the nearest end of the 32-bit range, so
    // 2147483648 gives 2147483647.
    QTest::newRow("2147483648 is the limit") << "2147483648" << true << max;
    QTest::newRow("-2147483649 is the limit") << "-2147483649" << true << min;
    QTest::newRow("full-width digits") << QString::fromUtf8("１２") << false << 0;
    // Only the first 31 characters count: the 32nd is never seen.
    QTest::newRow("32 characters, letter last")
        << (QString(31, u'1').left(3) + QString(28, u' ') + QStringLiteral("x")) << true << 111;
    // The 31 nines that count already overflow, so the result is the clamped maximum.
    QTest::newRow("32 digits") << QString(32, u'9') << true << max;
    // One digit, 29 blanks and the letter make 31 characters, so here the letter is still seen and
    // refuses the text.
    QTest::newRow("31 characters, letter last")
        << (QStringLiteral("5") + QString(29, u' ') + QStringLiteral("x")) << false << 0;
}

void TestDataExchange::ParseInteger()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    const CIntegerText taken = ParseIntegerText(text);
    QCOMPARE(taken.m_bOk, ok);
    // The value column of a refused row is a filler; nothing is promised about m_nValue when m_bOk
    // is false.
    if (ok)
        QCOMPARE(taken.m_nValue, value);
}

void TestDataExchange::RangeOfTheUpdateInterval_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("inRange");
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("999") << 999 << true;
    QTest::newRow("1000") << 1000 << false;
    QTest::newRow("-1") << -1 << false;
}

void TestDataExchange::RangeOfTheUpdateInterval()
{
    QFETCH(int, value);
    QFETCH(bool, inRange);
    // Both bounds belong to the range: 1 and 999 pass, 0 and 1000 do not.
    QCOMPARE(IsInRange(value, 1, 999), inRange);
    QCOMPARE(RangeMessage(1, 999), QByteArray("1 から 999 までの整数を入力してください。"));
    QCOMPARE(QByteArray(kIntegerMessage), QByteArray("整数を入力してください。"));
}

void TestDataExchange::TextsKeepTheirBytesWhenUnchanged()
{
    const QByteArray latin1 = "caf\xe9"; // not UTF-8, as a hand-edited file may hold
    // Text that still equals what was shown gives back the member's own bytes, so a lone 0xE9
    // survives a visit to the page.
    QCOMPARE(TextTaken(TextShown(latin1), latin1), latin1);
    // Text that differs from what was shown is encoded anew as UTF-8, where é takes the two bytes
    // C3 A9.
    QCOMPARE(TextTaken(QStringLiteral("café"), latin1), QByteArray("caf\xc3\xa9"));
    // Blanks around a text belong to it, unlike those around an integer.
    QCOMPARE(TextTaken(QStringLiteral(" spaced "), QByteArray()), QByteArray(" spaced "));

    // Showing sets the edit only when it differs, so an unchanged edit reports no change.
    QLineEdit edit;
    int changes = 0;
    connect(&edit, &QLineEdit::textChanged, [&changes] { ++changes; });
    QByteArray member;
    CDataExchange show(false, nullptr);
    QVERIFY(show.Text(&edit, member));
    // A new edit and a new member are both empty, so the first showing has nothing to set.
    QCOMPARE(changes, 0);
    member = "pop.example.org";
    QVERIFY(show.Text(&edit, member));
    QVERIFY(show.Text(&edit, member));
    QCOMPARE(changes, 1);
}

void TestDataExchange::CheckBoxes_data()
{
    QTest::addColumn<int>("member");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("memberShown");
    QTest::addColumn<int>("taken");
    QTest::newRow("0") << 0 << int(Qt::Unchecked) << 0 << 0;
    QTest::newRow("1") << 1 << int(Qt::Checked) << 1 << 1;
    // Taking is not the reverse of showing here: 2 is shown as partially checked but comes back as
    // 0.
    QTest::newRow("2: the third state, taken as not ticked")
        << 2 << int(Qt::PartiallyChecked) << 2 << 0;
    // Showing also writes to the member: a value outside 0 to 2 becomes 0 before the page is ever
    // taken.
    QTest::newRow("5 from the file is set to 0") << 5 << int(Qt::Unchecked) << 0 << 0;
    QTest::newRow("-1 from the file is set to 0") << -1 << int(Qt::Unchecked) << 0 << 0;
}

void TestDataExchange::CheckBoxes()
{
    QFETCH(int, member);
    QFETCH(int, shown);
    QFETCH(int, memberShown);
    QFETCH(int, taken);
    QCheckBox box;
    box.setTristate(true);
    box.setCheckState(Qt::PartiallyChecked); // left over from an earlier showing
    qint32 value = member;
    QVERIFY(CDataExchange(false, nullptr).Check(&box, value));
    QCOMPARE(int(box.checkState()), shown);
    QCOMPARE(value, memberShown);
    // The box is read as the showing left it, and value still holds memberShown, so row 2 proves
    // that taking overwrites it.
    QVERIFY(CDataExchange(true, nullptr).Check(&box, value));
    QCOMPARE(value, taken);
}

void TestDataExchange::FailureFocusesSelectsAndStops()
{
    QWidget page;
    auto* pServer = new QLineEdit(QStringLiteral("new.example.org"), &page);
    // The middle character is a letter l, so the text looks like 110 but is no integer.
    auto* pPort = new QLineEdit(QStringLiteral("1l0"), &page);
    auto* pUser = new QLineEdit(QStringLiteral("bob"), &page);
    auto* pUpdate = new QLineEdit(QStringLiteral("1000"), &page);
    QByteArray server = "old.example.org";
    qint32 port = 110;
    QByteArray user = "alice";
    qint32 update = 10;
    QList<QByteArray> told;
    const auto tell = [&told](const QByteArray& text) { told << text; };

    // One object serves the three calls because its failure has to carry over from the port to the
    // user.
    CDataExchange dx(true, tell);
    QVERIFY(dx.Text(pServer, server));
    QVERIFY(!dx.Integer(pPort, port));
    QVERIFY(!dx.Text(pUser, user));
    QVERIFY(dx.Failed());
    QCOMPARE(told, QList<QByteArray>{kIntegerMessage});
    QCOMPARE(server, QByteArray("new.example.org")); // taken before the failure
    QCOMPARE(port, 110);
    QCOMPARE(user, QByteArray("alice")); // never reached
    // focusWidget() names the child that last asked for focus, so the page need not be shown or
    // active.
    QCOMPARE(page.focusWidget(), pPort);
    QCOMPARE(pPort->selectedText(), QStringLiteral("1l0"));

    // A refused range points at the edit the interval came from.
    told.clear();
    pPort->setText(QStringLiteral(" 99999 "));
    // The failure stays with dx, so the second attempt needs an exchange of its own.
    CDataExchange again(true, tell);
    QVERIFY(again.Integer(pPort, port));
    QVERIFY(again.Integer(pUpdate, update));
    // Range is given the number but no edit; pUpdate was the last edit taken before it, and that
    // one gets the focus.
    QVERIFY(!again.Range(update, 1, 999));
    QCOMPARE(port, 99999);
    QCOMPARE(update, 1000); // taken, then refused: the page keeps it, the view never sees it
    QCOMPARE(told, QList<QByteArray>{RangeMessage(1, 999)});
    QCOMPARE(page.focusWidget(), pUpdate);
    QCOMPARE(pUpdate->selectedText(), QStringLiteral("1000"));
}

void TestDataExchange::ChoiceKeepsAnUnknownValue()
{
    QComboBox combo;
    // The label is for the user; the item's data holds the bytes that go into the member.
    combo.addItem(QStringLiteral("None"), QByteArray("none"));
    combo.addItem(QStringLiteral("SSL/TLS"), QByteArray("tls"));
    QByteArray member = "tls";
    QVERIFY(CDataExchange(false, nullptr).Choice(&combo, member));
    QCOMPARE(combo.currentText(), QStringLiteral("SSL/TLS"));

    member = "TLS1.3";
    QVERIFY(CDataExchange(false, nullptr).Choice(&combo, member));
    // A value no item carries is added as an item of its own, so taking the page does not replace
    // it with a listed one.
    QCOMPARE(combo.count(), 3);
    QCOMPARE(combo.currentText(), QStringLiteral("TLS1.3"));
    QVERIFY(CDataExchange(true, nullptr).Choice(&combo, member));
    QCOMPARE(member, QByteArray("TLS1.3"));
    // Shown again: no second entry.
    QVERIFY(CDataExchange(false, nullptr).Choice(&combo, member));
    QCOMPARE(combo.count(), 3);
    combo.setCurrentIndex(0);
    QVERIFY(CDataExchange(true, nullptr).Choice(&combo, member));
    QCOMPARE(member, QByteArray("none"));
}

QTEST_MAIN(TestDataExchange)
#include "test_data_exchange.moc"
