// Quiet means quiet: the arrival sound follows the notification server's Inhibited property,
// played through the real sound server. On a bus of the test's own (test_desktop_quiet runs
// under dbus-run-session), a stand-in for the notification server offers the property as KDE
// Plasma's does; the desktop's real server (dunst) has none, which means no quiet.
#include "desktop/DesktopQuiet.h"
#include "desktop/Sound.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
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

} // namespace

class TestDesktopQuiet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void SoundFollowsInhibited_data();
    void SoundFollowsInhibited();
    void ServerReplacedIsAskedAgain();
    void RealServerWithoutThePropertyIsNoQuiet();

private:
    // Plays the arrival sound through `player`; true when the sound server got it.
    bool Plays(CSoundPlayer& player);

    QTemporaryDir m_dir;
    QString m_strWave;
};

void TestDesktopQuiet::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("PELMORA_TEST_DESKTOP"))
        QSKIP("needs the sound server of tests/with-desktop");
    QVERIFY(m_dir.isValid());
    m_strWave = m_dir.filePath(QStringLiteral("arrival.wav"));
    QVERIFY(TestSupport::WriteFile(m_strWave, MakeWave(300)));
}

void TestDesktopQuiet::cleanup()
{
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

QTEST_GUILESS_MAIN(TestDesktopQuiet)
#include "test_desktop_quiet.moc"
