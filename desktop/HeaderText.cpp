// The sender and subject of a new message, made fit to show on the desktop. Decoding is GMime's
// (RFC 2047 encoded words, address lists), the cleaning ours.
#include "desktop/HeaderText.h"

#include <gmime/gmime.h>

#include <mutex>

namespace {

// More than any sender or subject worth showing; the rest of a longer value is never looked at.
constexpr std::size_t kMaxRawBytes = 4096;

// Decoding options of the whole run: encoded words are found also where a careless mailer glued
// them to other text, and bytes outside any encoded word read as UTF-8, or else Windows-1252
// (which takes every byte).
GMimeParserOptions* ParserOptions()
{
    static GMimeParserOptions* s_pOptions = nullptr;
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        g_mime_init();
        s_pOptions = g_mime_parser_options_new();
        g_mime_parser_options_set_rfc2047_compliance_mode(s_pOptions, GMIME_RFC_COMPLIANCE_LOOSE);
        const char* charsets[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(s_pOptions, charsets);
    });
    return s_pOptions;
}

std::string Bounded(std::string_view raw)
{
    return std::string(raw.substr(0, kMaxRawBytes));
}

QString TakeGString(char* pText)
{
    const QString text = pText ? QString::fromUtf8(pText) : QString();
    g_free(pText);
    return text;
}

// Characters that change the order text is shown in: a subject could otherwise turn the rest
// of the notification around.
bool IsDirectionControl(char32_t c)
{
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Control characters go; line breaks and tabs become blanks; blanks are made one and trimmed.
QString CleanText(const QString& text, int nMaxChars)
{
    QString clean;
    clean.reserve(text.size());
    bool bBlank = true; // nothing at the start
    for (const char32_t c : text.toUcs4()) {
        const bool bBreak = c == u'\t' || c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
        const bool bSpace = bBreak || QChar::isSpace(c);
        if (bSpace) {
            if (!bBlank)
                clean += QLatin1Char(' ');
            bBlank = true;
            continue;
        }
        if (QChar::category(c) == QChar::Other_Control || IsDirectionControl(c) ||
            QChar::category(c) == QChar::Other_Surrogate || c == 0xFEFF)
            continue;
        clean += QString::fromUcs4(&c, 1);
        bBlank = false;
    }
    if (clean.endsWith(QLatin1Char(' ')))
        clean.chop(1);
    return CutText(clean, nMaxChars);
}

} // namespace

QString CleanSubject(std::string_view raw)
{
    const std::string bounded = Bounded(raw);
    return CleanText(TakeGString(g_mime_utils_header_decode_text(ParserOptions(), bounded.c_str())),
                     kMaxSubjectChars);
}

QString CleanSender(std::string_view raw)
{
    const std::string bounded = Bounded(raw);
    GMimeParserOptions* pOptions = ParserOptions();
    QString sender;
    if (InternetAddressList* pList = internet_address_list_parse(pOptions, bounded.c_str())) {
        if (internet_address_list_length(pList) > 0) {
            InternetAddress* pAddress = internet_address_list_get_address(pList, 0);
            if (const char* pName = internet_address_get_name(pAddress))
                sender = CleanText(QString::fromUtf8(pName), kMaxSenderChars);
            if (sender.isEmpty() && INTERNET_ADDRESS_IS_MAILBOX(pAddress)) {
                const char* pAddr =
                    internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(pAddress));
                sender = CleanText(QString::fromUtf8(pAddr ? pAddr : ""), kMaxSenderChars);
            }
        }
        g_object_unref(pList);
    }
    // Not an address at all: shown as text.
    if (sender.isEmpty())
        sender = CleanText(
            TakeGString(g_mime_utils_header_decode_text(pOptions, bounded.c_str())),
            kMaxSenderChars);
    return sender;
}

QString CutText(const QString& text, int nMaxChars)
{
    const QList<uint> chars = text.toUcs4();
    if (chars.size() <= nMaxChars)
        return text;
    const int nKept = std::max(nMaxChars - 1, 0);
    QString cut = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), nKept);
    // No blank before the ellipsis.
    while (cut.endsWith(QLatin1Char(' ')))
        cut.chop(1);
    return cut + QChar(0x2026);
}

QString EscapeMarkup(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QLatin1String("&amp;");
        else if (c == u'<')
            escaped += QLatin1String("&lt;");
        else if (c == u'>')
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}
