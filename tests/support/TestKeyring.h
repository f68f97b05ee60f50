// The session's gnome-keyring, driven directly through the Secret Service to set up what a test
// needs: items filed as earlier versions filed them, keyrings of their own that are locked, the
// default keyring switched, and the unlock prompt shown on the test display.
#pragma once

#include <QDBusObjectPath>
#include <QMap>
#include <QString>
#include <QVariantList>

#include <string>

namespace TestKeyring {

using CAttributes = QMap<QString, QString>;

// Letters only: xdotool presses them as key names.
inline constexpr char kLockPassword[] = "pelmoralocked";
inline const QString kDefaultAlias = QStringLiteral("/org/freedesktop/secrets/aliases/default");
inline const QString kItem = QStringLiteral("org.freedesktop.Secret.Item");

// Registers the D-Bus types the helpers use; call once before the others.
void RegisterTypes();

// A call to the session's Secret Service; the reply's arguments, empty on an error (logged).
QVariantList CallSecrets(const QString& path, const QString& interface, const QString& method,
                         const QVariantList& arguments);

// A session that passes secrets in clear ("plain"), for the calls that carry one.
QDBusObjectPath OpenPlainSession();

// The attributes QtKeychain 0.13 (libsecret backend) gives a password job's binary data.
CAttributes QtKeychainAttributes(const std::string& account);

// Files the secret as earlier versions of Pelmora (and QtKeychain) did: label "Pelmora", these
// attributes, the data in base64 as text/plain.
bool CreateQtKeychainItem(const QString& collection, const std::string& account,
                          const QByteArray& secret);

// The items that carry exactly these attributes, in every keyring, locked or not.
QList<QDBusObjectPath> ItemsWith(const CAttributes& attributes);

// A new keyring with kLockPassword as its password, left unlocked; an empty path when the
// service is not gnome-keyring.
QDBusObjectPath CreateKeyring();
bool Lock(const QDBusObjectPath& collection);
bool Delete(const QDBusObjectPath& collection);

// The keyring the "default" alias names, and switching it.
QDBusObjectPath DefaultKeyring();
bool SetDefaultKeyring(const QDBusObjectPath& collection);

// Lets the bus start gnome-keyring's prompter on the display the test uses.
bool ShowPromptsOnTestDisplay();
// Whether the prompter's window is on screen; waits up to `timeoutMs` for it to come (or, with
// `bGone`, to go).
bool WaitForPrompt(int timeoutMs, bool bGone = false);

}  // namespace TestKeyring
