// OAUTHBEARER and XOAUTH2, the messages of both sides.
#include "mail/OAuthSasl.h"

#include <nlohmann/json.hpp>

namespace {

// Picks the login mechanism, builds the raw texts the client sends and reads the server's failure
// text; base64 and sending are left to the caller. The mechanism ChooseOAuthMechanism returns
// decides the layout of the first message and of the failure answer, so one login passes the same
// value to both. No state is kept between calls.
constexpr std::size_t kMaxFailureText = 200;

// A user name in a GS2 header: "," and "=" are written =2C and =3D (RFC 5801 4).
std::string SaslName(const std::string& name)
{
    std::string escaped;
    escaped.reserve(name.size());
    for (const char c : name) {
        // An unescaped comma would end the a= field early: "a,b" goes out as "a=2Cb".
        if (c == ',')
            escaped += "=2C";
        else if (c == '=')
            escaped += "=3D";
        else
            escaped += c;
    }
    return escaped;
}

std::string Printable(const std::string& text)
{
    std::string kept;
    for (const char c : text) {
        if (kept.size() >= kMaxFailureText)
            break;
        // The cast keeps bytes from 0x80 up, negative where char is signed, so UTF-8 text passes.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            kept += c;
    }
    return kept;
}

} // namespace

std::optional<OAuthMechanism>
ChooseOAuthMechanism(const std::function<bool(std::string_view mechanism)>& offers)
{
    if (offers("OAUTHBEARER"))
        return OAuthMechanism::OAuthBearer;
    if (offers("XOAUTH2"))
        return OAuthMechanism::XOAuth2;
    return std::nullopt;
}

const char* MechanismName(OAuthMechanism mechanism)
{
    return mechanism == OAuthMechanism::OAuthBearer ? "OAUTHBEARER" : "XOAUTH2";
}

std::string OAuthInitialResponse(OAuthMechanism mechanism, const std::string& userName,
                                 const std::string& host, int port, const std::string& token)
{
    std::string message;
    // Room for a name made only of "," and "=", three bytes each, so that appending does not
    // reallocate and leave a stray copy of the token behind.
    message.reserve(64 + 3 * userName.size() + host.size() + token.size());
    if (mechanism == OAuthMechanism::OAuthBearer) {
        message += "n,a=";
        message += SaslName(userName);
        message += ",\x01host=";
        message += host;
        message += "\x01port=";
        message += std::to_string(port);
        message += "\x01";
    } else {
        message += "user=";
        message += userName;
        message += '\x01';
    }
    // Kept apart from the \x01 before it: in one literal the "a" would be read as a hex digit,
    // giving \x1A.
    message += "auth=Bearer ";
    message += token;
    message += "\x01\x01";
    return message;
}

std::string OAuthFailureAnswer(OAuthMechanism mechanism)
{
    return mechanism == OAuthMechanism::OAuthBearer ? std::string("\x01") : std::string();
}

std::string OAuthFailureText(std::string_view challenge)
{
    // With exceptions off, malformed JSON gives a discarded value, which is no object.
    const nlohmann::json parsed = nlohmann::json::parse(challenge, nullptr, false);
    if (!parsed.is_object())
        return {};
    std::string text;
    for (const char* key : {"status", "error", "error_description"}) {
        const auto found = parsed.find(key);
        if (found == parsed.end() || !found->is_string())
            continue;
        const std::string value = Printable(found->get<std::string>());
        if (value.empty())
            continue;
        if (!text.empty())
            text += "; ";
        text += value;
    }
    // Three values of up to 200 bytes each may have been joined, so the whole is cut again.
    return Printable(text);
}
