// The notifier on a screen the desktop scales by 2: the real binary on a private X display
// (Xft.dpi as GNOME and KDE set it, or Qt's own scale variables), checking a real Dovecot,
// looked at through screenshots. Every window follows the scale; the stored place stays in
// window pixels.
#include "graphics/Envelope.h"
#include "graphics/Shade.h"
#include "tests/graphics/EnvelopeFixture.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace TestSupport;

namespace {

constexpr int kScale = 2;
const QPoint kStored(150, 100);

// The first place where the screen differs from the envelope drawn in `color` with the frame's
// corner at `frame` (in window pixels), each window pixel a kScale x kScale block of device
// pixels; the desktop's colour must show wherever the picture is cut away.
QString CompareScaledEnvelope(const QImage& screen, QPoint frame, COLORREF color, QRgb desktop)
{
    CEnvelopeFixture fixture;
    if (!fixture.Load())
        return fixture.Error();
    for (int y = -kViewOffset; y < kViewSize + kViewOffset; ++y) {
        for (int x = -kViewOffset; x < kViewSize + kViewOffset; ++x) {
            const char code = fixture.CodeAt(x, y);
            const COLORREF pixel = code == 'a'   ? ShadeColor(color, kShadeLight)
                                   : code == 'b' ? ShadeColor(color, kShadeDark)
                                                 : color;
            const QRgb expected =
                code == '.' ? desktop : qRgb(RedOf(pixel), GreenOf(pixel), BlueOf(pixel));
            const QPoint block = (frame + QPoint(x + kViewOffset, y + kViewOffset)) * kScale;
            for (int j = 0; j < kScale; ++j)
                for (int i = 0; i < kScale; ++i)
                    if (const QRgb shown = screen.pixel(block + QPoint(i, j)); shown != expected)
                        return QStringLiteral("view (%1, %2), device pixel +(%3, %4): %5 "
                                              "instead of %6")
                            .arg(x).arg(y).arg(i).arg(j)
                            .arg(shown, 8, 16).arg(expected, 8, 16);
        }
    }
    return QString();
}

// Whether the popup's text in `area` is drawn at the device's own resolution: ink that spans
// most of the popup's width and a glyph's height, with edges finer than a window pixel (a
// picture of the text made at scale 1 and enlarged would show only whole blocks).
QString CheckPopupText(const QImage& screen, const QRect& area)
{
    const QRgb ground = screen.pixel(area.center().x(), area.top() + 3 * kScale);
    QRect ink;
    bool bFinerThanBlocks = false;
    for (int y = area.top() + 2 * kScale; y <= area.bottom() - 2 * kScale; ++y) {
        for (int x = area.left() + 2 * kScale; x <= area.right() - 2 * kScale; ++x) {
            const QRgb pixel = screen.pixel(x, y);
            if (pixel == ground)
                continue;
            ink |= QRect(x, y, 1, 1);
            const int bx = x - (x - area.left()) % kScale;
            const int by = y - (y - area.top()) % kScale;
            for (int j = 0; j < kScale; ++j)
                for (int i = 0; i < kScale; ++i)
                    bFinerThanBlocks |= screen.pixel(bx + i, by + j) != pixel;
        }
    }
    // "3 messages" at 9 window pixels is about 50 window pixels wide and 7 high.
    if (ink.width() < 40 * kScale || ink.height() < 6 * kScale)
        return QStringLiteral("the text's ink is %1 x %2 device pixels")
            .arg(ink.width())
            .arg(ink.height());
    if (!bFinerThanBlocks)
        return QStringLiteral("the text is an enlarged picture");
    return QString();
}

}  // namespace

class TestHiDpiEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void ScaledDesktopDoublesEveryPixel_data();
    void ScaledDesktopDoublesEveryPixel();

private:
    CDovecotServer m_server;
    QTemporaryDir m_dir;
};

