// Fuzz target: an integer edit's text taken as a number by the settings pages.
//
// Input: UTF-8 text as typed into the edit. Checked against the rule: only the first 31
// characters count; blanks and tabs, then (as a C number reader does) any other white space,
// an optional sign, decimal digits, then blanks and tabs only; a 0 passes only when the first
// character after the blanks is the digit 0; a number beyond 32 bits is the nearest limit. Also
// every value shown ("%d") is taken back unchanged.
#include "sheet/DataExchange.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

void Require(bool bHolds, const char* what)
{
    if (bHolds)
        return;
    std::fprintf(stderr, "integer text: %s\n", what);
    std::abort();
}

bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }
bool IsCSpace(QChar c)
{
    return IsBlank(c) || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}
bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The rule spelled out on its own: whether the text is a number, and which.
CIntegerText Expected(const QString& whole)
{
    const QString text = whole.left(31);
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    const bool bFirstIsZero = i < text.size() && text[i] == u'0';
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    bool bNegative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        bNegative = text[i++] == u'-';
    const qsizetype digits = i;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    if (i == digits)
        return {};
    QString number = text.mid(digits, i - digits);
    while (number.size() > 1 && number.front() == u'0')
        number.remove(0, 1);
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i != text.size())
        return {};
    qint64 value = number.size() > 10 ? qint64(1) << 40 : number.toLongLong();
    if (bNegative)
        value = -value;
    value = std::clamp<qint64>(value, std::numeric_limits<qint32>::min(),
                               std::numeric_limits<qint32>::max());
    if (value == 0 && !bFirstIsZero)
        return {};
    return {true, qint32(value)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const CIntegerText taken = ParseIntegerText(text);
    const CIntegerText expected = Expected(text);
    Require(taken.m_bOk == expected.m_bOk, "the text passed or failed against the rule");
    Require(!taken.m_bOk || taken.m_nValue == expected.m_nValue, "the number differs");

    // Every value shown is taken back as it was, with blanks around it too.
    qint32 value = 0;
    std::memcpy(&value, data, std::min(size, sizeof value));
    const QString shown = FormatIntegerText(value);
    const CIntegerText back = ParseIntegerText(QStringLiteral(" \t") + shown + QStringLiteral("\t "));
    Require(back.m_bOk && back.m_nValue == value, "a shown value is not taken back");
    return 0;
}
