// One notifier as a laptop runs it, in a network namespace of its own.
#include "tests/endurance/LaptopRig.h"

#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Painted compares whole pixel values, so both colours must equal what the notifier draws; a
// neighbouring shade does not count.
constexpr QRgb kNormalColour = qRgb(220, 220, 255);
constexpr QRgb kMailColour = qRgb(128, 128, 255);

// How many pixels of the envelope's corner of the screen have this colour.
int Painted(const QImage& screen, QRgb colour)
{
    int painted = 0;
    // The settings put the envelope at 0,0, inside these 100 by 100 pixels. A null image has
    // height 0 and counts 0.
    for (int y = 0; y < std::min(100, screen.height()); ++y) {
        for (int x = 0; x < std::min(100, screen.width()); ++x)
            painted += screen.pixel(x, y) == colour ? 1 : 0;
    }
    return painted;
}

// The envelope's face shows about 400 pixels of its colour (the rest are its shades and lines);
// the face takes the new colour at the end of the arrival's sweep (2.7 s after the count).
constexpr int kFacePixels = 300;

// A failed start, a crash, a non-zero exit code and more than 10 seconds all give false.
bool RunQuietly(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

// Also cleans up after a Start that stopped half way. The notifier goes first, while its server,
// bus and display still run; the namespace goes last, because DropPackets enters it through the
// pid of m_namespace.
CLaptopRig::~CLaptopRig()
{
    if (m_notifier.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_notifier.processId()), SIGTERM);
        if (!m_notifier.waitForFinished(20000))
            m_notifier.kill();
    }
    // Stopped processes of the server's would keep it from ending.
    for (qint64 pid : m_server.Children("imap"))
        ::kill(pid_t(pid), SIGCONT);
    if (m_bDropping)
        (void)DropPackets(false);
    m_server.Stop();
    m_bus.Stop();
    m_display.Stop();
    if (m_namespace.state() != QProcess::NotRunning) {
        // This process is a long sleep and would not end by itself.
        m_namespace.kill();
        m_namespace.waitForFinished(5000);
    }
}

// Tries the same blackhole qdisc that DropPackets adds, in a throwaway namespace that vanishes
// with its shell, so the machine's own loopback is untouched. `why` is set when the answer is
// false.
bool CLaptopRig::Possible(QString& why)
{
    if (::geteuid() != 0) {
        why = QStringLiteral("needs root for network namespaces and tc");
        return false;
    }
    if (!RunQuietly(
            QStringLiteral("unshare"),
            {"-n", "sh", "-c", "ip link set lo up && tc qdisc add dev lo root blackhole"})) {
        why = QStringLiteral("cannot make a network namespace and drop packets in it");
        return false;
    }
    return true;
}

