// Every setting of the notifier, with the keys, defaults and conversions of Pelmora.ini.
#include "settings/Settings.h"

#include "core/AbsolutePath.h"
#include "core/ProfileFile.h"
#include "core/SecretStore.h"
#include "core/Translate.h"
#include "core/WipeSecret.h"

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kPop3 = "POP3";
const std::string kColor = "COLOR";
const std::string kOther = "OTHER";
const std::string kPosition = "POSITION";
const std::string kPasswordKey = "password";
const std::string kTokenCommandKey = "token command";
const std::string kOnlineAccountKey = "online account";
const std::string kProtocolKey = "protocol";

// Only the low 8 bits of each component count: 300 reads as 44, -5 as 251.
COLORREF ReadColor(const CProfileFile& file, const std::string& name, COLORREF fallback)
{
    const int red = file.GetInt(kColor, name + " color R", RedOf(fallback));
    const int green = file.GetInt(kColor, name + " color G", GreenOf(fallback));
    const int blue = file.GetInt(kColor, name + " color B", BlueOf(fallback));
    return MakeColor(red, green, blue);
}

void WriteColor(CProfileFile& file, const std::string& name, COLORREF color)
{
    file.SetInt(kColor, name + " color R", RedOf(color));
    file.SetInt(kColor, name + " color G", GreenOf(color));
    file.SetInt(kColor, name + " color B", BlueOf(color));
}

// Whether the store must be given the password: it is in the file by hand, the store is known
// not to hold it, or, while the store's content is not known (no store, or a keyring that stayed
// locked), it was typed in this run.
bool PasswordIsNews(const CSettings& settings)
{
    const CPasswordRecord& record = settings.m_passwordRecord;
    if (record.m_bInFile)
        return true;
    switch (record.m_status) {
    case SecretStatus::Found:
        return record.m_strStored != settings.m_strPassword;
    case SecretStatus::NotFound:
        return true;
    case SecretStatus::Locked:
    case SecretStatus::Unavailable:
        break;
    }
    return settings.m_strPassword != record.m_strRead;
}

std::string FileErrorText(const std::string& verb, const std::string& path,
                          const std::string& reason)
{
    return verb == "read" ? FormatText(Tr("Pelmora could not read its settings from %s: %s"),
                                       {AbsoluteFilePath(path), reason})
                          : FormatText(Tr("Pelmora could not write its settings to %s: %s"),
                                       {AbsoluteFilePath(path), reason});
}

} // namespace

std::string SecretAccount(const std::string& path)
{
    return AbsoluteFilePath(path);
}

std::string ChoosePassword(const CSecretResult& secret, const CSettings& settings)
{
    if (settings.m_passwordRecord.m_bInFile || secret.m_status != SecretStatus::Found)
        return settings.m_strPassword;
    return secret.m_secret;
}

SecretStatus LoadSettings(CSettings& settings, const std::string& path, ISecretStore& store,
                          std::string* pFileError)
{
    LoadSettingsFile(settings, path, pFileError);
    CSecretResult secret = store.Read(SecretAccount(path));
    CPasswordRecord& record = settings.m_passwordRecord;
    settings.m_strPassword = ChoosePassword(secret, settings);
    record.m_status = secret.m_status;
    record.m_strStored = secret.m_status == SecretStatus::Found ? secret.m_secret : std::string();
    record.m_strRead = settings.m_strPassword;
    WipeSecret(secret.m_secret);
    return secret.m_status;
}

void LoadSettingsFile(CSettings& settings, const std::string& path, std::string* pFileError)
{
    CProfileFile file(path);
    file.Load();
    if (pFileError)
        *pFileError = file.LoadError().empty() ? std::string()
                                               : FileErrorText("read", path, file.LoadError());
    const CSettings defaults;
    settings.m_strServer = file.GetString(kPop3, "pop3 server");
    settings.m_nPort = file.GetInt(kPop3, "port number", defaults.m_nPort);
    settings.m_strUserName = file.GetString(kPop3, "user name");
    settings.m_strPassword = file.GetString(kPop3, kPasswordKey);
    settings.m_passwordRecord = CPasswordRecord();
    settings.m_passwordRecord.m_bInFile = file.HasKey(kPop3, kPasswordKey);
    settings.m_passwordRecord.m_strRead = settings.m_strPassword;
    settings.m_nUpdateMinutes = file.GetInt(kPop3, "update", defaults.m_nUpdateMinutes);
    settings.m_strSecurity = file.GetString(kPop3, "security", defaults.m_strSecurity);
    settings.m_strProtocol = file.GetString(kPop3, kProtocolKey, defaults.m_strProtocol);
    settings.m_strTokenCommand = file.GetString(kPop3, kTokenCommandKey);
    settings.m_strOnlineAccount = file.GetString(kPop3, kOnlineAccountKey);
    settings.m_crNormal = ReadColor(file, "normal", defaults.m_crNormal);
    settings.m_crMail = ReadColor(file, "mail", defaults.m_crMail);
    settings.m_crPet = ReadColor(file, "pet", defaults.m_crPet);
    settings.m_bLaunchOnDoubleClick =
        file.GetInt(kOther, "on double click", defaults.m_bLaunchOnDoubleClick);
    settings.m_strApplication = file.GetString(kOther, "application");
    settings.m_bPetCheck = file.GetInt(kOther, "pet check", defaults.m_bPetCheck);
    settings.m_bPlaySound = file.GetInt(kOther, "play sound", defaults.m_bPlaySound);
    settings.m_strSoundFile = file.GetString(kOther, "sound file");
    settings.m_bNotify = file.GetInt(kOther, "notify", defaults.m_bNotify);
}

