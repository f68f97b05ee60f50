// Tests on a real X display that the shaped envelope window shows exactly the envelope, and the
// desktop through its hollow middle and around it, also in the middle of the arrival animation.
#include "graphics/Animation.h"
#include "graphics/DrawContext.h"
#include "graphics/Envelope.h"
#include "graphics/Shade.h"
#include "tests/graphics/EnvelopeFixture.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <QWindow>

Q_DECLARE_METATYPE(COLORREF)

namespace {

const QPoint kWindowPos(300, 200);

// Stands in for the frame and its view: 100 x 100, cut to the silhouette, the view's image at
// (2, 2). Everything else is painted magenta, so any pixel the mask fails to cut shows.
class CShapedWindow : public QWidget
{
public:
    CShapedWindow()
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint),
          m_image(kViewSize, kViewSize, QImage::Format_RGB32)
    {
        setFixedSize(kFrameSize, kFrameSize);
        setMask(EnvelopeSilhouette());
        setAttribute(Qt::WA_OpaquePaintEvent);
        move(kWindowPos);
    }

    QImage m_image;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::magenta);
        painter.drawImage(kViewOffset, kViewOffset, m_image);
    }
};

// The whole root window, as ImageMagick's import sees the screen.
QImage Screenshot()
{
    QProcess import;
    import.start(QStringLiteral("import"),
                 {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    if (!import.waitForFinished(20000) || import.exitCode() != 0)
        return QImage();
    return QImage::fromData(import.readAllStandardOutput(), "PNG")
        .convertToFormat(QImage::Format_RGB32);
}

// Compares the frame's 100 x 100 pixels on the screen: inside the silhouette the view image,
// elsewhere the desktop as it was before the window appeared. Returns the first mismatch.
QString CompareFrame(const QImage& screen, const QImage& desktop, const QImage& view)
{
    const QRegion silhouette = EnvelopeSilhouette();
    for (int y = 0; y < kFrameSize; ++y) {
        for (int x = 0; x < kFrameSize; ++x) {
            const QPoint onScreen = kWindowPos + QPoint(x, y);
            const QRgb expected = silhouette.contains(QPoint(x, y))
                                      ? view.pixel(x - kViewOffset, y - kViewOffset)
                                      : desktop.pixel(onScreen);
            const QRgb actual = screen.pixel(onScreen);
            if (actual != expected) {
                return QStringLiteral("frame point (%1, %2): %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(actual & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                    .arg(expected & 0xFFFFFF, 6, 16, QLatin1Char('0'));
            }
        }
    }
    return QString();
}

// Waits until the window manager has announced itself on the root window, so it does not take
// over (and re-place) a window that is already shown.
bool WaitForWindowManager()
{
    return QTest::qWaitFor(
        [] {
            QProcess xprop;
            xprop.start(QStringLiteral("xprop"),
                        {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            return xprop.waitForFinished(5000) &&
                   xprop.readAllStandardOutput().contains("window id");
        },
        10000);
}

QString DescribePlace(const QWidget& window)
{
    const QPoint global = window.mapToGlobal(QPoint(0, 0));
    return QStringLiteral("exposed %1, at (%2, %3), global (%4, %5)")
        .arg(window.windowHandle() && window.windowHandle()->isExposed())
        .arg(window.x())
        .arg(window.y())
        .arg(global.x())
        .arg(global.y());
}

} // namespace

class TestEnvelopeScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void showsEnvelopeThroughShape_data();
    void showsEnvelopeThroughShape();
    void animationStepsReachScreen();

private:
    bool ShowAndSettle(CShapedWindow& window);

    CEnvelopeFixture m_fixture;
    QImage m_desktop;
};

void TestEnvelopeScreen::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display: run inside tests/with-desktop");
    QVERIFY2(m_fixture.Load(), qPrintable(m_fixture.Error()));
    QVERIFY(WaitForWindowManager());
    m_desktop = Screenshot();
    QVERIFY(!m_desktop.isNull());
    QVERIFY(m_desktop.rect().contains(QRect(kWindowPos, QSize(kFrameSize, kFrameSize))));
}

bool TestEnvelopeScreen::ShowAndSettle(CShapedWindow& window)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    // The window manager may still be placing the window: wait until it stands where asked,
    // and ask once more if it was put elsewhere.
    const auto inPlace = [&] { return window.mapToGlobal(QPoint(0, 0)) == kWindowPos; };
    if (!QTest::qWaitFor(inPlace, 1000)) {
        window.move(kWindowPos);
        if (!QTest::qWaitFor(inPlace, 2000))
            return false;
    }
    QTest::qWait(100); // let the paint that follows the exposure reach the screen
    return true;
}

void TestEnvelopeScreen::showsEnvelopeThroughShape_data()
{
    QTest::addColumn<COLORREF>("color");
    QTest::newRow("normal colour") << MakeColor(220, 220, 255);
    QTest::newRow("pet colour") << MakeColor(255, 128, 255);
}

void TestEnvelopeScreen::showsEnvelopeThroughShape()
{
    QFETCH(COLORREF, color);
    CShapedWindow window;
    CDrawContext dc(window.m_image);
    DrawEnvelope(dc, color);
    // The drawing itself is checked against the picture elsewhere; here the screen must show it.
    QCOMPARE(window.m_image, m_fixture.ExpectedImage(color, ShadeColor(color, kShadeLight),
                                                     ShadeColor(color, kShadeDark)));
    QVERIFY2(ShowAndSettle(window), qPrintable(DescribePlace(window)));

    const QImage screen = Screenshot();
    QVERIFY(!screen.isNull());
    const QString mismatch = CompareFrame(screen, m_desktop, window.m_image);
    if (!mismatch.isEmpty())
        screen.save(QDir::temp().filePath(QStringLiteral("pelmora-envelope-screen.png")));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// A repaint after each step brings the step to the screen without the event loop running.
void TestEnvelopeScreen::animationStepsReachScreen()
{
    const COLORREF normal = MakeColor(220, 220, 255);
    const COLORREF mail = MakeColor(128, 128, 255);
    CShapedWindow window;
    CDrawContext dc(window.m_image);
    DrawEnvelope(dc, normal);
    QVERIFY2(ShowAndSettle(window), qPrintable(DescribePlace(window)));

    const QList<int> shotSteps = {1, 27, kArrivalStepCount};
    QList<QImage> screens;
    QList<QImage> views;
    int step = 0;
    AnimateArrival(
        dc, normal, mail, normal, mail,
        [&] {
            window.repaint();
            if (shotSteps.contains(++step)) {
                screens.append(Screenshot());
                views.append(window.m_image.copy());
            }
        },
        [](int) {});

    QCOMPARE(screens.size(), shotSteps.size());
    for (int i = 0; i < screens.size(); ++i) {
        QVERIFY(!screens.at(i).isNull());
        const QString mismatch = CompareFrame(screens.at(i), m_desktop, views.at(i));
        QVERIFY2(mismatch.isEmpty(),
                 qPrintable(QStringLiteral("step %1: ").arg(shotSteps.at(i)) + mismatch));
    }
}

int main(int argc, char** argv)
{
    // One screen pixel per image pixel.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestEnvelopeScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_envelope_screen.moc"
