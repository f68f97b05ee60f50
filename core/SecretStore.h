// The desktop's secret store (the freedesktop Secret Service over D-Bus), behind a small interface.
#pragma once

#include <functional>
#include <string>
#include <string_view>

enum class SecretStatus
{
    Found,        // the store holds a secret for the account (possibly an empty one)
    NotFound,     // the store works but holds nothing for the account
    Unavailable,  // no secret store on this machine, or it refused or did not answer
};

struct CSecretResult
{
    SecretStatus m_status = SecretStatus::Unavailable;
    std::string m_secret;
    std::string m_strError;  // why the store was unavailable, in plain words (UTF-8)
};

class ISecretStore
{
public:
    virtual ~ISecretStore() = default;
    // `account` is the settings file's absolute path, as bytes of the file system.
    [[nodiscard]] virtual CSecretResult Read(const std::string& account) = 0;
    // True when the store now holds `secret` for the account.
    [[nodiscard]] virtual bool Write(const std::string& account, const std::string& secret) = 0;
};

// Secrets filed under the service "Pelmora", one account per settings file, in the form
// QtKeychain gave them, so that items written by earlier versions are still found. Never falls
// back to storing anything in clear. Each call talks to the Secret Service to the end before
// returning, unlocking the keyring if needed (the service may ask the user for a password);
// whatever does not finish within `timeoutMs` counts as unavailable. While it waits for the bus,
// it calls `waitHook` between short slices (the notifier serves painting from it). It speaks
// the D-Bus wire protocol itself on the session bus's socket, so that `pelmora --check` needs no
// D-Bus library. Calls may come from any thread; each call has its own connection.
class CKeychainSecretStore final : public ISecretStore
{
public:
    explicit CKeychainSecretStore(int timeoutMs = 60000, std::function<void()> waitHook = {});
    [[nodiscard]] CSecretResult Read(const std::string& account) override;
    [[nodiscard]] bool Write(const std::string& account, const std::string& secret) override;

    static constexpr std::string_view kService = "Pelmora";

private:
    int m_nTimeoutMs;
    std::function<void()> m_waitHook;
};