PasswordStorage SaveSettings(CSettings& settings, const std::string& path, ISecretStore& store,
                             std::string* pFileError)
{
    CProfileFile file(path);
    file.Load();
    file.SetString(kPop3, "pop3 server", settings.m_strServer);
    file.SetInt(kPop3, "port number", settings.m_nPort);
    file.SetString(kPop3, "user name", settings.m_strUserName);
    // A hand-written "password" key stays until the store holds the password: without a
    // store it stays where the user put it rather than being lost.
    file.SetInt(kPop3, "update", settings.m_nUpdateMinutes);
    file.SetString(kPop3, "security", settings.m_strSecurity);
    // A file without the key means POP3: such files stay as they are while POP3 is chosen.
    if (settings.m_strProtocol != CSettings().m_strProtocol || file.HasKey(kPop3, kProtocolKey))
        file.SetString(kPop3, kProtocolKey, settings.m_strProtocol);
    // Absent unless used: a file without it logs in as it always did.
    if (!settings.m_strTokenCommand.empty() || file.HasKey(kPop3, kTokenCommandKey))
        file.SetString(kPop3, kTokenCommandKey, settings.m_strTokenCommand);
    if (!settings.m_strOnlineAccount.empty() || file.HasKey(kPop3, kOnlineAccountKey))
        file.SetString(kPop3, kOnlineAccountKey, settings.m_strOnlineAccount);
    WriteColor(file, "normal", settings.m_crNormal);
    WriteColor(file, "mail", settings.m_crMail);
    WriteColor(file, "pet", settings.m_crPet);
    file.SetInt(kOther, "on double click", settings.m_bLaunchOnDoubleClick);
    file.SetString(kOther, "application", settings.m_strApplication);
    file.SetInt(kOther, "pet check", settings.m_bPetCheck);
    file.SetInt(kOther, "play sound", settings.m_bPlaySound);
    file.SetString(kOther, "sound file", settings.m_strSoundFile);
    file.SetInt(kOther, "notify", settings.m_bNotify);
    std::string error;
    // The file first: asking the store may wait for the user (a keyring prompt at logout).
    bool bFileSaved = file.Save(&error);

    CPasswordRecord& record = settings.m_passwordRecord;
    const bool bAsked = PasswordIsNews(settings);
    const SecretWrite written = bAsked ? store.Write(SecretAccount(path), settings.m_strPassword)
                                       : SecretWrite::Unavailable;
    if (written == SecretWrite::Stored) {
        record.m_status = SecretStatus::Found;
        record.m_strStored = settings.m_strPassword;
        if (record.m_bInFile && bFileSaved) {
            file.RemoveKey(kPop3, kPasswordKey);
            bFileSaved = file.Save(&error);
            record.m_bInFile = !bFileSaved;
        }
    }
    if (!bFileSaved && pFileError)
        *pFileError = FileErrorText("write", path, error);
    else if (pFileError)
        pFileError->clear();
    const bool bSecure =
        record.m_status == SecretStatus::Found && record.m_strStored == settings.m_strPassword;
    if (bSecure)
        return PasswordStorage::Secure;
    // A keyring that stayed locked, now or when it was read, kept nothing of this password.
    const bool bLocked =
        bAsked ? written == SecretWrite::Locked : record.m_status == SecretStatus::Locked;
    return bLocked ? PasswordStorage::Locked : PasswordStorage::NotStored;
}

std::string GetSettingsFilePath(const std::string& explicitPath)
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return SettingsFilePathFor(program.parent_path().native(), explicitPath);
}

std::string SettingsFilePathFor(const std::string& exeDir, const std::string& explicitPath)
{
    if (!explicitPath.empty())
        return AbsoluteFilePath(explicitPath);
    const std::string besideExe = exeDir + "/Pelmora.ini";
    struct stat info
    {
    };
    if (::stat(besideExe.c_str(), &info) == 0 || ::access(exeDir.c_str(), W_OK) == 0)
        return besideExe;
    return PelmoraConfigFolder() + "/Pelmora.ini";
}

std::string PelmoraConfigFolder()
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome && configHome[0] == '/')
        return std::string(configHome) + "/pelmora";
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "") + "/.config/pelmora";
}

CStoredPosition LoadPosition(const std::string& path)
{
    CProfileFile file(path);
    file.Load();
    CStoredPosition position;
    position.m_nPosX = file.GetInt(kPosition, "X", 0);
    position.m_nPosY = file.GetInt(kPosition, "Y", 0);
    return position;
}

bool SavePosition(const std::string& path, std::int32_t x, std::int32_t y)
{
    CProfileFile file(path);
    file.Load();
    file.SetInt(kPosition, "X", x);
    file.SetInt(kPosition, "Y", y);
    return file.Save();
}
