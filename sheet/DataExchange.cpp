// How the settings pages move values between their controls and their members, and check them.
#include "sheet/DataExchange.h"

#include "core/Translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <limits>

namespace {

constexpr int kMaxIntegerChars = 31;

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The white space a C number reader skips before the sign.
bool IsSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

} // namespace

QByteArray RangeMessage(qint32 nMin, qint32 nMax)
{
    return QByteArray::fromStdString(FormatText(Tr("%d から %d までの整数を入力してください。"),
                                                {std::to_string(nMin), std::to_string(nMax)}));
}

CIntegerText ParseIntegerText(const QString& whole)
{
    const QString text = whole.left(kMaxIntegerChars);
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    const QChar first = i < text.size() ? text[i] : QChar();

    qsizetype pos = i;
    while (pos < text.size() && IsSpace(text[pos]))
        ++pos;
    bool bNegative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        bNegative = text[pos] == u'-';
        ++pos;
    }
    const qsizetype digitsStart = pos;
    qint64 magnitude = 0;
    constexpr qint64 kLimit = qint64(std::numeric_limits<qint32>::max()) + 1;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
        magnitude = std::min(magnitude * 10 + (text[pos].unicode() - u'0'), kLimit);
        ++pos;
    }
    if (pos == digitsStart)
        pos = i; // no number at all: nothing was read
    qint64 value = bNegative ? -magnitude : magnitude;
    value = std::clamp<qint64>(value, std::numeric_limits<qint32>::min(),
                               std::numeric_limits<qint32>::max());

    if (value == 0 && first != u'0')
        return {};
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    if (pos != text.size())
        return {};
    return {true, qint32(value)};
}

QString FormatIntegerText(qint32 nValue)
{
    return QString::number(nValue);
}

QString TextShown(const QByteArray& member)
{
    return QString::fromUtf8(member);
}

QByteArray TextTaken(const QString& text, const QByteArray& member)
{
    return text == TextShown(member) ? member : text.toUtf8();
}

CDataExchange::CDataExchange(bool bSaveAndValidate, ShowMessage showMessage)
    : m_bSaveAndValidate(bSaveAndValidate), m_showMessage(std::move(showMessage))
{
}

bool CDataExchange::Fail(QWidget* pControl, const QByteArray& message)
{
    m_bFailed = true;
    if (m_showMessage)
        m_showMessage(message);
    if (pControl) {
        pControl->setFocus(Qt::OtherFocusReason);
        if (auto* pEdit = qobject_cast<QLineEdit*>(pControl))
            pEdit->selectAll();
    }
    return false;
}

bool CDataExchange::Text(QLineEdit* pEdit, QByteArray& member)
{
    if (m_bFailed)
        return false;
    m_pLastEdit = pEdit;
    if (m_bSaveAndValidate) {
        member = TextTaken(pEdit->text(), member);
    } else {
        const QString shown = TextShown(member);
        if (pEdit->text() != shown)
            pEdit->setText(shown);
    }
    return true;
}

bool CDataExchange::Integer(QLineEdit* pEdit, qint32& member)
{
    if (m_bFailed)
        return false;
    m_pLastEdit = pEdit;
    if (!m_bSaveAndValidate) {
        const QString shown = FormatIntegerText(member);
        if (pEdit->text() != shown)
            pEdit->setText(shown);
        return true;
    }
    const CIntegerText taken = ParseIntegerText(pEdit->text());
    if (!taken.m_bOk)
        return Fail(pEdit, kIntegerMessage);
    member = taken.m_nValue;
    return true;
}

bool CDataExchange::Range(qint32 nValue, qint32 nMin, qint32 nMax)
{
    if (m_bFailed)
        return false;
    if (!m_bSaveAndValidate || IsInRange(nValue, nMin, nMax))
        return true;
    return Fail(m_pLastEdit, RangeMessage(nMin, nMax));
}

bool CDataExchange::Required(QWidget* pControl, const QByteArray& value, const QByteArray& message)
{
    if (m_bFailed)
        return false;
    if (!m_bSaveAndValidate || !value.isEmpty())
        return true;
    return Fail(pControl, message);
}

bool CDataExchange::Check(QCheckBox* pBox, qint32& member)
{
    if (m_bFailed)
        return false;
    m_pLastEdit = nullptr;
    if (m_bSaveAndValidate) {
        member = CheckTaken(pBox->checkState());
    } else {
        const Qt::CheckState state = CheckShown(member);
        pBox->setTristate(state == Qt::PartiallyChecked);
        pBox->setCheckState(state);
    }
    return true;
}

bool CDataExchange::Choice(QComboBox* pCombo, QByteArray& member)
{
    if (m_bFailed)
        return false;
    m_pLastEdit = nullptr;
    if (m_bSaveAndValidate) {
        member = pCombo->currentData().toByteArray();
        return true;
    }
    int index = pCombo->findData(member);
    if (index < 0) {
        pCombo->addItem(TextShown(member), member);
        index = pCombo->count() - 1;
    }
    pCombo->setCurrentIndex(index);
    return true;
}
