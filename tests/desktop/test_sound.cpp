// Tests of the arrival sound player against a real PulseAudio server with a null sink.
#include "desktop/Sound.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include <sys/stat.h>

namespace {

// Plays generated WAV files through CSoundPlayer and checks both sides: the player's own state and
// Finished signal, and the streams the sound server lists through pactl. MakeWave builds a tone in
// memory, Wave stores it once in the temporary folder, and FilesPlayingOnServer reports the paths
// now playing. The player changes state at once while the server follows later, so server checks
// are mostly polled. Every test must leave the server silent, which cleanup() waits for.
void AppendLE(QByteArray& bytes, quint32 nValue, int nSize)
{
    // Lowest byte first: 22050 is 0x5622, so in four bytes it becomes 22 56 00 00.
    for (int i = 0; i < nSize; ++i)
        bytes.append(static_cast<char>((nValue >> (8 * i)) & 0xFF));
}

// A mono 16-bit PCM WAV file holding a quiet tone of the given length.
QByteArray MakeWave(int nMilliseconds)
{
    constexpr quint32 kRate = 22050;
    // 600 ms give 22050 * 600 / 1000 = 13230 frames. The product is formed first in 32 bits, which
    // holds for lengths up to about 194 seconds.
    const quint32 nFrames = kRate * static_cast<quint32>(nMilliseconds) / 1000;
    QByteArray samples;
    // The value goes through qint16 first because converting a negative double straight to an
    // unsigned type is undefined. So -2 becomes FFFE and is stored as FE FF.
    for (quint32 i = 0; i < nFrames; ++i)
        AppendLE(samples, static_cast<quint16>(static_cast<qint16>(2000 * std::sin(i * 0.1))), 2);
    QByteArray wave("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36, plus the samples. For 600 ms that is 36 + 26460 = 26496.
    AppendLE(wave, 36 + static_cast<quint32>(samples.size()), 4);
    wave += "WAVEfmt ";
    AppendLE(wave, 16, 4);
    AppendLE(wave, 1, 2); // PCM
    AppendLE(wave, 1, 2); // channels
    AppendLE(wave, kRate, 4);
    // Bytes per second: 22050 frames of one channel with 2 bytes each, 44100.
    AppendLE(wave, kRate * 2, 4);
    AppendLE(wave, 2, 2);
    AppendLE(wave, 16, 2);
    wave += "data";
    AppendLE(wave, static_cast<quint32>(samples.size()), 4);
    return wave + samples;
}

// The files the sound server is playing now, as their streams name them.
QStringList FilesPlayingOnServer()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    // The placeholder keeps the list from being empty, so a silent pactl cannot pass for a silent
    // server, and it matches no expected path.
    if (!pactl.waitForFinished(10000))
        return {QStringLiteral("<pactl did not answer>")};
    static const QRegularExpression filename(QStringLiteral("media\\.filename = \"([^\"]*)\""));
    QStringList files;
    const QString output = QString::fromUtf8(pactl.readAllStandardOutput());
    for (const QRegularExpressionMatch& match : filename.globalMatch(output))
        files << match.captured(1);
    return files;
}

} // namespace

