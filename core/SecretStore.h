// The desktop's secret store (any freedesktop Secret Service, through libsecret), behind a small
// interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

enum class SecretStatus
{
    Found,        // the store holds a secret for the account (possibly an empty one)
    NotFound,     // the store works but holds nothing for the account
    Locked,       // the keyring stayed locked: its unlock prompt was dismissed or not answered
    Unavailable,  // no secret store on this machine, or it refused or did not answer
};

struct CSecretResult
{
    SecretStatus m_status = SecretStatus::Unavailable;
    std::string m_secret;
    std::string m_strError;  // why the store was locked or unavailable, in plain words (UTF-8)
};

// What became of a write.
enum class SecretWrite
{
    Stored,       // the store now holds the secret for the account
    Locked,       // the keyring stayed locked: nothing was written, nothing stored was replaced
    Unavailable,  // no secret store, or it refused or did not answer
};

class ISecretStore
{
public:
    virtual ~ISecretStore() = default;
    // `account` is the settings file's absolute path, as bytes of the file system.
    [[nodiscard]] virtual CSecretResult Read(const std::string& account) = 0;
    [[nodiscard]] virtual SecretWrite Write(const std::string& account,
                                            const std::string& secret) = 0;
    // Forgets the account's secret, as when its mailbox is removed: true when the store holds
    // none for it afterwards. A store that cannot forget keeps it and says false.
    [[nodiscard]] virtual bool Remove(const std::string& account)
    {
        (void)account;
        return false;
    }
};

// Secrets filed under the service "Pelmora", one account per settings file, in the form
// QtKeychain gives them (schema org.qt.keychain, the secret in base64), so that items written
// by earlier versions are still found. Never falls back to storing anything in clear.
//
// A read is one lookup (search, unlock when locked, fetch the secret), no item proxy made.
//
// Each call runs libsecret's blocking calls on a thread of its own and waits for it, calling
// `waitHook` every few milliseconds meanwhile (the notifier serves painting from it): the
// keyring may ask the user for its password, for as long as the user takes. A call that has not
// finished within `timeoutMs` (-1: no limit) is left to finish on its own and counts as locked
// when it was waiting for the keyring's prompt, as unavailable otherwise. libsecret does not
// say when it prompts, so its lookup and its store count as waiting for the prompt throughout:
// the bus's own time-out (25 s) ends any other call long before ours. Calls may come from any
// thread. libsecret itself is opened by the first call (core/LibSecret.h).
//
// `interruptions` is a count the caller raises when it wants every wait running at that moment
// given up (the program is told to end): such a call is left like one that ran out of time,
// and counts as locked or unavailable as above. Its prompt stays on screen until the user
// answers it; an unlock given there still unlocks the keyring. Until the count grows again, later
// calls are not made at all and count the same way: a program that is ending does not ask
// again, with its first prompt still waiting.
class CKeychainSecretStore final : public ISecretStore
{
public:
    explicit CKeychainSecretStore(int timeoutMs = 60000, std::function<void()> waitHook = {},
                                  std::function<unsigned()> interruptions = {});
    [[nodiscard]] CSecretResult Read(const std::string& account) override;
    [[nodiscard]] SecretWrite Write(const std::string& account, const std::string& secret) override;
    [[nodiscard]] bool Remove(const std::string& account) override;

    static constexpr std::string_view kService = "Pelmora";

private:
    // Whether a call is not to be made, because a wait was given up at the present count.
    [[nodiscard]] bool GivenUpAlready() const;
    void NoteGivenUp(bool bPrompting);

    int m_nTimeoutMs;
    std::function<void()> m_waitHook;
    std::function<unsigned()> m_interruptions;
    // The count at which a wait was last given up (-1: none), and whether it was a prompt's.
    std::atomic<std::int64_t> m_nGivenUpAt = -1;
    std::atomic<bool> m_bGivenUpPrompting = false;
};
