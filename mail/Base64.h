// Base64 (RFC 4648, with padding), as SASL exchanges carry their messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

[[nodiscard]] std::string Base64(std::string_view bytes);
// Empty when `text` is not base64 (white space is not allowed).
[[nodiscard]] std::optional<std::string> DecodeBase64(std::string_view text);
