// One exchange with the freedesktop Secret Service, step by step, on a bus connection of its own.
#include "core/SecretServiceExchange.h"

#include <chrono>
#include <utility>

namespace {

constexpr std::string_view kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr std::string_view kSessionInterface = "org.freedesktop.Secret.Session";

CDBusConnection::Clock::time_point Deadline(int timeoutMs)
{
    if (timeoutMs < 0)
        return CDBusConnection::Clock::time_point::max();
    return CDBusConnection::Clock::now() + std::chrono::milliseconds(timeoutMs);
}

std::string OutcomeText(DBusOutcome outcome)
{
    switch (outcome) {
    case DBusOutcome::NoBus:
        return "there is no D-Bus session bus";
    case DBusOutcome::TimedOut:
        return "the secret store did not answer in time";
    case DBusOutcome::Closed:
        return "the D-Bus session bus went away";
    default:
        return kUnexpectedAnswer;
    }
}

std::string ErrorText(const CDBusReply& reply)
{
    const std::string& name = reply.m_message.m_strErrorName;
    const auto is = [&name](std::string_view error) {
        return name == "org.freedesktop.DBus.Error." + std::string(error);
    };
    if (is("ServiceUnknown") || is("NameHasNoOwner"))
        return "no secret service (org.freedesktop.secrets) on the session bus";
    if (is("NoReply") || is("Timeout") || is("TimedOut"))
        return "the secret store did not answer in time";
    if (is("Disconnected"))
        return "the D-Bus session bus went away";
    const std::string message = reply.ErrorMessage();
    return "the secret store refused: " + (message.empty() ? name : message);
}

} // namespace

