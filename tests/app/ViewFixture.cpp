// A frame and its view with a recording stand-in for the outside world.
#include "tests/app/ViewFixture.h"

#include "desktop/Autostart.h"

#include "core/SecretStore.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

namespace {

// Replaces the view's surroundings with scripted answers and a record of the calls made. CWorld
// holds both the answers and the logs; the store here and the lambdas from Query and Services
// point back to it, so it must outlive whatever uses them. CViewFixture sets up the settings file,
// store, mailbox and frame in that order, and RunSheet works a modal sheet from inside its own
// event loop. With m_bRealKeyring set, CKeychainSecretStore takes the place of the recording
// store.
class CRecordingSecretStore final : public ISecretStore
{
public:
    explicit CRecordingSecretStore(CWorld* pWorld) : m_pWorld(pWorld) {}
    CSecretResult Read(const std::string&) override
    {
        // NotFound also stands for a working store: Write succeeds in that state, yet Read still
        // finds nothing afterwards.
        if (m_pWorld->m_storeState != SecretStatus::NotFound)
            return {m_pWorld->m_storeState, {}, "no backend"};
        return {SecretStatus::NotFound, {}, {}};
    }
    SecretWrite Write(const std::string&, const std::string& secret) override
    {
        // Each attempt is logged before its outcome is decided, so refused writes count too. The
        // number of saves so far and the file's content at this moment let a test check the order
        // of storing and saving; a count of 0 means no save had been recorded yet.
        m_pWorld->m_storeWrites.append(
            {m_pWorld->m_saves.size(), m_pWorld->m_strSettingsPath.isEmpty()
                                           ? QByteArray()
                                           : TestSupport::ReadFile(m_pWorld->m_strSettingsPath)});
        // Locked is reported as such, and other states except NotFound become Unavailable. In both
        // cases m_storedSecret keeps its former value.
        if (m_pWorld->m_storeState == SecretStatus::Locked)
            return SecretWrite::Locked;
        if (m_pWorld->m_storeState != SecretStatus::NotFound)
            return SecretWrite::Unavailable;
        m_pWorld->m_storedSecret = QByteArray::fromStdString(secret);
        return SecretWrite::Stored;
    }
    bool Remove(const std::string& account) override
    {
        // Removal succeeds in every store state and leaves m_storedSecret alone; only the account
        // is logged.
        m_pWorld->m_removedAccounts << QByteArray::fromStdString(account);
        return true;
    }

private:
    CWorld* m_pWorld;
};

} // namespace

CQueryFunction CWorld::Query()
{
    // The answers are read when the query runs, not when it is made, so a test can change
    // m_nNextCount and the others between two checks.
    return [this](const CSettings&, std::int32_t, const CChannelOptions&,
                  const CMailProgress& progress, const CMailQuery& query) {
        ++m_nQueries;
        m_queries << query;
        CQueryResult result;
        result.m_outcome = QueryOutcome::StatusRead;
        result.m_bCounted = true;
        result.m_nMessages = m_nNextCount;
        // Asking for headers brings the new count along, while asking for the count alone leaves
        // the headers empty.
        if (query.m_bWantNewCount || query.m_bWantNewHeaders)
            result.m_nNewMessages = m_nNextNew;
        if (query.m_bWantNewHeaders)
            result.m_newHeaders = m_nextHeaders;
        result.m_strCountText = std::to_string(m_nNextCount) + " messages";
        // Progress is reported before the result is returned, so the caller's callback runs inside
        // the query; with m_nNextCount = 3 it gets 3 and "3 messages".
        progress.m_onCounted(result.m_nMessages, result.m_strCountText);
        return result;
    };
}

std::unique_ptr<ISecretStore> CWorld::MakeStore()
{
    if (m_bRealKeyring)
        return std::make_unique<CKeychainSecretStore>();
    return std::make_unique<CRecordingSecretStore>(this);
}

