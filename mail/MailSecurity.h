// The "security" setting as both mail sessions read it.
#pragma once

#include "core/Translate.h"

#include <optional>
#include <string>

enum class Security
{
    None,     // plain all along
    StartTls, // plain at first, secured by STLS or STARTTLS right after the greeting
    Tls,      // TLS from the first byte
};

// The setting exactly as written; anything else is no security setting at all, and is never
// taken for "none".
inline std::optional<Security> ParseSecurity(const std::string& value)
{
    if (value == "none")
        return Security::None;
    if (value == "starttls")
        return Security::StartTls;
    if (value == "tls")
        return Security::Tls;
    return std::nullopt;
}

inline std::string UnknownSecurityMessage(const std::string& value)
{
    return FormatText(Tr("Unknown value \"%s\" for \"security\" in the POP3 settings: use "
                         "none, starttls or tls."),
                      {value});
}
