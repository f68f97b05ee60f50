// Text for lines that scripts read: UTF-8 sequences and JSON strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The length of the well-formed UTF-8 sequence at the start of `text` (RFC 3629: no overlong
// forms, no surrogates, nothing beyond U+10FFFF) with its code point, or 0 when there is none
// (also for an empty `text`).
[[nodiscard]] std::size_t Utf8Sequence(std::string_view text, std::uint32_t& codePoint);

// `text` as a JSON string that no terminal acts on: quotes and backslashes escaped, control
// characters (C0, DEL, C1) as \uNNNN, and each byte that is no part of valid UTF-8 (a file
// name may hold one) as U+FFFD, which JSON can carry. The result is valid UTF-8.
[[nodiscard]] std::string JsonString(std::string_view text);
