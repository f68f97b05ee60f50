// The real notifier on a laptop's bad days, each made for real in a network namespace of its
// own: packets that stop getting through while the server forgets the connection, a server
// that stops answering while TCP stays up, a suspend and resume, a restart of the server, the
// network gone and back. After each, mail delivered meanwhile must reach the envelope.
#include "tests/endurance/LaptopRig.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {

// The envelope takes the mail colour at the end of the arrival's sweep, this long after the
// check counted the mail.
constexpr qint64 kSweepMs = 2700;
// The 5 s to a current envelope; a sanitized notifier gets three times as long.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kCurrentMs = 3 * 5000;
#else
constexpr qint64 kCurrentMs = 5000;
#endif

} // namespace

class TestLaptopEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void ZombieConnection();
    void ServerStopsAnswering();
    void ResumeFromSuspend();
    void ServerRestart();
    void NetworkBack();

private:
    // Dovecot forgets every connection while no packet passes (its resets are lost), and the
    // mail comes to the new one.
    static bool RestartServerUnseen(CLaptopRig& rig, QString& error);
};

void TestLaptopEndToEnd::init()
{
    if (!qEnvironmentVariableIsSet("PELMORA_TEST_DESKTOP"))
        QSKIP("needs the desktop of tests/with-desktop");
    QString why;
    if (!CLaptopRig::Possible(why))
        QSKIP(qPrintable(why));
}

bool TestLaptopEndToEnd::RestartServerUnseen(CLaptopRig& rig, QString& error)
{
    rig.m_server.Kill();
    // Its side of the connection gives up the unanswered FIN (one resend) and is gone.
    QThread::msleep(3000);
    return rig.m_server.Start(error) && rig.Deliver();
}

// Once: the mail waited for the 28-minute renewal.
void TestLaptopEndToEnd::ZombieConnection()
{
    CLaptopRig rig;
    QString error;
    QVERIFY2(rig.Start(error), qPrintable(error));
    QVERIFY(rig.DropPackets(true));
    QVERIFY2(RestartServerUnseen(rig, error), qPrintable(error));
    QVERIFY(rig.DropPackets(false));
    // The kernel's keepalive finds the connection dead: 60 s of silence, probes 10 s apart.
    const qint64 shownMs = rig.WaitForMail(150000);
    qInfo("zombie connection: mail shown %lld ms after the packets passed", shownMs);
    QVERIFY2(shownMs >= 0 && shownMs < 120000, "the mail was not shown within 2 minutes");
    QVERIFY(!rig.ShowsMessageBox());
}

// Once: a DONE without its answer was waited for a minute, after the 28-minute renewal.
void TestLaptopEndToEnd::ServerStopsAnswering()
{
    CLaptopRig rig;
    QString error;
    const int renewMs = 5000;
    QVERIFY2(rig.Start(error, renewMs), qPrintable(error));
    const QList<qint64> imap = rig.m_server.Children("imap");
    QCOMPARE(imap.size(), 1);
    QVERIFY(::kill(pid_t(imap[0]), SIGSTOP) == 0);
    QVERIFY(rig.Deliver());
    // The renewal's DONE goes unanswered for 30 s: a new connection, and a check with it.
    const qint64 shownMs = rig.WaitForMail(renewMs + 30000 + 30000);
    ::kill(pid_t(imap[0]), SIGCONT);
    qInfo("server stops answering: mail shown %lld ms after delivery", shownMs);
    QVERIFY2(shownMs >= 0, "the mail was not shown after the renewal");
    QVERIFY(!rig.ShowsMessageBox());
}

// Once: nothing was done at a resume; the dead connection waited for the renewal.
void TestLaptopEndToEnd::ResumeFromSuspend()
{
    CLaptopRig rig;
    QString error;
    QVERIFY2(rig.Start(error), qPrintable(error));
    QVERIFY(rig.m_bus.Say("sleep"));
    QVERIFY(rig.DropPackets(true));
    QVERIFY2(RestartServerUnseen(rig, error), qPrintable(error));
    QVERIFY(rig.DropPackets(false));
    // The same signal from anyone but logind is not a resume.
    QVERIFY(rig.m_bus.Forge());
    QCOMPARE(rig.WaitForMail(5000), qint64(-1));
    QVERIFY(rig.m_bus.Say("wake"));
    const qint64 shownMs = rig.WaitForMail(30000);
    qInfo("resume: mail shown %lld ms after the signal", shownMs);
    QVERIFY2(shownMs >= 0 && shownMs < kCurrentMs + kSweepMs, qPrintable(QString::number(shownMs)));
    QVERIFY(!rig.ShowsMessageBox());
}

void TestLaptopEndToEnd::ServerRestart()
{
    CLaptopRig rig;
    QString error;
    QVERIFY2(rig.Start(error), qPrintable(error));
    // A clean restart: the server says BYE on the way down, and mail comes meanwhile.
    rig.m_server.StopEverything();
    QVERIFY(rig.Deliver());
    QVERIFY2(rig.m_server.Start(error), qPrintable(error));
    const qint64 shownMs = rig.WaitForMail(30000);
    qInfo("server restart: mail shown %lld ms after it listened again", shownMs);
    QVERIFY2(shownMs >= 0 && shownMs < kCurrentMs + kSweepMs,
             qPrintable(QString::number(shownMs) + '\n' + rig.m_server.Log().right(3000)));
    QVERIFY(!rig.ShowsMessageBox());
}

// Once: nothing was done when the network came back, and a check meanwhile showed a box.
void TestLaptopEndToEnd::NetworkBack()
{
    CLaptopRig rig;
    QString error;
    QVERIFY2(rig.Start(error), qPrintable(error));
    QVERIFY(rig.m_bus.Say("state 20"));
    QVERIFY(rig.DropPackets(true));
    QVERIFY2(RestartServerUnseen(rig, error), qPrintable(error));
    QVERIFY(rig.DropPackets(false));
    QVERIFY(rig.m_bus.Say("state 70"));
    const qint64 shownMs = rig.WaitForMail(30000);
    qInfo("network back: mail shown %lld ms after it was said", shownMs);
    QVERIFY2(shownMs >= 0 && shownMs < kCurrentMs + kSweepMs, qPrintable(QString::number(shownMs)));
    QVERIFY(!rig.ShowsMessageBox());
}

QTEST_GUILESS_MAIN(TestLaptopEndToEnd)
#include "test_laptop_e2e.moc"
