// How the settings pages move values between their controls and their members, and check them.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

// The messages of a failed exchange, shown in a warning box captioned "Pelmora".
inline constexpr const char* kIntegerMessage = "整数を入力してください。";
[[nodiscard]] QByteArray RangeMessage(qint32 nMin, qint32 nMax);

// An integer edit's text taken as a number.
struct CIntegerText
{
    bool m_bOk = false;
    qint32 m_nValue = 0;
};

// Only the first 31 characters count. Blanks and tabs are skipped, then a signed decimal number
// is read, after which only blanks and tabs may follow. Empty text, any other character, or a
// 0 whose first character after the blanks is not the digit 0 ("-0", "+0", a lone sign) fail.
// A number beyond 32 bits is taken as the nearest limit.
[[nodiscard]] CIntegerText ParseIntegerText(const QString& text);
// How an integer member is shown: "%d".
[[nodiscard]] QString FormatIntegerText(qint32 nValue);
[[nodiscard]] constexpr bool IsInRange(qint32 nValue, qint32 nMin, qint32 nMax)
{
    return nValue >= nMin && nValue <= nMax;
}
// A flag as its box shows it: 0 unticked, 1 ticked, 2 the box's third (indeterminate) state.
// Only these three can be shown: any other value, say a hand-edited 5 or -1, is set to 0 first.
[[nodiscard]] constexpr Qt::CheckState CheckShown(qint32& bFlag)
{
    if (bFlag < 0 || bFlag > 2)
        bFlag = 0;
    return bFlag == 2 ? Qt::PartiallyChecked : bFlag == 1 ? Qt::Checked : Qt::Unchecked;
}
// A ticked box is taken as 1; an empty one, or one still in its third state, as 0.
[[nodiscard]] constexpr qint32 CheckTaken(Qt::CheckState state)
{
    return state == Qt::Checked ? 1 : 0;
}
// A text member as an edit shows it; the member's bytes are UTF-8.
[[nodiscard]] QString TextShown(const QByteArray& member);
// The edit's text taken into a text member. An edit still showing exactly what the member
// showed keeps the member's own bytes, so bytes that are not UTF-8 survive an unchanged page.
[[nodiscard]] QByteArray TextTaken(const QString& text, const QByteArray& member);

// One exchange between a page's controls and its members, in one direction. Each call after a
// failure does nothing and returns false; a failure shows its message, gives the failing
// control the focus and selects an edit's whole text. Members taken before it keep their new
// values, later ones their old.
class CDataExchange
{
public:
    using ShowMessage = std::function<void(const QByteArray& text)>;

    CDataExchange(bool bSaveAndValidate, ShowMessage showMessage);

    bool Text(QLineEdit* pEdit, QByteArray& member);
    bool Integer(QLineEdit* pEdit, qint32& member);
    // Checks the value the last Integer call took; only while taking.
    bool Range(qint32 nValue, qint32 nMin, qint32 nMax);
    bool Check(QCheckBox* pBox, qint32& member);
    // Refuses an empty value taken from `pControl`, with `message`; only while taking.
    bool Required(QWidget* pControl, const QByteArray& value, const QByteArray& message);
    // A choice among texts kept as each entry's data; an unknown member is shown as an entry of
    // its own (its raw text), so it stays as it is unless another entry is picked.
    bool Choice(QComboBox* pCombo, QByteArray& member);

    [[nodiscard]] bool SaveAndValidate() const { return m_bSaveAndValidate; }
    [[nodiscard]] bool Failed() const { return m_bFailed; }

private:
    bool Fail(QWidget* pControl, const QByteArray& message);

    bool m_bSaveAndValidate;
    ShowMessage m_showMessage;
    QLineEdit* m_pLastEdit = nullptr;
    bool m_bFailed = false;
};
