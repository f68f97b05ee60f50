// Soak of the notifier's whole cycle in one process, as it runs all day: the view's check
// against a real Dovecot, the sweep (its pauses cut to nothing), the count popup shown and
// hidden, and a read of the real keyring; memory and descriptors must stay where they were.
#include "app/MainFrame.h"
#include "app/PelmoraView.h"
#include "core/SecretStore.h"
#include "settings/Settings.h"
#include "tests/app/RunCheck.h"
#include "tests/app/ViewFixture.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace TestSupport;

namespace {

constexpr int kCycles = 300;
constexpr int kSettledCycle = 30;
constexpr int kMessages = 20;
constexpr qint64 kMaxGrowthBytes = 2 * 1024 * 1024;

qint64 ResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

qsizetype OpenDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
        .size();
}

QByteArray Message(int number)
{
    QByteArray message = "From: soak@example.org\r\nTo: soak@example.org\r\nSubject: cycle " +
                         QByteArray::number(number) + "\r\n";
    if (number == kMessages)
        message += "MIME-Version: 1.0\r\nContent-Type: application/x-postpet\r\n";
    return message + "\r\nA small message for the soak.\r\n";
}

}  // namespace

class TestSoakCycle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void WholeCyclesLeaveNothingBehind();
};

void TestSoakCycle::WholeCyclesLeaveNothingBehind()
{
    if (!qEnvironmentVariableIsSet("PELMORA_TEST_DESKTOP"))
        QSKIP("needs the desktop of tests/with-desktop (its display and keyring)");
    CDovecotServer server;
    QString error;
    QVERIFY2(server.Start(error), qPrintable(error));
    QVERIFY(server.AddUser("soak", "secret"));
    for (int i = 1; i <= kMessages; ++i)
        QVERIFY(server.AddMessage("soak", Message(i)));

    // The account as the notifier keeps it: the password in the keyring, not in the file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Pelmora.ini"));
    {
        CSettings settings;
        settings.m_strServer = "localhost";
        settings.m_nPort = server.Port();
        settings.m_strUserName = "soak";
        settings.m_strPassword = "secret";
        CKeychainSecretStore store;
        QCOMPARE(SaveSettings(settings, Std(path), store), PasswordStorage::Secure);
    }

    // The recording world of the view tests, with the real mail check and the real keyring.
    CWorld world;
    CKeychainSecretStore store;
    CMailbox mailbox(Std(path), "Pelmora", QueryServer, store);
    CMainFrame frame(Std(path), QRect(0, 0, 1024, 768));
    frame.OnCreate(mailbox, world.Services());
    CPelmoraView& view = *frame.View();
    QCOMPARE(view.Mailbox().m_settings.m_strPassword, std::string("secret"));
    frame.show();
    view.OnInitialUpdate();
    const std::string account = SecretAccount(Std(path));

    qsizetype descriptorsSettled = 0;
    qint64 residentSettled = 0;
    QElapsedTimer clock;
    clock.start();
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        // The PostPet scan on every other check: the envelope turns from the mail colour to the
        // PostPet colour and back, so every sweep has a band to draw.
        view.Mailbox().m_settings.m_bPetCheck = cycle % 2;
        RunCheck(view);
        QVERIFY2(world.m_messages.isEmpty(),
                 qPrintable(QStringLiteral("cycle %1: %2\n%3")
                                .arg(cycle)
                                .arg(QString::fromUtf8(world.m_messages.value(0).first),
                                     QString::fromUtf8(server.Log().right(2000)))));
        QCOMPARE(view.Mailbox().State().m_nMessages, kMessages);
        const CSettings& settings = mailbox.m_settings;
        QCOMPARE(mailbox.State().m_crCurrent, cycle % 2 ? settings.m_crPet : settings.m_crMail);
        QVERIFY(view.CountPopup().isVisible());
        QVERIFY(view.IsTimerActive(CPelmoraView::IDT_POPUP));
        view.OnTimer(CPelmoraView::IDT_POPUP);
        QVERIFY(!view.CountPopup().isVisible());
        const CSecretResult secret = store.Read(account);
        QCOMPARE(secret.m_status, SecretStatus::Found);
        QCOMPARE(secret.m_secret, std::string("secret"));
        QCoreApplication::processEvents();
        // Warm-up: what a process opens once (the resolver's files, the keyring's connection,
        // the display's buffers) is open by now.
        if (cycle == kSettledCycle) {
            descriptorsSettled = OpenDescriptors();
            residentSettled = ResidentBytes();
        }
    }
    const qint64 elapsedMs = clock.elapsed();
    const qint64 residentEnd = ResidentBytes();
    qInfo("%d whole cycles in %lld ms (%.1f ms each); resident memory after cycle %d: %.2f MiB, "
          "after cycle %d: %.2f MiB; %lld descriptors open",
          kCycles, elapsedMs, double(elapsedMs) / kCycles, kSettledCycle,
          residentSettled / 1048576.0, kCycles, residentEnd / 1048576.0,
          qint64(OpenDescriptors()));
    QCOMPARE(OpenDescriptors(), descriptorsSettled);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine: its resident size says nothing here.
    Q_UNUSED(kMaxGrowthBytes)
#else
    QVERIFY2(residentEnd - residentSettled <= kMaxGrowthBytes,
             qPrintable(QStringLiteral("grew by %1 bytes").arg(residentEnd - residentSettled)));
#endif
    server.Stop();
}

QTEST_MAIN(TestSoakCycle)
#include "test_soak_cycle.moc"
