// Quiet means quiet: the arrival sound follows the notification server's Inhibited property,
// played through the real sound server. On a bus of the test's own (test_desktop_quiet runs
// under dbus-run-session), a stand-in for the notification server offers the property as KDE
// Plasma's does; the desktop's real server (dunst) has none, which means no quiet. On the same
// bus GNOME's "Do Not Disturb" switch is the real one: the dconf service, run by the test with a
// configuration folder of its own, and `gsettings` turning show-banners off and on.
#include "desktop/DesktopQuiet.h"
#include "desktop/Sound.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A notification server as far as the property goes: Inhibited, read with Properties.Get and
// announced with PropertiesChanged, as KDE Plasma's server does.
class CFakeServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
    Q_PROPERTY(bool Inhibited READ Inhibited)

public:
    explicit CFakeServer(QDBusConnection bus) : m_bus(std::move(bus)) {}
    ~CFakeServer() override { Stop(); }

    bool Start(bool bInhibited)
    {
        m_bInhibited = bInhibited;
        return m_bus.registerObject(QString::fromLatin1(CDesktopQuiet::kPath), this,
                                    QDBusConnection::ExportAllProperties) &&
               m_bus.registerService(QString::fromLatin1(CDesktopQuiet::kService));
    }
    void Stop()
    {
        m_bus.unregisterService(QString::fromLatin1(CDesktopQuiet::kService));
        m_bus.unregisterObject(QString::fromLatin1(CDesktopQuiet::kPath));
    }
    [[nodiscard]] bool Inhibited() const { return m_bInhibited; }
    void SetInhibited(bool bInhibited)
    {
        m_bInhibited = bInhibited;
        QDBusMessage changed = QDBusMessage::createSignal(
            QString::fromLatin1(CDesktopQuiet::kPath),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        changed << QString::fromLatin1(CDesktopQuiet::kInterface)
                << QVariantMap{{QStringLiteral("Inhibited"), bInhibited}} << QStringList{};
        m_bus.send(changed);
    }

private:
    QDBusConnection m_bus;
    bool m_bInhibited = false;
};

void AppendLE(QByteArray& bytes, quint32 nValue, int nSize)
{
    for (int i = 0; i < nSize; ++i)
        bytes.append(static_cast<char>((nValue >> (8 * i)) & 0xFF));
}

// A silent mono 16-bit PCM WAV file of the given length.
QByteArray MakeWave(int nMilliseconds)
{
    constexpr quint32 kRate = 22050;
    const QByteArray samples(int(kRate * 2 * quint32(nMilliseconds) / 1000), '\0');
    QByteArray wave("RIFF");
    AppendLE(wave, 36 + quint32(samples.size()), 4);
    wave += "WAVEfmt ";
    AppendLE(wave, 16, 4);
    AppendLE(wave, 1, 2);
    AppendLE(wave, 1, 2);
    AppendLE(wave, kRate, 4);
    AppendLE(wave, kRate * 2, 4);
    AppendLE(wave, 2, 2);
    AppendLE(wave, 16, 2);
    wave += "data";
    AppendLE(wave, quint32(samples.size()), 4);
    return wave + samples;
}

// The files the sound server is playing now, as their streams name them.
QStringList FilesPlayingOnServer()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!pactl.waitForFinished(10000))
        return {QStringLiteral("<pactl did not answer>")};
    static const QRegularExpression filename(QStringLiteral("media\\.filename = \"([^\"]*)\""));
    QStringList files;
    const QString output = QString::fromUtf8(pactl.readAllStandardOutput());
    for (const QRegularExpressionMatch& match : filename.globalMatch(output))
        files << match.captured(1);
    return files;
}

bool OnPrivateBus()
{
    return qEnvironmentVariableIsSet("PELMORA_PRIVATE_BUS");
}

// Turns GNOME's banners on or off as its "Do Not Disturb" switch does, from another program;
// true once the dconf service wrote it.
bool SetShowBanners(bool bShow)
{
    QProcess gsettings;
    gsettings.setProcessChannelMode(QProcess::ForwardedChannels);
    gsettings.start(QStringLiteral("gsettings"),
                    {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.notifications"),
                     QStringLiteral("show-banners"),
                     bShow ? QStringLiteral("true") : QStringLiteral("false")});
    return gsettings.waitForFinished(10000) && gsettings.exitStatus() == QProcess::NormalExit &&
           gsettings.exitCode() == 0;
}

} // namespace

class TestDesktopQuiet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void SoundFollowsInhibited_data();
    void SoundFollowsInhibited();
    void ServerReplacedIsAskedAgain();
    void RealServerWithoutThePropertyIsNoQuiet();
    void SoundFollowsGnomeDoNotDisturb_data();
    void SoundFollowsGnomeDoNotDisturb();

