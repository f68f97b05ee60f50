// The mailbox object without a display: its settings, what its checks leave and tell, and its
// save. Checks answered by a stand-in that runs on the session's own thread.
#include "mailbox/Mailbox.h"
#include "core/SecretStore.h"
#include "tests/mailbox/QueryAndWait.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

using namespace TestSupport;

namespace {

// QueryAndWait supplies the done callback and the lambda passes it to StartCheck, whose return
// value goes back to QueryAndWait. The tests can then read a check as one call that gives its
// result.
CQueryResult CheckAndWait(CMailbox& mailbox, bool bWantNewCount, bool bWantNewHeaders)
{
    return QueryAndWait([&](CQueryDone done) {
        return mailbox.StartCheck(bWantNewCount, bWantNewHeaders, done);
    });
}

// Keeps a single secret and ignores the account name, so two mailboxes given the same store share
// it. An empty m_stored reads as NotFound, which is how a test starts with no password kept.
class CMapSecretStore final : public ISecretStore
{
public:
    CSecretResult Read(const std::string&) override
    {
        return m_stored.empty() ? CSecretResult{SecretStatus::NotFound, {}, {}}
                                : CSecretResult{SecretStatus::Found, m_stored, {}};
    }
    SecretWrite Write(const std::string&, const std::string& secret) override
    {
        m_stored = secret;
        return SecretWrite::Stored;
    }
    std::string m_stored;
};

// The colours expected when the settings file names none, as in every test below except
// StartsFromItsFile.
const COLORREF kNormal = MakeColor(220, 220, 255);
const COLORREF kMail = MakeColor(128, 128, 255);
const COLORREF kPet = MakeColor(255, 128, 255);

}  // namespace

class TestMailbox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void StartsFromItsFile();
    void CheckRunsOffTheCallersThreadAndTellsFactsInOrder();
    void AFailedCheckLeavesTheCount();
    void EndsACheckWhenTheProgramEnds();
    void SeenAndSave();
};

void TestMailbox::StartsFromItsFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("work.ini");
    WriteFile(path, "[POP3]\npop3 server=mail.example\nuser name=ann\n[COLOR]\nnormal color R=1\n"
                    "normal color G=2\nnormal color B=3\n");
    CMapSecretStore store;
    store.m_stored = "from the store";
    // The query function is left empty because this test starts no check. The file has no password
    // line, so the password compared below can only come from the store.
    CMailbox mailbox(Std(path), "work", {}, store);
    QCOMPARE(mailbox.Name(), std::string("work"));
    QCOMPARE(mailbox.SettingsPath(), Std(path));
    QCOMPARE(mailbox.m_settings.m_strServer, std::string("mail.example"));
    QCOMPARE(mailbox.m_settings.m_strPassword, std::string("from the store"));
    QCOMPARE(mailbox.PasswordKept(), PasswordStorage::Secure);
    // Before the first check the count text is a placeholder, and both colours start as the normal
    // colour read from the file, here 1, 2, 3.
    QCOMPARE(mailbox.State().m_strCountText, std::string("???"));
    QCOMPARE(mailbox.State().m_crCurrent, MakeColor(1, 2, 3));
    QCOMPARE(mailbox.State().m_crPrevious, MakeColor(1, 2, 3));
}

void TestMailbox::CheckRunsOffTheCallersThreadAndTellsFactsInOrder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("home.ini");
    WriteFile(path, "[OTHER]\npet check=1\n");
    CMapSecretStore store;
    QThread* pSessionThread = nullptr;
    CMailQuery asked;
    bool bStoppable = false;
    QList<COLORREF> seenAtFacts;
    CMailbox* pMailbox = nullptr;
    CMailbox mailbox(
        Std(path), "home",
        [&](const CSettings& settings, std::int32_t nKnown, const CChannelOptions& options,
            const CMailProgress& progress, const CMailQuery& query) {
            pSessionThread = QThread::currentThread();
            asked = query;
            CQueryResult result;
            result.m_outcome = QueryOutcome::StatusRead;
            result.m_bCounted = true;
            // Adding to the known count shows what the mailbox passed in: the test expects 2 in
            // the end, so a first check must pass 0.
            result.m_nMessages = nKnown + 2;
            result.m_strCountText = "2 messages";
            progress.m_onCounted(result.m_nMessages, result.m_strCountText);
            // The state follows the facts while the session still runs.
            QThread::msleep(300);
            // The file's "pet check=1" leads here, which also shows that the mailbox hands its own
            // settings to the session.
            if (settings.m_bPetCheck != 0) {
                result.m_bPetFound = true;
                progress.m_onPetFound();
            }
            QThread::msleep(100);
            // True only if a stop function was supplied and it reports no request, as nothing
            // cancels this check.
            bStoppable = options.m_stopRequested && !options.m_stopRequested();
            return result;
        },
        store);
    pMailbox = &mailbox;
    connect(&mailbox, &CMailbox::StateChanged, this, [&] {
        QCOMPARE(QThread::currentThread(), thread());
        // Records the colour at the moment of each signal. Reading the state only after the check
        // would show the last colour and miss the step before it.
        seenAtFacts << pMailbox->State().m_crCurrent;
    });
    const CQueryResult result = CheckAndWait(mailbox, true, false);
    QVERIFY(pSessionThread && pSessionThread != thread());
    QVERIFY(bStoppable);
    QCOMPARE(result.m_nMessages, 2);
    // Exactly two signals are expected, one for each fact: the count turns the colour to kMail,
    // then the pet turns it to kPet. A further signal at the end of the check would add a third
    // entry and fail here.
    QCOMPARE(seenAtFacts, (QList<COLORREF>{kMail, kPet}));
    QCOMPARE(mailbox.State().m_nMessages, 2);
    // The colour went from kNormal to kMail to kPet, yet the previous one is still kNormal: it is
    // the colour from before the check, not from before the last fact.
    QCOMPARE(mailbox.State().m_crPrevious, kNormal);
    QCOMPARE(mailbox.State().m_crCurrent, kPet);
    // Every check is remembered under its own file, and asks what the caller wants.
    QCOMPARE(asked.m_strSettingsPath, Std(path));
    QVERIFY(asked.m_bRemember);
    QVERIFY(asked.m_bWantNewCount);
    QVERIFY(!asked.m_bWantNewHeaders);
    QVERIFY(!mailbox.Cycle().IsQueryRunning());
}

