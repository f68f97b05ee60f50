// One exchange with the freedesktop Secret Service, step by step, on a bus connection of its own.
#pragma once

#include "core/DBusConnection.h"
#include "core/DBusWire.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using CObjectPaths = std::vector<std::string>;

inline constexpr std::string_view kSecretsBusName = "org.freedesktop.secrets";
inline constexpr std::string_view kSecretsPath = "/org/freedesktop/secrets";
inline constexpr std::string_view kSecretServiceInterface = "org.freedesktop.Secret.Service";
inline constexpr std::string_view kSecretCollectionInterface = "org.freedesktop.Secret.Collection";
inline constexpr std::string_view kSecretItemInterface = "org.freedesktop.Secret.Item";
inline constexpr std::string_view kNoObject = "/";
inline constexpr char kUnexpectedAnswer[] = "the secret store gave an unexpected answer";

// An object path, when it is a well-formed one: only those go back to the bus (they end up in a
// match rule, for one).
[[nodiscard]] bool ReadObjectPath(CDBusReader& reader, std::string& path);
[[nodiscard]] bool ReadObjectPaths(CDBusReader& reader, CObjectPaths& paths);

// Opens its connection when made, under one deadline for everything; the first failure ends the
// exchange and leaves a short reason in m_strError, and every later step does nothing.
class CSecretServiceExchange
{
public:
    CSecretServiceExchange(int timeoutMs, std::function<void()> waitHook);
    // Closes the session opened here, without waiting: nothing depends on the answer.
    ~CSecretServiceExchange();
    CSecretServiceExchange(const CSecretServiceExchange&) = delete;
    CSecretServiceExchange& operator=(const CSecretServiceExchange&) = delete;

    [[nodiscard]] bool Failed() const { return !m_strError.empty(); }

    // The reply of a call to the service, when it came with `replySignature`.
    [[nodiscard]] std::optional<CDBusMessage>
    Call(std::string_view path, std::string_view interface, std::string_view method,
         std::string_view signature, std::string_view body, std::string_view replySignature);
    // Lets the service ask the user (an unlock password, say) and waits for the answer. The
    // objects the prompt made or unlocked, or nothing when it failed or the user dismissed it.
    [[nodiscard]] std::optional<CObjectPaths> RunPrompt(const std::string& prompt);
    // Unlocks the objects, prompting when the service asks to; the objects now unlocked.
    [[nodiscard]] std::optional<CObjectPaths> Unlock(const CObjectPaths& objects);
    // A "plain" session's path.
    [[nodiscard]] std::optional<std::string> OpenSession();

    // Ends the exchange with this reason, unless it has ended already.
    std::nullopt_t Fail(std::string error);

    std::string m_strError;

private:
    [[nodiscard]] std::optional<CObjectPaths> PromptResult(const CDBusMessage& completed);

    CDBusConnection m_connection;
    std::string m_strSession;
};
