// Base64 as SASL exchanges carry their messages.
#include "mail/Base64.h"

#include <algorithm>
#include <cstdint>

namespace {

// Packs three bytes into a 24-bit group and splits it into four six-bit values, or the reverse.
// Encoding indexes this table and decoding uses ValueOf, so the two must keep the same order.
// Decoding gives up at the first bad character and returns no partial result.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string Base64(std::string_view bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        // The cast stops bytes above 0x7F from sign-extending over their neighbours; absent bytes
        // count as zero.
        for (std::size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        // n bytes need n + 1 characters, the rest is padding: the single byte "M" gives "TQ==".
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}

std::optional<std::string> DecodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool bLast = i + 4 == text.size();
        std::uint32_t group = 0;
        int padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int value = ValueOf(c);
            // Padding counts only in the last group's final two places, and a third-place '='
            // needs another after it: "TQ==" passes, "TQ=A" fails.
            if (c == '=' && bLast && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                ++padding;
                value = 0;
            } else if (value < 0 || padding > 0) {
                return std::nullopt;
            }
            group = (group << 6) | std::uint32_t(value);
        }
        for (int k = 0; k < 3 - padding; ++k)
            bytes += char((group >> (16 - 8 * k)) & 0xFF);
    }
    return bytes;
}
