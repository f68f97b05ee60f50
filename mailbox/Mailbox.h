// A mailbox without a window: its settings file and settings, the check cycle with its push
// connection, the memory of the messages its checks saw, where its password is kept, and what
// its latest check left. The envelope shows one; `pelmora --check` needs none.
#pragma once

#include "mailbox/CheckCycle.h"
#include "mailbox/CheckState.h"
#include "settings/Settings.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>

class ISecretStore;

class CMailbox : public QObject
{
    Q_OBJECT

public:
    // Reads every setting from `settingsPath`, the password from `store` (which must outlive
    // the mailbox) unless the file holds one. `name` is the one the user knows it by.
    CMailbox(std::string settingsPath, std::string name, CQueryFunction query,
             ISecretStore& store, QObject* pParent = nullptr);
    ~CMailbox() override;

    [[nodiscard]] const std::string& SettingsPath() const { return m_strSettingsPath; }
    [[nodiscard]] const std::string& Name() const { return m_strName; }
    [[nodiscard]] const CCheckState& State() const { return m_state; }
    // How many of the messages the latest check counted are new since the check before; empty
    // when no check has told it (the new count is asked for only with notifications on).
    [[nodiscard]] std::optional<std::int32_t> NewMessages() const { return m_nNewMessages; }
    [[nodiscard]] CCheckCycle& Cycle() { return m_cycle; }
    [[nodiscard]] const CCheckCycle& Cycle() const { return m_cycle; }
    // Where the password is kept, as the last load or save found.
    [[nodiscard]] PasswordStorage PasswordKept() const { return m_passwordKept; }
    // Why the latest save could not write the file; empty when it did.
    [[nodiscard]] const std::string& SaveError() const { return m_strSaveError; }
    [[nodiscard]] ISecretStore& SecretStore() const { return m_store; }

    // Starts one check of the mailbox (through the check cycle: one at a time, on a thread of
    // its own, the push connection opened first); `done` gets its result. The state follows
    // its facts as they come; the memory of seen messages is kept current.
    // `bWantNewCount`/`bWantNewHeaders`: what the result must say of new mail. False, and
    // nothing starts, while the cycle is busy or stopped.
    bool StartCheck(bool bWantNewCount, bool bWantNewHeaders, CQueryDone done);
    // The user has gone to read the mail: the envelope shows no mail until the next check.
    void MarkSeen();
    // The envelope takes `cr` until the next check (the colours were changed).
    void SetShownColor(COLORREF cr);
    // Writes every setting to the file and, when it is news, the password to the store.
    PasswordStorage Save();

    // Every setting, as the settings sheet applies them; the check cycle reads them too.
    CSettings m_settings;

Q_SIGNALS:
    // The count, its text or the colours changed (also during a check, as its facts come).
    void StateChanged();
    // A save is over, whatever became of it.
    void Saved();

private:
    std::string m_strSettingsPath;
    std::string m_strName;
    ISecretStore& m_store;
    CCheckState m_state;
    std::optional<std::int32_t> m_nNewMessages;
    CCheckCycle m_cycle;
    PasswordStorage m_passwordKept = PasswordStorage::Secure;
    std::string m_strSaveError;
};
