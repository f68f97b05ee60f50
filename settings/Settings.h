// Every setting of the notifier, with the keys, defaults and conversions of Pelmora.ini.
#pragma once

#include "core/ColorRef.h"
#include "core/SecretStore.h"

#include <cstdint>
#include <string>

// Where the password stands against the secret store in this run, so that a save writes it
// only when it is news (typed in this run, or hand-written into the file), and never writes
// over a stored password that could not be read.
struct CPasswordRecord
{
    // The store's last word for this file: Found (it holds m_strStored), NotFound, or
    // Unavailable (not known: it did not answer).
    SecretStatus m_status = SecretStatus::Unavailable;
    std::string m_strStored;
    // The password as the run began with it, to tell a typed one from it.
    std::string m_strRead;
    // The file holds a hand-written "password" key: it is used, then moved into the store.
    bool m_bInFile = false;
};

// The settings as the view holds them. Texts are byte strings (UTF-8 on Linux) sent to the
// server and written to the file exactly as they stand.
struct CSettings
{
    // The check speaks IMAP: the protocol says so, or an online account (which serves IMAP
    // only) signs in.
    [[nodiscard]] bool SpeaksImap() const
    {
        return m_strProtocol == "imap" || !m_strOnlineAccount.empty();
    }

    std::string m_strServer;
    std::int32_t m_nPort = 110;
    std::string m_strUserName;
    std::string m_strPassword;
    std::int32_t m_nUpdateMinutes = 10;
    // How the connection is secured: "none", "starttls" or "tls" (key "security"); kept as
    // read, so a value the program does not know fails the check instead of being downgraded.
    std::string m_strSecurity = "none";
    // Which protocol the check speaks: "pop3" or "imap" (key "protocol"); kept as read like
    // the security setting, so an unknown value fails the check.
    std::string m_strProtocol = "pop3";
    // OAuth2 sign-in: a command that prints an access token (key "token command"); set, no
    // password is sent.
    std::string m_strTokenCommand;
    // OAuth2 or password sign-in through a GNOME Online Accounts account (key "online
    // account", the account's id): its Mail interface gives the IMAP server, port, security
    // and user name for the check (the keys above stay as the user typed them), and it gives
    // the token or password. Set, neither the password key nor the secret store is used.
    std::string m_strOnlineAccount;
    COLORREF m_crNormal = MakeColor(220, 220, 255);
    COLORREF m_crMail = MakeColor(128, 128, 255);
    COLORREF m_crPet = MakeColor(255, 128, 255);
    std::int32_t m_bLaunchOnDoubleClick = 1;
    std::string m_strApplication;
    std::int32_t m_bPetCheck = 0;
    std::int32_t m_bPlaySound = 0;
    std::string m_strSoundFile;
    // A desktop notification names the senders and subjects of newly arrived mail (key
    // "notify"); off, the check fetches no headers.
    std::int32_t m_bNotify = 0;
    // Kept by LoadSettings and SaveSettings; nobody else changes it.
    CPasswordRecord m_passwordRecord;
};

// What became of the password on a save.
enum class PasswordStorage
{
    Secure,    // in the secret store; no "password" key in the file
    NotStored, // no secret store: kept for this run only, never written in plain text
    Locked,    // the keyring stayed locked: kept for this run only, nothing stored replaced
};

// Reads every setting from the file at `path` (defaults for absent keys or file). The password
// comes from a plain "password" key when the file has one (written there by hand, it is the
// newest thing the user said), otherwise from `store`. Returns what the store said, so the
// caller can tell the user once when it is unavailable. A file that cannot be the settings
// file (a FIFO, a device, over 1 MiB, a line over 128 KiB) reads as defaults and, when
// `pFileError` is given, is named there with the reason (empty otherwise). Every value is read
// whole and written back whole.
SecretStatus LoadSettings(CSettings& settings, const std::string& path, ISecretStore& store,
                          std::string* pFileError = nullptr);

// LoadSettings in two steps, for a caller that asks the store while it does something else:
// every setting from the file, the password from the plain "password" key only; then the
// store's account for the file, and the password once the store has answered.
void LoadSettingsFile(CSettings& settings, const std::string& path,
                      std::string* pFileError = nullptr);
[[nodiscard]] std::string SecretAccount(const std::string& path);
// The password to use once the store has answered, for settings read by LoadSettingsFile.
[[nodiscard]] std::string ChoosePassword(const CSecretResult& secret, const CSettings& settings);

// Writes every setting to the file at `path` in one atomic replacement of the file, then, only
// when the password is news, the password to the store (so that a store that asks the user at
// logout cannot cost the file), and removes a hand-written "password" key once the store holds
// it. Returns where the password is. A failed file write leaves the old file as it was and, when
// `pFileError` is given, says there why the file could not be written (empty on success).
PasswordStorage SaveSettings(CSettings& settings, const std::string& path, ISecretStore& store,
                             std::string* pFileError = nullptr);

// The settings file to use: `explicitPath` when given; otherwise Pelmora.ini beside the
// executable when that file exists or its directory is writable; otherwise
// $XDG_CONFIG_HOME/pelmora/Pelmora.ini (~/.config/pelmora/Pelmora.ini).
std::string GetSettingsFilePath(const std::string& explicitPath = {});
// The same choice for an executable in `exeDir`.
std::string SettingsFilePathFor(const std::string& exeDir, const std::string& explicitPath);
// Pelmora's folder among the user's settings: $XDG_CONFIG_HOME/pelmora, where XDG_CONFIG_HOME
// counts only as an absolute path and is ~/.config otherwise.
[[nodiscard]] std::string PelmoraConfigFolder();

// Position of the envelope: section "POSITION", keys "X" and "Y".
struct CStoredPosition
{
    std::int32_t m_nPosX = 0;
    std::int32_t m_nPosY = 0;
};
CStoredPosition LoadPosition(const std::string& path);
bool SavePosition(const std::string& path, std::int32_t x, std::int32_t y);