private:
    // Plays the arrival sound through `player`; true when the sound server got it.
    bool Plays(CSoundPlayer& player);

    QTemporaryDir m_dir;
    QString m_strWave;
    // GNOME's settings store on the private bus, ended by the test.
    QProcess m_dconf;
};

void TestDesktopQuiet::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("PELMORA_TEST_DESKTOP"))
        QSKIP("needs the sound server of tests/with-desktop");
    QVERIFY(m_dir.isValid());
    m_strWave = m_dir.filePath(QStringLiteral("arrival.wav"));
    QVERIFY(TestSupport::WriteFile(m_strWave, MakeWave(300)));
    // Only the GNOME rows name a desktop.
    qunsetenv("XDG_CURRENT_DESKTOP");
    if (!OnPrivateBus())
        return;
    // The settings of the test's own, for this process and the dconf service and gsettings it
    // starts; set before anything opens GIO. Nothing can be started on the private bus, so the
    // test runs the service itself.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    qputenv("GSETTINGS_BACKEND", "dconf");
    m_dconf.setProcessChannelMode(QProcess::ForwardedChannels);
    m_dconf.start(QStringLiteral("/usr/libexec/dconf-service"), {});
    QVERIFY2(m_dconf.waitForStarted(10000), qPrintable(m_dconf.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                 QStringLiteral("ca.desrt.dconf")),
                             10000);
}

void TestDesktopQuiet::cleanupTestCase()
{
    if (m_dconf.state() == QProcess::NotRunning)
        return;
    m_dconf.terminate();
    if (!m_dconf.waitForFinished(10000))
        m_dconf.kill();
}

void TestDesktopQuiet::cleanup()
{
    qunsetenv("XDG_CURRENT_DESKTOP");
    QTRY_VERIFY_WITH_TIMEOUT(!FilesPlayingOnServer().contains(m_strWave), 10000);
}

bool TestDesktopQuiet::Plays(CSoundPlayer& player)
{
    player.Play(m_strWave);
    if (!player.IsPlaying()) {
        QTest::qWait(300); // long enough for a stream to show up on the server
        return FilesPlayingOnServer().contains(m_strWave);
    }
    bool bHeard = false;
    for (int i = 0; i < 100 && !bHeard; ++i) {
        bHeard = FilesPlayingOnServer().contains(m_strWave);
        if (!bHeard)
            QTest::qWait(20);
    }
    player.Stop();
    return bHeard;
}

void TestDesktopQuiet::SoundFollowsInhibited_data()
{
    QTest::addColumn<bool>("server");      // the stand-in runs
    QTest::addColumn<bool>("inhibited");   // its Inhibited at start
    QTest::addColumn<QList<bool>>("changes"); // then set to each of these in turn
    QTest::newRow("inhibited") << true << true << QList<bool>{};
    QTest::newRow("not inhibited") << true << false << QList<bool>{};
    QTest::newRow("inhibited, then not") << true << true << QList<bool>{false};
    QTest::newRow("not, then inhibited, then not")
        << true << false << QList<bool>{true, false};
    QTest::newRow("no notification server") << false << false << QList<bool>{};
}

// Each state of the property: no sound while inhibited, the sound otherwise; a change made
// while the notifier runs is followed at once, with no new read.
void TestDesktopQuiet::SoundFollowsInhibited()
{
    if (!OnPrivateBus())
        QSKIP("runs on a bus of its own (test_desktop_quiet)");
    QFETCH(bool, server);
    QFETCH(bool, inhibited);
    QFETCH(QList<bool>, changes);
    QDBusConnection serverBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
    QVERIFY(serverBus.isConnected());
    std::unique_ptr<CFakeServer> pServer;
    if (server) {
        pServer = std::make_unique<CFakeServer>(serverBus);
        QVERIFY(pServer->Start(inhibited));
    }

    CSoundPlayer player;
    auto* pQuiet = new CDesktopQuiet(QDBusConnection::sessionBus(), &player);
    player.FollowQuiet(pQuiet);
    QSignalSpy changed(pQuiet, &CDesktopQuiet::Changed);
    QVERIFY(changed.wait(10000)); // the first read
    QCOMPARE(pQuiet->IsQuiet(), server && inhibited);
    QCOMPARE(Plays(player), !(server && inhibited));
    for (const bool bInhibited : changes) {
        pServer->SetInhibited(bInhibited);
        QTRY_COMPARE_WITH_TIMEOUT(pQuiet->IsQuiet(), bInhibited, 10000);
        QCOMPARE(Plays(player), !bInhibited);
    }
    pServer.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
}

