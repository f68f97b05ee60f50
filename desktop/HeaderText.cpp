// The sender and subject of a new message, made fit to show on the desktop. Decoding is GMime's
// (RFC 2047 encoded words, address lists), the cleaning ours.
#include "desktop/HeaderText.h"

#include "core/RuntimeLibrary.h"

#include <gmime/gmime.h>

#include <mutex>

namespace {

// The part of GMime the decoding calls, opened with dlopen at the first header decoded: a
// notifier that never shows a notification maps neither GMime nor what it brings (GPGME,
// libassuan, libunistring). The types come from GMime's headers, so a wrong signature does not
// compile; the header's type-check macros are spelled out through the table.
struct CGMime
{
#define PELMORA_GMIME_FUNCTION(name) decltype(&::name) name = nullptr;
    PELMORA_GMIME_FUNCTION(g_mime_init)
    PELMORA_GMIME_FUNCTION(g_mime_parser_options_new)
    PELMORA_GMIME_FUNCTION(g_mime_parser_options_set_rfc2047_compliance_mode)
    PELMORA_GMIME_FUNCTION(g_mime_parser_options_set_fallback_charsets)
    PELMORA_GMIME_FUNCTION(g_mime_utils_header_decode_text)
    PELMORA_GMIME_FUNCTION(internet_address_list_parse)
    PELMORA_GMIME_FUNCTION(internet_address_list_length)
    PELMORA_GMIME_FUNCTION(internet_address_list_get_address)
    PELMORA_GMIME_FUNCTION(internet_address_get_name)
    PELMORA_GMIME_FUNCTION(internet_address_mailbox_get_type)
    PELMORA_GMIME_FUNCTION(internet_address_mailbox_get_addr)
    PELMORA_GMIME_FUNCTION(g_type_check_instance_is_a)
    PELMORA_GMIME_FUNCTION(g_object_unref)
    PELMORA_GMIME_FUNCTION(g_free)
#undef PELMORA_GMIME_FUNCTION
    // Decoding options of the whole run: encoded words are found also where a careless mailer
    // glued them to other text, and bytes outside any encoded word read as UTF-8, or else
    // Windows-1252 (which takes every byte).
    GMimeParserOptions* m_pOptions = nullptr;
};

CGMime LoadGMime()
{
    // Nothing shows why GMime could not be loaded: the texts are then shown undecoded.
    CRuntimeLibrary library("libgmime-3.0.so.0", "GMime could not be loaded: %s",
                            "GMime has no %s");
    CGMime f;
#define PELMORA_RESOLVE(name) library.Resolve(#name, f.name);
    PELMORA_RESOLVE(g_mime_init)
    PELMORA_RESOLVE(g_mime_parser_options_new)
    PELMORA_RESOLVE(g_mime_parser_options_set_rfc2047_compliance_mode)
    PELMORA_RESOLVE(g_mime_parser_options_set_fallback_charsets)
    PELMORA_RESOLVE(g_mime_utils_header_decode_text)
    PELMORA_RESOLVE(internet_address_list_parse)
    PELMORA_RESOLVE(internet_address_list_length)
    PELMORA_RESOLVE(internet_address_list_get_address)
    PELMORA_RESOLVE(internet_address_get_name)
    PELMORA_RESOLVE(internet_address_mailbox_get_type)
    PELMORA_RESOLVE(internet_address_mailbox_get_addr)
    PELMORA_RESOLVE(g_type_check_instance_is_a)
    PELMORA_RESOLVE(g_object_unref)
    PELMORA_RESOLVE(g_free)
#undef PELMORA_RESOLVE
    if (!library.Complete())
        return {};
    f.g_mime_init();
    f.m_pOptions = f.g_mime_parser_options_new();
    f.g_mime_parser_options_set_rfc2047_compliance_mode(f.m_pOptions, GMIME_RFC_COMPLIANCE_LOOSE);
    const char* charsets[] = {"UTF-8", "windows-1252", nullptr};
    f.g_mime_parser_options_set_fallback_charsets(f.m_pOptions, charsets);
    return f;
}

// GMime, loaded by the first caller and kept for the process; null without it.
const CGMime* GMime()
{
    static const CGMime loaded = LoadGMime();
    return loaded.m_pOptions ? &loaded : nullptr;
}

// More than any sender or subject worth showing; the rest of a longer value is never looked at.
constexpr std::size_t kMaxRawBytes = 4096;

std::string Bounded(std::string_view raw)
{
    return std::string(raw.substr(0, kMaxRawBytes));
}

QString TakeGString(const CGMime& f, char* pText)
{
    const QString text = pText ? QString::fromUtf8(pText) : QString();
    f.g_free(pText);
    return text;
}

// The value with its encoded words decoded; as it is without GMime.
QString DecodedText(const std::string& bounded)
{
    const CGMime* pGMime = GMime();
    if (!pGMime)
        return QString::fromUtf8(bounded);
    return TakeGString(*pGMime,
                       pGMime->g_mime_utils_header_decode_text(pGMime->m_pOptions, bounded.c_str()));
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
    return CleanText(DecodedText(bounded), kMaxSubjectChars);
}

QString CleanSender(std::string_view raw)
{
    const std::string bounded = Bounded(raw);
    const CGMime* pGMime = GMime();
    QString sender;
    InternetAddressList* pList =
        pGMime ? pGMime->internet_address_list_parse(pGMime->m_pOptions, bounded.c_str())
               : nullptr;
    if (pList) {
        const CGMime& f = *pGMime;
        if (f.internet_address_list_length(pList) > 0) {
            InternetAddress* pAddress = f.internet_address_list_get_address(pList, 0);
            if (const char* pName = f.internet_address_get_name(pAddress))
                sender = CleanText(QString::fromUtf8(pName), kMaxSenderChars);
            // What INTERNET_ADDRESS_IS_MAILBOX and INTERNET_ADDRESS_MAILBOX check and cast.
            if (sender.isEmpty() &&
                f.g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(pAddress),
                                             f.internet_address_mailbox_get_type())) {
                const char* pAddr = f.internet_address_mailbox_get_addr(
                    reinterpret_cast<InternetAddressMailbox*>(pAddress));
                sender = CleanText(QString::fromUtf8(pAddr ? pAddr : ""), kMaxSenderChars);
            }
        }
        f.g_object_unref(pList);
    }
    // Not an address at all: shown as text.
    if (sender.isEmpty())
        sender = CleanText(DecodedText(bounded), kMaxSenderChars);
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