void TestMailbox::AFailedCheckLeavesTheCount()
{
    QTemporaryDir dir;
    CMapSecretStore store;
    // Captured by reference, so one mailbox can have a good check first and a failing one after
    // the flag is set.
    bool bFail = false;
    CMailbox mailbox(
        Std(dir.filePath("a.ini")), "a",
        [&](const CSettings&, std::int32_t, const CChannelOptions&,
            const CMailProgress& progress, const CMailQuery&) {
            CQueryResult result;
            if (bFail) {
                result.m_outcome = QueryOutcome::NetworkError;
                result.m_strMessage = "broken";
                return result;
            }
            result.m_outcome = QueryOutcome::StatusRead;
            result.m_nMessages = 3;
            result.m_strCountText = "3 messages";
            progress.m_onCounted(3, result.m_strCountText);
            return result;
        },
        store);
    (void)CheckAndWait(mailbox, false, false);
    bFail = true;
    // Created after the good check, so it counts only signals from the failing one, which must
    // send none.
    QSignalSpy changed(&mailbox, &CMailbox::StateChanged);
    QCOMPARE(CheckAndWait(mailbox, false, false).m_outcome, QueryOutcome::NetworkError);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(mailbox.State().m_nMessages, 3);
    QCOMPARE(mailbox.State().m_crCurrent, kMail);
}

void TestMailbox::EndsACheckWhenTheProgramEnds()
{
    // A session that would wait a minute for its server ends soon after the program is told
    // to end: the request reaches the session's thread.
    QTemporaryDir dir;
    CMapSecretStore store;
    CMailbox mailbox(
        Std(dir.filePath("slow.ini")), "slow",
        [](const CSettings&, std::int32_t, const CChannelOptions& options, const CMailProgress&,
           const CMailQuery&) {
            QElapsedTimer clock;
            clock.start();
            // Asks every 10 ms whether to stop. The minute is only an upper bound, so the test
            // still ends if the request never arrives.
            while (clock.elapsed() < 60000 && !options.m_stopRequested())
                QThread::msleep(10);
            CQueryResult result;
            result.m_outcome = QueryOutcome::NetworkError;
            return result;
        },
        store);
    // Set before the check starts, because CheckAndWait holds this function until the check is
    // over. The timer fires 200 ms later from the event loop of the mailbox's thread.
    QTimer::singleShot(200, &mailbox, [&] { mailbox.Cycle().CancelRunning(); });
    QElapsedTimer clock;
    clock.start();
    (void)CheckAndWait(mailbox, false, false);
    // The limit lies far above the 200 ms of the timer and far below the 60000 ms of the loop, so
    // passing means that the stop request ended the session.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

void TestMailbox::SeenAndSave()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("save.ini");
    CMapSecretStore store;
    CMailbox mailbox(
        Std(path), "save",
        [](const CSettings&, std::int32_t, const CChannelOptions&, const CMailProgress& progress,
           const CMailQuery&) {
            // The count of 4 is told through the progress callback alone; the result below carries
            // no number.
            progress.m_onCounted(4, "4 messages");
            CQueryResult result;
            result.m_outcome = QueryOutcome::StatusRead;
            return result;
        },
        store);
    (void)CheckAndWait(mailbox, false, false);
    // Watches from here on, so the one signal expected comes from MarkSeen and not from the check
    // before it.
    QSignalSpy changed(&mailbox, &CMailbox::StateChanged);
    mailbox.MarkSeen();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(mailbox.State().m_nMessages, 0);
    QCOMPARE(mailbox.State().m_strCountText, CountText(0));
    QCOMPARE(mailbox.State().m_crCurrent, kNormal);

    mailbox.m_settings.m_strServer = "pop.example";
    mailbox.m_settings.m_strPassword = "typed";
    QSignalSpy saved(&mailbox, &CMailbox::Saved);
    QCOMPARE(mailbox.Save(), PasswordStorage::Secure);
    QCOMPARE(saved.size(), 1);
    QVERIFY(mailbox.SaveError().empty());
    QVERIFY(ReadFile(path).contains("pop3 server=pop.example"));
    // The typed password must reach the store and stay out of the file; the next line checks the
    // other half.
    QVERIFY(!ReadFile(path).contains("typed"));
    QCOMPARE(store.m_stored, std::string("typed"));

    // A settings "file" that is a folder cannot be written: the save says why.
    QVERIFY(QDir(dir.path()).mkdir("folder.ini"));
    // Save's return value tells where the password went, so the failed write of the file is looked
    // for in SaveError instead.
    CMailbox blocked(Std(dir.filePath("folder.ini")), "folder", {}, store);
    (void)blocked.Save();
    QVERIFY(!blocked.SaveError().empty());
}

QTEST_GUILESS_MAIN(TestMailbox)
#include "test_mailbox.moc"
