// pelmora --check: one mail check on the command line, for scripts and status bars.
#include "cli/CheckCommand.h"

#include "core/JsonString.h"
#include "core/SecretStore.h"
#include "mail/MailCheck.h"
#include "settings/Settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// A server's reply goes to a terminal: control characters (C0, DEL, and C1 both as raw bytes
// and in UTF-8, which terminals take for CSI, OSC and ST) and every byte that is no part of
// valid UTF-8 are shown as \xNN, so that no reply can drive the terminal.
std::string Printable(const std::string& text)
{
    std::string printable;
    printable.reserve(text.size());
    const auto escape = [&](std::string_view bytes) {
        for (const char byte : bytes) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(byte));
            printable += escaped;
        }
    };
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t codePoint = 0;
        const std::size_t length = Utf8Sequence(std::string_view(text).substr(i), codePoint);
        if (length == 0) {
            escape(std::string_view(text).substr(i, 1));
            ++i;
            continue;
        }
        const bool bControl = codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
        if (bControl)
            escape(std::string_view(text).substr(i, length));
        else
            printable.append(text, i, length);
        i += length;
    }
    return printable;
}

// The colour the envelope would take, by the same rule as the colour itself.
const char* EnvelopeState(const CQueryResult& result)
{
    if (result.m_bPetFound)
        return "pet";
    return result.m_nMessages == 0 ? "normal" : "mail";
}

// One check of the mailbox whose settings are at `settingsPath`, printed as RunCheckCommand
// says; with `pMailboxName`, each line starts with that name (the JSON object with a "mailbox"
// key).
int CheckMailbox(const std::string& settingsPath, bool json, std::FILE* out, std::FILE* err,
                 bool remember, const std::string* pMailboxName)
{
    const std::string prefix = pMailboxName ? Printable(*pMailboxName) + ": " : std::string();
    CSettings settings;
    std::string fileError;
    LoadSettingsFile(settings, settingsPath, &fileError);
    if (!fileError.empty()) {
        std::fprintf(err, "%s%s\n", prefix.c_str(), Printable(fileError).c_str());
        return 1;
    }
    // A password written into the file is the one used: the store is not asked at all; nor is
    // it when the login takes a token or an online account's credentials instead.
    // Otherwise the keyring answers on a thread of its own while the connection is made and the
    // greeting read, and PASS waits for it. A check that ends earlier does not wait for an
    // answer nothing needs: the thread is left to itself, and ends with the program.
    CChannelOptions options;
    if (!settings.m_passwordRecord.m_bInFile && settings.m_strTokenCommand.empty() &&
        settings.m_strOnlineAccount.empty()) {
        auto answer = std::make_shared<std::promise<CSecretResult>>();
        const std::shared_future<CSecretResult> secret = answer->get_future().share();
        std::thread([answer, account = SecretAccount(settingsPath)] {
            CKeychainSecretStore store;
            answer->set_value(store.Read(account));
        }).detach();
        options.m_passwordSource = [secret, fileSettings = settings] {
            return ChoosePassword(secret.get(), fileSettings);
        };
    }

    // The memory the notifier keeps for this file gives the new count; a script changes it
    // only when it asks to.
    CMailQuery query;
    query.m_strSettingsPath = settingsPath;
    query.m_bRemember = remember;
    query.m_bWantNewCount = json || remember;
    const CQueryResult result = QueryServer(settings, 0, options, {}, query);
    if (result.m_outcome != QueryOutcome::StatusRead) {
        std::fprintf(err, "%s%s\n", prefix.c_str(), Printable(result.m_strMessage).c_str());
        return result.m_outcome == QueryOutcome::Failed ? 1 : 2;
    }
    std::string line;
    if (json) {
        // The keys in the order earlier versions printed them, the new count beside the count
        // (null when the server cannot tell messages apart: POP3 without UIDL), and the
        // mailbox's name first when there is one.
        const std::string newCount =
            result.m_nNewMessages < 0 ? "null" : std::to_string(result.m_nNewMessages);
        line = "{";
        if (pMailboxName)
            line += "\"mailbox\":" + JsonString(*pMailboxName) + ",";
        line += "\"messages\":" + std::to_string(int(result.m_nMessages)) + ",\"new\":" + newCount +
                ",\"state\":\"" + EnvelopeState(result) +
                "\",\"text\":" + JsonString(result.m_strCountText) + "}";
    } else {
        line = prefix + result.m_strCountText;
    }
    std::fprintf(out, "%s\n", line.c_str());
    return 0;
}

} // namespace

int RunCheckCommand(const std::string& settingsPath, bool json, std::FILE* out, std::FILE* err,
                    bool remember)
{
    return CheckMailbox(settingsPath, json, out, err, remember, nullptr);
}

int RunCheckAllCommand(const std::vector<CMailboxFile>& mailboxes, bool json, std::FILE* out,
                       std::FILE* err, bool remember)
{
    int status = 0;
    for (const CMailboxFile& mailbox : mailboxes) {
        status = std::max(
            status, CheckMailbox(mailbox.m_strPath, json, out, err, remember, &mailbox.m_strName));
        // A status bar reading the pipe shows each mailbox as its check ends.
        std::fflush(out);
    }
    return status;
}