class TestSound : public QObject
{
    Q_OBJECT

private:
    QString Wave(const QString& name, int nMilliseconds)
    {
        const QString path = m_dir.filePath(name);
        // The length counts only when the file is first made. Tests share files by name, so a name
        // must keep one length: long.wav is 5000 ms and blip.wav 100 ms everywhere.
        if (!QFileInfo::exists(path))
            TestSupport::WriteFile(path, MakeWave(nMilliseconds));
        return path;
    }

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips all the tests of the class.
        if (qEnvironmentVariableIsEmpty("PELMORA_TEST_DESKTOP"))
            QSKIP("needs the private sound server of tests/with-desktop");
        QVERIFY(m_dir.isValid());
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
        QVERIFY(pactl.waitForFinished(10000));
        QCOMPARE(pactl.exitCode(), 0);
    }

    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    // Runs after the test's player is destroyed. A stream still fading out would otherwise show up
    // in the next test's list.
    void cleanup() { QTRY_VERIFY(FilesPlayingOnServer().isEmpty()); }

    void playsToTheEnd()
    {
        CSoundPlayer player;
        QSignalSpy finished(&player, &CSoundPlayer::Finished);
        const QString path = Wave(QStringLiteral("short tone.wav"), 600);
        player.Play(path);
        QVERIFY(player.IsPlaying());
        // The blank in the file name also shows that the path reaches the server whole.
        QTRY_COMPARE(FilesPlayingOnServer(), QStringList{path});
        QVERIFY(finished.wait(10000));
        QVERIFY(!player.IsPlaying());
        QCOMPARE(finished.count(), 1);

        // The player is ready for the next sound.
        player.Play(path);
        QVERIFY(player.IsPlaying());
        player.Stop();
    }

    void playWhilePlayingIsDropped()
    {
        CSoundPlayer player;
        QSignalSpy finished(&player, &CSoundPlayer::Finished);
        // Five seconds outlast both the polling and the 400 ms wait below, so Finished cannot come
        // from the natural end of the sound.
        const QString longPath = Wave(QStringLiteral("long.wav"), 5000);
        player.Play(longPath);
        QTRY_COMPARE(FilesPlayingOnServer(), QStringList{longPath});

        player.Play(Wave(QStringLiteral("blip.wav"), 100));
        QVERIFY(player.IsPlaying());
        QTest::qWait(400); // long enough for a replacing or second stream to show up, or to end
        QCOMPARE(FilesPlayingOnServer(), QStringList{longPath});
        QCOMPARE(finished.count(), 0);
        // Going away ends the sound too (cleanup() sees that the server plays nothing).
    }

    void stopEndsTheSound()
    {
        CSoundPlayer player;
        QSignalSpy finished(&player, &CSoundPlayer::Finished);
        player.Stop(); // nothing plays yet: harmless

        const QString longPath = Wave(QStringLiteral("long.wav"), 5000);
        player.Play(longPath);
        QTRY_COMPARE(FilesPlayingOnServer(), QStringList{longPath});
        player.Stop();
        QVERIFY(!player.IsPlaying());
        // IsPlaying() is false as soon as Stop returns, but the server may list the stream a
        // little longer.
        QTRY_VERIFY(FilesPlayingOnServer().isEmpty());

        // A sound started right after a stop plays, and only its own end is reported.
        player.Play(Wave(QStringLiteral("blip.wav"), 100));
        QVERIFY(player.IsPlaying());
        QVERIFY(finished.wait(10000));
        // Leaves time for a late Finished from the stopped sound, which would raise the count to
        // 2.
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
    }

    void unplayableFilePlaysNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        // The first 12 bytes are RIFF, the size and WAVE, so the header-only row has neither a
        // format nor a data chunk.
        const QByteArray wave = MakeWave(300);
        QTest::newRow("missing") << QStringLiteral("missing.wav") << QByteArray();
        QTest::newRow("text") << QStringLiteral("text.wav") << QByteArray("not a sound\n");
        // An empty array is not a null one: this row writes a file of no bytes, whereas
        // QByteArray() writes no file.
        QTest::newRow("empty") << QStringLiteral("empty.wav") << QByteArray("");
        QTest::newRow("wave header only") << QStringLiteral("header.wav") << wave.left(12);
        QTest::newRow("not RIFF") << QStringLiteral("other.wav")
                                  << QByteArray("RIFX") + wave.mid(4);
        QTest::newRow("folder") << QStringLiteral("folder") << QByteArray();
        // Neither may hold the notifier: a FIFO blocks an open, a device reads without end.
        QTest::newRow("FIFO") << QStringLiteral("fifo.wav") << QByteArray();
        QTest::newRow("device") << QStringLiteral("/dev/zero") << QByteArray();
    }

    void unplayableFilePlaysNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        // A name with a leading slash, such as the device, is used as it stands; the others lie in
        // the test's folder.
        const QString path = name.startsWith(u'/') ? name : m_dir.filePath(name);
        if (name == QLatin1String("folder"))
            QVERIFY(QDir(m_dir.path()).mkpath(name));
        else if (name == QLatin1String("fifo.wav"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (!content.isNull())
            QVERIFY(TestSupport::WriteFile(path, content));

        CSoundPlayer player;
        QSignalSpy finished(&player, &CSoundPlayer::Finished);
        player.Play(path);
        // The refusal must be known when Play returns, and it brings no Finished signal, as no
        // sound had begun.
        QVERIFY(!player.IsPlaying());
        QTest::qWait(200);
        QCOMPARE(finished.count(), 0);
        QVERIFY(FilesPlayingOnServer().isEmpty());

        // A failed play does not block the next one.
        player.Play(Wave(QStringLiteral("blip.wav"), 100));
        QVERIFY(player.IsPlaying());
        player.Stop();
    }
};

QTEST_GUILESS_MAIN(TestSound)
#include "test_sound.moc"