void TestHiDpiEndToEnd::initTestCase()
{
    if (!qEnvironmentVariableIsSet("PELMORA_TEST_DESKTOP"))
        QSKIP("needs the desktop of tests/with-desktop");
    QString error;
    QVERIFY2(m_server.Start(error), qPrintable(error));
    QVERIFY(m_server.AddUser("three", "secret"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(m_server.AddMessage("three", ReadFile(DataPath("pop3/plain.eml"))));
}

void TestHiDpiEndToEnd::cleanupTestCase()
{
    m_server.Stop();
}

void TestHiDpiEndToEnd::ScaledDesktopDoublesEveryPixel_data()
{
    QTest::addColumn<QByteArray>("resources");
    QTest::addColumn<QStringList>("variables");
    QTest::newRow("Xft.dpi 192") << QByteArray("Xft.dpi: 192") << QStringList{};
    QTest::newRow("Xft.dpi 144 rounds to 2") << QByteArray("Xft.dpi: 144") << QStringList{};
    QTest::newRow("QT_SCALE_FACTOR 1.5 rounds to 2")
        << QByteArray() << QStringList{"QT_SCALE_FACTOR=1.5"};
    QTest::newRow("QT_SCREEN_SCALE_FACTORS 2") << QByteArray()
                                               << QStringList{"QT_SCREEN_SCALE_FACTORS=2"};
}

// The envelope is 200 x 200 device pixels at twice the stored place, each picture pixel a
// block of 2 x 2 in its colour with the desktop around the silhouette; the count popup is twice
// its size at twice its place, with its text drawn at the device's resolution; the stored place
// is written back unchanged.
void TestHiDpiEndToEnd::ScaledDesktopDoublesEveryPixel()
{
    QFETCH(QByteArray, resources);
    QFETCH(QStringList, variables);
    CPrivateDisplay display;
    QString error;
    QVERIFY2(display.Start(error, {"-screen", "0", "1024x768x24"}, resources), qPrintable(error));
    QProcessEnvironment environment = display.Environment();
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY"})
        environment.remove(QString::fromLatin1(name));
    for (const QString& variable : variables)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));

    const QString settings = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) +
                                            QStringLiteral("/Pelmora.ini"));
    QVERIFY(WriteFile(settings, "[POSITION]\nX=" + QByteArray::number(kStored.x()) + "\nY=" +
                                    QByteArray::number(kStored.y()) +
                                    "\n[POP3]\npop3 server=127.0.0.1\nport number=" +
                                    QByteArray::number(m_server.Port()) +
                                    "\nuser name=three\npassword=secret\nupdate=1\n"));
    const QImage before = display.Grab();
    QVERIFY(!before.isNull());
    const QRgb desktop = before.pixel(before.width() - 1, before.height() - 1);

    QProcess notifier;
    notifier.setProcessEnvironment(environment);
    notifier.setProcessChannelMode(QProcess::ForwardedChannels);
    notifier.start(QStringLiteral(PELMORA_BINARY), {"--config", settings});
    QVERIFY(notifier.waitForStarted());

    // The popup of a check, at twice its place below the envelope's top edge. It shows for a
    // second, and on a loaded machine one picture of the screen may take that long, so the
    // notifier is held (SIGSTOP) while the popup is mapped and let go after the picture; a
    // popup mapped but not painted yet is looked at again once it has run on. It checks every
    // minute, so the test may wait for several popups.
    const QRect popup((kStored + QPoint(0, 20)) * kScale, QSize(70, 17) * kScale);
    const auto pid = pid_t(notifier.processId());
    QString textVerdict = QStringLiteral("the popup was never seen");
    QVERIFY2(WaitFor(
                 [&] {
                     if (display.FindWindowAt(pid, popup.topLeft()).size() != popup.size())
                         return false;
                     ::kill(pid, SIGSTOP);
                     const QImage screen = display.Grab();
                     ::kill(pid, SIGCONT);
                     if (screen.isNull() ||
                         screen.pixel(popup.topLeft() + QPoint(6, 16)) == desktop) {
                         textVerdict = QStringLiteral("the popup was mapped but not drawn");
                         return false;
                     }
                     textVerdict = CheckPopupText(screen, popup);
                     return textVerdict.isEmpty();
                 },
                 200000),
             qPrintable(textVerdict));
    QVERIFY(WaitFor(
        [&] {
            return display.FindWindowAt(notifier.processId(), popup.topLeft(), false).size() ==
                   popup.size();
        },
        10000));

    // Once the popup has gone, the envelope in the mail colour.
    QVERIFY(WaitFor(
        [&] {
            return display.FindWindowAt(notifier.processId(), kStored * kScale).size() ==
                   QSize(kFrameSize, kFrameSize) * kScale;
        },
        10000));
    QString difference;
    QVERIFY(WaitFor(
        [&] {
            difference = CompareScaledEnvelope(display.Grab(), kStored, MakeColor(128, 128, 255),
                                               desktop);
            return difference.isEmpty();
        },
        10000));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    notifier.terminate();
    QVERIFY(notifier.waitForFinished(20000));
    QCOMPARE(notifier.exitCode(), 0);
    QCOMPARE(StoredPosition(settings), QByteArray("X=150\nY=100"));
}

QTEST_GUILESS_MAIN(TestHiDpiEndToEnd)
#include "test_hidpi_e2e.moc"
