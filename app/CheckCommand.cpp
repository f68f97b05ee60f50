// pelmora --check: one mail check on the command line, for scripts and status bars.
#include "app/CheckCommand.h"

#include "core/SecretStore.h"
#include "mail/MailCheck.h"
#include "settings/Settings.h"

#include <cstdint>
#include <future>
#include <string>

namespace {

// A server's reply goes to a terminal: control bytes are shown as \xNN so that no reply can
// drive the terminal.
std::string Printable(const std::string& text)
{
    std::string printable;
    printable.reserve(text.size());
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", value);
            printable += escaped;
        } else {
            printable += byte;
        }
    }
    return printable;
}

// `text` as a JSON string. The count text is ASCII, so escaping is all it needs.
std::string JsonString(const std::string& text)
{
    std::string json = "\"";
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", value);
            json += escaped;
        } else {
            if (byte == '"' || byte == '\\')
                json += '\\';
            json += byte;
        }
    }
    return json + '"';
}

// The colour the envelope would take, by the same rule as the colour itself.
const char* EnvelopeState(const CQueryResult& result)
{
    if (result.m_bPetFound)
        return "pet";
    return result.m_nMessages == 0 ? "normal" : "mail";
}

}  // namespace

int RunCheckCommand(const std::string& settingsPath, bool json, std::FILE* out, std::FILE* err)
{
    CSettings settings;
    std::string fileError;
    LoadSettingsFile(settings, settingsPath, &fileError);
    if (!fileError.empty()) {
        std::fprintf(err, "%s\n", Printable(fileError).c_str());
        return 1;
    }
    // The keyring answers on a worker thread while the connection is made and the greeting
    // read; PASS waits for it. A check that ends earlier waits for it at the end instead.
    const std::shared_future<CSecretResult> secret =
        std::async(std::launch::async, [account = SecretAccount(settingsPath)] {
            CKeychainSecretStore store;
            return store.Read(account);
        }).share();
    CChannelOptions options;
    options.m_passwordSource = [secret, fileSettings = settings] {
        return ChoosePassword(secret.get(), fileSettings);
    };

    const CQueryResult result = QueryServer(settings, 0, options);
    if (result.m_outcome != QueryOutcome::StatusRead) {
        std::fprintf(err, "%s\n", Printable(result.m_strMessage).c_str());
        return result.m_outcome == QueryOutcome::Failed ? 1 : 2;
    }
    if (json) {
        // The keys in the order earlier versions printed them.
        std::fprintf(out, "{\"messages\":%d,\"state\":\"%s\",\"text\":%s}\n",
                     int(result.m_nMessages), EnvelopeState(result),
                     JsonString(result.m_strCountText).c_str());
    } else {
        std::fprintf(out, "%s\n", result.m_strCountText.c_str());
    }
    return 0;
}