bool ReadObjectPath(CDBusReader& reader, std::string& path)
{
    if (!reader.ObjectPath(path) || !path.starts_with('/') ||
        (path.size() > 1 && path.ends_with('/')) || path.find("//") != std::string::npos)
        return false;
    for (const char c : path)
        if (!(c == '/' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
              (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

bool ReadObjectPaths(CDBusReader& reader, CObjectPaths& paths)
{
    std::size_t end = 0;
    if (!reader.BeginArray(4, end))
        return false;
    while (reader.More(end))
        if (!ReadObjectPath(reader, paths.emplace_back()))
            return false;
    return reader.EndArray(end);
}

CSecretServiceExchange::CSecretServiceExchange(int timeoutMs, std::function<void()> waitHook)
    : m_connection(Deadline(timeoutMs), std::move(waitHook))
{
    const DBusOutcome outcome = m_connection.Open(CDBusConnection::SessionBusAddresses());
    if (outcome != DBusOutcome::Reply)
        Fail(OutcomeText(outcome));
}

// Closes the session opened here, without waiting: nothing depends on the answer.
CSecretServiceExchange::~CSecretServiceExchange()
{
    if (!m_strSession.empty() && m_strSession != kNoObject)
        m_connection.Post(
            {kSecretsBusName, m_strSession, kSessionInterface, "Close", "", "", true});
}

// The reply, when it came with `replySignature`; nothing once the exchange has failed.
std::optional<CDBusMessage>
CSecretServiceExchange::Call(std::string_view path, std::string_view interface,
                             std::string_view method, std::string_view signature,
                             std::string_view body, std::string_view replySignature)
{
    if (Failed())
        return std::nullopt;
    CDBusReply reply =
        m_connection.Call({kSecretsBusName, path, interface, method, signature, body, false});
    if (reply.m_outcome == DBusOutcome::Error)
        return Fail(ErrorText(reply));
    if (reply.m_outcome != DBusOutcome::Reply)
        return Fail(OutcomeText(reply.m_outcome));
    if (reply.m_message.m_strSignature != replySignature)
        return Fail(kUnexpectedAnswer);
    return std::move(reply.m_message);
}

// Lets the service ask the user (an unlock password, say) and waits for the answer. The
// objects the prompt made or unlocked, or nothing when it failed or the user dismissed it.
std::optional<CObjectPaths> CSecretServiceExchange::RunPrompt(const std::string& prompt)
{
    if (Failed())
        return std::nullopt;
    const std::string rule = "type='signal',interface='" + std::string(kPromptInterface) +
                             "',member='Completed',path='" + prompt + "'";
    CDBusWriter match;
    match.String(rule);
    const CDBusReply added =
        m_connection.Call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "AddMatch", "s", match.Data(), false});
    if (added.m_outcome != DBusOutcome::Reply)
        return Fail(added.m_outcome == DBusOutcome::Error
                        ? std::string("could not follow the keyring's prompt")
                        : OutcomeText(added.m_outcome));
    m_connection.Watch(prompt, std::string(kPromptInterface), "Completed");
    CDBusWriter window;
    window.String("");
    if (!Call(prompt, kPromptInterface, "Prompt", "s", window.Data(), ""))
        return std::nullopt;
    const CDBusReply completed = m_connection.AwaitSignal();
    if (completed.m_outcome == DBusOutcome::TimedOut) {
        // The prompt stays on screen: the user may still unlock the keyring for the next
        // read. (Dismissing it from here crashes gnome-keyring 42.)
        return Fail("the keyring's prompt was not answered in time");
    }
    if (completed.m_outcome != DBusOutcome::Reply)
        return Fail(OutcomeText(completed.m_outcome));
    return PromptResult(completed.m_message);
}

// Unlocks the objects, prompting when the service asks to; the objects now unlocked.
std::optional<CObjectPaths> CSecretServiceExchange::Unlock(const CObjectPaths& objects)
{
    CDBusWriter body;
    const CDBusWriter::CArrayMark mark = body.BeginArray(4);
    for (const std::string& object : objects)
        body.ObjectPath(object);
    body.EndArray(mark);
    const auto reply =
        Call(kSecretsPath, kSecretServiceInterface, "Unlock", "ao", body.Data(), "aoo");
    if (!reply)
        return std::nullopt;
    CDBusReader reader(reply->m_body, reply->m_bBigEndian);
    CObjectPaths unlocked;
    std::string prompt;
    if (!ReadObjectPaths(reader, unlocked) || !ReadObjectPath(reader, prompt))
        return Fail(kUnexpectedAnswer);
    if (prompt != kNoObject) {
        auto result = RunPrompt(prompt);
        if (!result)
            return std::nullopt;
        unlocked = std::move(*result);
    }
    if (unlocked.empty())
        return Fail("the keyring stayed locked");
    return unlocked;
}

// A "plain" session: the secret crosses the session bus unencrypted. That bus is private to
// the user, and any process of the same user may ask the service for the secret anyway, so
// an encrypted (Diffie-Hellman) session would protect nothing and cost a crypto library.
std::optional<std::string> CSecretServiceExchange::OpenSession()
{
    CDBusWriter body;
    body.String("plain");
    body.Signature("s");
    body.String("");
    const auto reply =
        Call(kSecretsPath, kSecretServiceInterface, "OpenSession", "sv", body.Data(), "vo");
    if (!reply)
        return std::nullopt;
    CDBusReader reader(reply->m_body, reply->m_bBigEndian);
    std::string session;
    if (!reader.Skip("v") || !ReadObjectPath(reader, session))
        return Fail(kUnexpectedAnswer);
    m_strSession = session;
    return session;
}

std::nullopt_t CSecretServiceExchange::Fail(std::string error)
{
    if (m_strError.empty())
        m_strError = std::move(error);
    return std::nullopt;
}

// Completed(b dismissed, v result): the result is the objects, as "ao" or "o".
std::optional<CObjectPaths> CSecretServiceExchange::PromptResult(const CDBusMessage& completed)
{
    CDBusReader reader(completed.m_body, completed.m_bBigEndian);
    bool bDismissed = false;
    std::string type;
    if (completed.m_strSignature != "bv" || !reader.Boolean(bDismissed) || !reader.Signature(type))
        return Fail(kUnexpectedAnswer);
    if (bDismissed)
        return Fail("the keyring stayed locked: its prompt was dismissed");
    CObjectPaths paths;
    if (type == "ao" && !ReadObjectPaths(reader, paths))
        return Fail(kUnexpectedAnswer);
    if (type == "o" && !ReadObjectPath(reader, paths.emplace_back()))
        return Fail(kUnexpectedAnswer);
    return paths;
}