// The order follows what each part needs: the server the namespace's pid, the settings the
// server's port, the notifier the display and the bus address. The first failure returns false and
// leaves what already runs to the destructor.
bool CLaptopRig::Start(QString& error, int renewMs)
{
    // A killed server's socket forgets its peer after one resent FIN, as the issue of a real
    // crash would; lo is up and nothing else is there.
    m_namespace.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The word up is printed once the loopback and the sysctl are set, and the wait below reads
    // it. The exec keeps the shell's pid, which then holds the namespace.
    m_namespace.start(QStringLiteral("unshare"),
                      {"-n", "sh", "-c",
                       "ip link set lo up && sysctl -qw net.ipv4.tcp_orphan_retries=1 && echo up "
                       "&& exec sleep 100000"});
    if (!m_namespace.waitForStarted(10000) || !m_namespace.waitForReadyRead(10000) ||
        !m_namespace.readLine().startsWith("up")) {
        error = QStringLiteral("no network namespace");
        return false;
    }
    m_server.RunInNetworkOf(m_namespace.processId());
    if (!m_server.Start(error))
        return false;
    if (!m_server.AddUser("alice", "secret")) {
        error = QStringLiteral("no mailbox");
        return false;
    }
    if (!m_bus.Start(error) ||
        !m_bus.StartServices({"--logind", "--network-manager", "70"}, error) ||
        !m_display.Start(error, {"-screen", "0", "400x300x24"}))
        return false;

    const QString settings = m_dir.filePath(QStringLiteral("Pelmora.ini"));
    if (!WriteFile(settings, "[POSITION]\nX=0\nY=0\n[POP3]\nprotocol=imap\n"
                             "pop3 server=127.0.0.1\nport number=" +
                                 QByteArray::number(m_server.ImapPort()) +
                                 "\nuser name=alice\npassword=secret\nupdate=999\n")) {
        error = QStringLiteral("cannot write the settings");
        return false;
    }
    QProcessEnvironment environment = m_display.Environment();
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.Address());
    // With 0 the variable is not set here and the program keeps its own renewal time.
    if (renewMs > 0)
        environment.insert(QStringLiteral("PELMORA_TEST_IDLE_RENEW_MS"), QString::number(renewMs));
    m_notifier.setProcessEnvironment(environment);
    m_notifier.setProcessChannelMode(QProcess::ForwardedChannels);
    // nsenter replaces itself with the notifier, so this pid is the notifier's own; the
    // destructor's SIGTERM and the search in ShowsMessageBox depend on that.
    m_notifier.start(QStringLiteral("nsenter"),
                     {QStringLiteral("--net=/proc/%1/ns/net").arg(m_namespace.processId()),
                      QStringLiteral(PELMORA_BINARY), "--config", settings});
    if (!m_notifier.waitForStarted(10000)) {
        error = QStringLiteral("the notifier did not start");
        return false;
    }
    // Up once Dovecot runs an imap process for the push connection and the envelope is drawn.
    const bool bUp = WaitFor(
        [&] {
            if (m_server.Children("imap").isEmpty())
                return false;
            return Painted(m_display.Grab(), kNormalColour) > kFacePixels;
        },
        30000);
    // The mailbox is new and empty, so an envelope in the mail colour is a failure too.
    if (!bUp || MailShown()) {
        const QImage screen = m_display.Grab();
        error = QStringLiteral("the notifier did not come up with its push connection (%1 imap "
                               "processes, the screen %2x%3)\n")
                    .arg(m_server.Children("imap").size())
                    .arg(screen.width())
                    .arg(screen.height()) +
                QString::fromUtf8(m_server.Log().right(2000));
        return false;
    }
    // The first check's own connection ends; the push connection's stays.
    QThread::msleep(1000);
    return true;
}

// The flag is set before tc runs, so the destructor tries to remove the qdisc even if this call
// failed. Notifier and server share this loopback: both directions go quiet at once, and no FIN or
// reset gets through to close a socket.
bool CLaptopRig::DropPackets(bool bDrop)
{
    m_bDropping = bDrop;
    return RunQuietly(QStringLiteral("nsenter"),
                      {QStringLiteral("--net=/proc/%1/ns/net").arg(m_namespace.processId()), "tc",
                       "qdisc", bDrop ? "add" : "del", "dev", "lo", "root", "blackhole"});
}

// Needs a successful Start, which creates the mailbox of alice.
bool CLaptopRig::Deliver()
{
    return m_server.AddMessage("alice", ReadFile(DataPath(QStringLiteral("pop3/plain.eml"))));
}

bool CLaptopRig::MailShown() const
{
    return Painted(m_display.Grab(), kMailColour) > kFacePixels;
}

// If the envelope already shows mail, the result is close to 0, so a delivery can be timed only
// from the normal colour.
qint64 CLaptopRig::WaitForMail(int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    return WaitFor([this] { return MailShown(); }, timeoutMs) ? clock.elapsed() : -1;
}

// Lists the visible windows of the notifier's pid, then asks for the size of each until one has
// none of the known sizes.
bool CLaptopRig::ShowsMessageBox() const
{
    const QByteArray windows = m_display.Run(
        QStringLiteral("xdotool"),
        {"search", "--onlyvisible", "--pid", QString::number(m_notifier.processId())}, true);
    for (const QByteArray& window : windows.trimmed().split('\n')) {
        // An empty listing still splits into one empty entry.
        if (window.isEmpty())
            continue;
        const QByteArray geometry = m_display.Run(
            QStringLiteral("xdotool"), {"getwindowgeometry", QString::fromLatin1(window)}, true);
        if (!geometry.contains("Geometry: 100x100") && !geometry.contains("Geometry: 96x96") &&
            !geometry.contains("x17"))
            return true;
    }
    return false;
}