CViewServices CWorld::Services()
{
    CViewServices services;
    // The real entry below $XDG_CONFIG_HOME (a test's own folder), for a stand-in program.
    services.isAutostartEnabled = IsAutostartEnabled;
    services.setAutostart = [this](bool enable, QString* pError) {
        return SetAutostart(enable, QStringLiteral("/opt/pelmora test/pelmora"),
                            m_strAutostartConfig, pError);
    };
    // No delay between the steps, so a check cycle in a test does not wait for the sweep.
    services.sweepStepMs = [] { return 0; };
    services.playSound = [this](const QString& path) { m_sounds << path; };
    services.stopSound = [] {};
    services.launch = [this](const QByteArray& commandLine) {
        m_launched << commandLine;
        return true;
    };
    services.notifyNewMail = [this](const CMailNotice& notice, std::function<void()> onAction) {
        m_notices << notice;
        // The action is kept, not run, so a test can call it later as if the user had answered the
        // notice.
        m_noticeActions << onAction;
    };
    services.showMessage = [this](const QByteArray& text, bool stop, std::function<void()> closed) {
        // Recorded before closed() runs, so a message shown by that callback comes after this one
        // in the list.
        m_messages.append({text, stop});
        // The user closes it at once.
        if (closed)
            closed();
    };
    services.askText = [this](QWidget*, const QString& prompt) {
        m_prompts << prompt;
        return m_nextText;
    };
    services.askYesNo = [this](QWidget*, const QString& question) {
        m_questions << question;
        return m_bNextYes;
    };
    services.chooseFile = [this](QWidget*, const CFileChooser& chooser) {
        m_fileFilters << chooser.m_strFilter;
        m_fileSuffixes << chooser.m_strDefaultSuffix;
        return m_nextFile;
    };
    services.chooseColor = [this](QWidget*, COLORREF initial) {
        m_colorStarts << initial;
        return m_nextColor;
    };
    return services;
}

CViewFixture::CViewFixture(const QByteArray& ini, SecretStatus storeState, bool bRealKeyring)
{
    m_world.m_storeState = storeState;
    m_world.m_bRealKeyring = bRealKeyring;
    m_strPath = m_dir.filePath(QStringLiteral("Pelmora.ini"));
    m_world.m_strSettingsPath = m_strPath;
    // A null array leaves the settings file missing, while an empty but non-null one creates an
    // empty file.
    if (!ini.isNull())
        TestSupport::WriteFile(m_strPath, ini);
    m_pStore = m_world.MakeStore();
    m_pMailbox = std::make_unique<CMailbox>(TestSupport::Std(m_strPath), "Pelmora",
                                            m_world.Query(), *m_pStore);
    // Connected once the mailbox is constructed but before the frame is created, so saves made
    // during OnCreate or OnInitialUpdate are recorded. Each entry copies three values as they
    // stood at that save.
    QObject::connect(m_pMailbox.get(), &CMailbox::Saved, [this] {
        const CSettings& settings = m_pMailbox->m_settings;
        m_world.m_saves.append({settings.m_crNormal, settings.m_nPort, settings.m_bPlaySound});
    });
    m_pFrame = std::make_unique<CMainFrame>(TestSupport::Std(m_strPath), QRect(0, 0, 1024, 768));
    m_pFrame->OnCreate(*m_pMailbox, m_world.Services());
    View().OnInitialUpdate();
}

QLineEdit* Pop3Edit(CSettingSheet& sheet, int nID)
{
    return sheet.m_pop3Page.Edit(nID);
}

QCheckBox* OtherBox(CSettingSheet& sheet, int nID)
{
    // The cast gives nullptr when the control is missing or is not a check box.
    return qobject_cast<QCheckBox*>(sheet.m_otherPage.Control(nID));
}

QLineEdit* OtherEdit(CSettingSheet& sheet, int nID)
{
    return qobject_cast<QLineEdit*>(sheet.m_otherPage.Control(nID));
}

void RunSheet(CPelmoraView& view, const std::function<void(CSettingSheet&)>& act)
{
    // The sheet opens once a check cycle under way is over.
    QTRY_VERIFY_WITH_TIMEOUT(!view.IsCycleRunning(), 60000);
    bool bActed = false;
    // Queued before OnMailSetting because that call runs the sheet modally; the timer then fires
    // inside the sheet's event loop, where act can use the open sheet.
    QTimer::singleShot(0, &view, [&] {
        CSettingSheet* pSheet = view.OpenSheet();
        // With no sheet open, bActed stays false and the check at the end fails the test.
        if (!pSheet)
            return;
        bActed = true;
        act(*pSheet);
        if (pSheet->isVisible())
            pSheet->reject(); // a test that forgot to close it must not hang
    });
    view.OnMailSetting();
    // On failure this returns only from RunSheet; the test function that called it carries on,
    // already marked as failed.
    QVERIFY2(bActed, "the sheet never opened");
}
