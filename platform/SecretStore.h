// The desktop's secret store (the freedesktop Secret Service over D-Bus), behind a small interface.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

enum class SecretStatus
{
    Found,        // the store holds a secret for the account (possibly an empty one)
    NotFound,     // the store works but holds nothing for the account
    Unavailable,  // no secret store on this machine, or it refused or did not answer
};

struct CSecretResult
{
    SecretStatus m_status = SecretStatus::Unavailable;
    QByteArray m_secret;
    QString m_strError;
};

class ISecretStore
{
public:
    virtual ~ISecretStore() = default;
    [[nodiscard]] virtual CSecretResult Read(const QString& account) = 0;
    // True when the store now holds `secret` for the account.
    [[nodiscard]] virtual bool Write(const QString& account, const QByteArray& secret) = 0;
};

// Secrets filed under the service "Pelmora", one account per settings file, in the form
// QtKeychain gave them, so that items written by earlier versions are still found. Never falls
// back to storing anything in clear. Each call talks to the Secret Service to the end before
// returning, unlocking the keyring if needed (the service may ask the user for a password),
// serving no user input meanwhile; whatever does not finish within `timeoutMs` counts as
// unavailable. Calls may come from any thread, a plain std::thread included.
class CKeychainSecretStore final : public ISecretStore
{
public:
    explicit CKeychainSecretStore(int timeoutMs = 60000);
    [[nodiscard]] CSecretResult Read(const QString& account) override;
    [[nodiscard]] bool Write(const QString& account, const QByteArray& secret) override;

    static inline const QString kService = QStringLiteral("Pelmora");

private:
    int m_nTimeoutMs;
};
