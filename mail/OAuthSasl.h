// Logging in with an OAuth2 access token: the SASL mechanisms OAUTHBEARER (RFC 7628) and
// XOAUTH2 (Google's and Microsoft's), as IMAP AUTHENTICATE and POP3 AUTH carry them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

enum class OAuthMechanism
{
    OAuthBearer,
    XOAuth2,
};

// OAUTHBEARER when the server offers it, else XOAUTH2; nothing when it offers neither.
// `offers` is asked with a mechanism's name.
[[nodiscard]] std::optional<OAuthMechanism>
ChooseOAuthMechanism(const std::function<bool(std::string_view mechanism)>& offers);
[[nodiscard]] const char* MechanismName(OAuthMechanism mechanism);

// The client's first message, before base64: OAUTHBEARER's GS2 header with the user name,
// the host and port, and the bearer token (RFC 7628 3.1); XOAUTH2's user and bearer token.
// It holds the token: the caller wipes it once it is sent.
[[nodiscard]] std::string OAuthInitialResponse(OAuthMechanism mechanism,
                                               const std::string& userName,
                                               const std::string& host, int port,
                                               const std::string& token);
// What the client answers a failure's challenge with, before base64, so that the server can
// end the exchange: OAUTHBEARER a single %x01 (RFC 7628 3.2.3), XOAUTH2 nothing.
[[nodiscard]] std::string OAuthFailureAnswer(OAuthMechanism mechanism);
// What a failure's challenge (its JSON, base64 decoded) says, for the error message: its
// "status" and its "error" (or "error_description"), "; "-joined, control characters and
// anything beyond 200 bytes left out. Empty when it says nothing of the kind.
[[nodiscard]] std::string OAuthFailureText(std::string_view challenge);
