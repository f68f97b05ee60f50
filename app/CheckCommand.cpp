// pelmora --check: one mail check on the command line, for scripts and status bars.
#include "app/CheckCommand.h"

#include "mail/Pop3Session.h"
#include "platform/SecretStore.h"
#include "settings/Settings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <future>

namespace {

// A server's reply goes to a terminal: control bytes are shown as \xNN so that no reply can
// drive the terminal.
QByteArray Printable(const QByteArray& text)
{
    QByteArray printable;
    printable.reserve(text.size());
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value == 0x7F)
            printable += "\\x" + QByteArray::number(value, 16).rightJustified(2, '0');
        else
            printable += byte;
    }
    return printable;
}

// The colour the envelope would take, by the same rule as the colour itself.
const char* EnvelopeState(const CCheckState& state, bool petFound)
{
    if (petFound)
        return "pet";
    return state.m_nMessages == 0 ? "normal" : "mail";
}

}  // namespace

int RunCheckCommand(const QString& settingsPath, bool json, std::FILE* out, std::FILE* err)
{
    CSettings settings;
    LoadSettingsFile(settings, settingsPath);
    // The keyring answers on a worker thread while the connection is made and the greeting
    // read; PASS waits for it. A check that ends earlier waits for it at the end instead.
    const std::shared_future<CSecretResult> secret =
        std::async(std::launch::async, [account = SecretAccount(settingsPath)] {
            CKeychainSecretStore store;
            return store.Read(account);
        }).share();
    CChannelOptions options;
    options.m_passwordSource = [secret, plainPassword = settings.m_strPassword] {
        return ChoosePassword(secret.get(), plainPassword);
    };

    CCheckState state;
    state.m_crCurrent = settings.m_crNormal;
    const CQueryResult result = QueryServer(settings, state, options);
    if (result.m_outcome != QueryOutcome::StatusRead) {
        std::fprintf(err, "%s\n", Printable(result.m_strMessage).constData());
        return result.m_outcome == QueryOutcome::Failed ? 1 : 2;
    }
    if (json) {
        QJsonObject object;
        object.insert(QStringLiteral("messages"), state.m_nMessages);
        object.insert(QStringLiteral("text"), QString::fromUtf8(state.m_strCountText));
        object.insert(QStringLiteral("state"),
                      QLatin1String(EnvelopeState(state, result.m_bPetFound)));
        std::fprintf(out, "%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    } else {
        std::fprintf(out, "%s\n", state.m_strCountText.constData());
    }
    return 0;
}
