// A mailbox without a window: its settings, its check cycle and what its latest check left.
#include "mailbox/Mailbox.h"

#include "core/SecretStore.h"

namespace {

PasswordStorage KeptAfterLoad(SecretStatus status)
{
    switch (status) {
    case SecretStatus::Unavailable:
        return PasswordStorage::NotStored;
    case SecretStatus::Locked:
        return PasswordStorage::Locked;
    case SecretStatus::Found:
    case SecretStatus::NotFound:
        break;
    }
    return PasswordStorage::Secure;
}

}  // namespace

CMailbox::CMailbox(std::string settingsPath, std::string name, CQueryFunction query,
                   ISecretStore& store, QObject* pParent)
    : QObject(pParent), m_strSettingsPath(std::move(settingsPath)), m_strName(std::move(name)),
      m_store(store), m_cycle(m_settings, std::move(query), this)
{
    m_passwordKept = KeptAfterLoad(LoadSettings(m_settings, m_strSettingsPath, m_store));
    m_state.m_crCurrent = m_settings.m_crNormal;
    // The band of a first sweep after a failed check runs from the normal colour's side.
    m_state.m_crPrevious = m_settings.m_crNormal;
    // Every check is remembered, per settings file.
    m_cycle.m_mailQuery.m_strSettingsPath = m_strSettingsPath;
    m_cycle.m_mailQuery.m_bRemember = true;
}

CMailbox::~CMailbox() = default;

bool CMailbox::StartCheck(bool bWantNewCount, bool bWantNewHeaders, CQueryDone done)
{
    m_cycle.m_mailQuery.m_bWantNewCount = bWantNewCount;
    m_cycle.m_mailQuery.m_bWantNewHeaders = bWantNewHeaders;
    return m_cycle.StartQuery(
        m_state, [this] { Q_EMIT StateChanged(); },
        [this, bWantNewCount, done = std::move(done)](const CQueryResult& result) {
            if (result.m_bCounted) {
                const bool bKnown = bWantNewCount && result.m_nNewMessages >= 0;
                const std::optional<std::int32_t> nNew =
                    bKnown ? std::optional(result.m_nNewMessages) : std::nullopt;
                if (nNew != m_nNewMessages) {
                    m_nNewMessages = nNew;
                    Q_EMIT StateChanged();
                }
            }
            if (done)
                done(result);
        });
}

void CMailbox::MarkSeen()
{
    m_state.m_crCurrent = m_settings.m_crNormal;
    m_state.m_nMessages = 0;
    m_state.m_strCountText = CountText(0);
    if (m_nNewMessages)
        m_nNewMessages = 0;
    Q_EMIT StateChanged();
}

void CMailbox::SetShownColor(COLORREF cr)
{
    m_state.m_crCurrent = cr;
    Q_EMIT StateChanged();
}

PasswordStorage CMailbox::Save()
{
    m_passwordKept = ::SaveSettings(m_settings, m_strSettingsPath, m_store, &m_strSaveError);
    Q_EMIT Saved();
    return m_passwordKept;
}