// Another program takes over the server's name: its state counts, read as it arrives.
void TestDesktopQuiet::ServerReplacedIsAskedAgain()
{
    if (!OnPrivateBus())
        QSKIP("runs on a bus of its own (test_desktop_quiet)");
    CDesktopQuiet quiet;
    QSignalSpy changed(&quiet, &CDesktopQuiet::Changed);
    QVERIFY(changed.wait(10000));
    QVERIFY(!quiet.IsQuiet());
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("first"));
        CFakeServer server(bus);
        QVERIFY(server.Start(true));
        QTRY_VERIFY_WITH_TIMEOUT(quiet.IsQuiet(), 10000);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("first"));
    // Gone: no one asks for quiet any more.
    QTRY_VERIFY_WITH_TIMEOUT(!quiet.IsQuiet(), 10000);
}

// The test desktop's own server (dunst) has no Inhibited property: the sound plays.
void TestDesktopQuiet::RealServerWithoutThePropertyIsNoQuiet()
{
    if (OnPrivateBus())
        QSKIP("needs the notification server of tests/with-desktop");
    QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QString::fromLatin1(CDesktopQuiet::kService)));
    CSoundPlayer player;
    auto* pQuiet = new CDesktopQuiet(QDBusConnection::sessionBus(), &player);
    player.FollowQuiet(pQuiet);
    QSignalSpy changed(pQuiet, &CDesktopQuiet::Changed);
    QVERIFY(changed.wait(10000));
    QVERIFY(!pQuiet->IsQuiet());
    QVERIFY(Plays(player));
}

void TestDesktopQuiet::SoundFollowsGnomeDoNotDisturb_data()
{
    QTest::addColumn<QByteArray>("desktop");  // XDG_CURRENT_DESKTOP
    QTest::addColumn<bool>("gnome");          // GNOME's switch counts there
    QTest::addColumn<bool>("inhibited");      // a notification server says Inhibited as well
    QTest::addColumn<bool>("shown");          // show-banners at start
    QTest::addColumn<QList<bool>>("changes"); // then set to each of these in turn
    QTest::newRow("GNOME, do not disturb")
        << QByteArray("GNOME") << true << false << false << QList<bool>{};
    QTest::newRow("GNOME among others, do not disturb, then not")
        << QByteArray("ubuntu:GNOME") << true << false << false << QList<bool>{true};
    QTest::newRow("gnome in small letters, not, then do not disturb, then not")
        << QByteArray("gnome") << true << false << true << QList<bool>{false, true};
    QTest::newRow("GNOME, do not disturb, then not, server inhibited throughout")
        << QByteArray("GNOME") << true << true << false << QList<bool>{true};
    QTest::newRow("KDE: show-banners is not read")
        << QByteArray("KDE") << false << false << false << QList<bool>{};
    QTest::newRow("no desktop named: show-banners is not read")
        << QByteArray() << false << false << false << QList<bool>{};
}

// GNOME's "Do Not Disturb" (show-banners false) silences the sound like Inhibited, on GNOME
// only; a switch turned while the notifier runs is followed through the change signal.
void TestDesktopQuiet::SoundFollowsGnomeDoNotDisturb()
{
    if (!OnPrivateBus())
        QSKIP("runs on a bus of its own with a dconf service of its own "
              "(test_desktop_quiet_private_bus)");
    QFETCH(QByteArray, desktop);
    QFETCH(bool, gnome);
    QFETCH(bool, inhibited);
    QFETCH(bool, shown);
    QFETCH(QList<bool>, changes);
    QVERIFY(SetShowBanners(shown));
    if (!desktop.isEmpty())
        qputenv("XDG_CURRENT_DESKTOP", desktop);
    QDBusConnection serverBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
    QVERIFY(serverBus.isConnected());
    std::unique_ptr<CFakeServer> pServer;
    if (inhibited) {
        pServer = std::make_unique<CFakeServer>(serverBus);
        QVERIFY(pServer->Start(true));
    }

    CSoundPlayer player;
    auto* pQuiet = new CDesktopQuiet(QDBusConnection::sessionBus(), &player);
    player.FollowQuiet(pQuiet);
    QSignalSpy changed(pQuiet, &CDesktopQuiet::Changed);
    QVERIFY(changed.wait(10000)); // the server's answer
    const bool bQuiet = inhibited || (gnome && !shown);
    QCOMPARE(pQuiet->IsQuiet(), bQuiet);
    QCOMPARE(Plays(player), !bQuiet);
    for (const bool bShown : changes) {
        changed.clear();
        QVERIFY(SetShowBanners(bShown));
        const bool bQuietNow = inhibited || !bShown;
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty() && changed.last().at(0).toBool() == bQuietNow,
                                 10000);
        QCOMPARE(pQuiet->IsQuiet(), bQuietNow);
        QCOMPARE(Plays(player), !bQuietNow);
    }
    pServer.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
}

QTEST_GUILESS_MAIN(TestDesktopQuiet)
#include "test_desktop_quiet.moc"
