// Tests the envelope picture against the expected picture, and the window's silhouette.
#include "graphics/DrawContext.h"
#include "graphics/Envelope.h"
#include "graphics/Shade.h"
#include "tests/graphics/EnvelopeFixture.h"

#include <QTest>

#include <set>

// Draws the envelope in memory and compares it pixel by pixel with the text picture held in
// m_fixture, then checks that the window's mask region has the same shape. Qt Test calls
// initTestCase first to load the picture, and runs none of the tests if that fails. Drawing uses
// view coordinates and the silhouette uses frame coordinates, which are larger by kViewOffset:
// view point (8, 8) is frame point (10, 10).
Q_DECLARE_METATYPE(COLORREF)

namespace {

QImage DrawnEnvelope(COLORREF color)
{
    QImage image(kViewSize, kViewSize, QImage::Format_RGB32);
    // A pixel that DrawEnvelope fails to set stays magenta and shows up as a difference, instead
    // of holding undefined memory.
    image.fill(Qt::magenta);
    CDrawContext dc(image);
    DrawEnvelope(dc, color);
    return image;
}

// The first differing pixel, for a readable failure.
QString FirstDifference(const QImage& actual, const QImage& expected)
{
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (actual.pixel(x, y) != expected.pixel(x, y)) {
                // The mask drops the alpha byte, which leaves six hex digits in the order red,
                // green, blue.
                return QStringLiteral("(%1, %2): %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(actual.pixel(x, y) & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                    .arg(expected.pixel(x, y) & 0xFFFFFF, 6, 16, QLatin1Char('0'));
            }
        }
    }
    return QString();
}

int PixelCount(const QRegion& region)
{
    int count = 0;
    // The rectangles of a QRegion don't overlap, so adding their areas counts each pixel once.
    for (const QRect& rect : region)
        count += rect.width() * rect.height();
    return count;
}

} // namespace

class TestEnvelope : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void matchesPicture_data();
    void matchesPicture();
    void crossingsAndEndPoints();
    void putsPreviousPenBackAndRunsHookLast();
    void silhouetteHasPictureShape();
    void linesPaintOnlyInsideSilhouette();

private:
    CEnvelopeFixture m_fixture;
};

void TestEnvelope::initTestCase()
{
    QVERIFY2(m_fixture.Load(), qPrintable(m_fixture.Error()));
}

void TestEnvelope::matchesPicture_data()
{
    QTest::addColumn<COLORREF>("color");
    QTest::addColumn<COLORREF>("light");
    QTest::addColumn<COLORREF>("dark");
    // The light shade takes 64 from each channel and the dark one 96: 220 becomes 156 and 124, 255
    // becomes 191 and 159.
    QTest::newRow("normal colour")
        << MakeColor(220, 220, 255) << MakeColor(156, 156, 191) << MakeColor(124, 124, 159);
    QTest::newRow("mail colour") << MakeColor(128, 128, 255) << MakeColor(64, 64, 191)
                                 << MakeColor(32, 32, 159);
    // Channels stop at 0 instead of wrapping round: 64 - 64 is just 0, and 40 and 10 would fall
    // below it.
    QTest::newRow("channels 64 or less: black bevels")
        << MakeColor(40, 64, 10) << MakeColor(0, 0, 0) << MakeColor(0, 0, 0);
}

void TestEnvelope::matchesPicture()
{
    QFETCH(COLORREF, color);
    QFETCH(COLORREF, light);
    QFETCH(COLORREF, dark);
    const QImage expected = m_fixture.ExpectedImage(color, light, dark);
    const QImage actual = DrawnEnvelope(color);
    QVERIFY2(actual == expected, qPrintable(FirstDifference(actual, expected)));
}

void TestEnvelope::crossingsAndEndPoints()
{
    const COLORREF color = MakeColor(220, 220, 255);
    QImage image = DrawnEnvelope(color);
    CDrawContext dc(image);
    QCOMPARE(dc.GetPixel(60, 8), ShadeColor(color, kShadeLight));
    QCOMPARE(dc.GetPixel(8, 43), ShadeColor(color, kShadeDark));
    // Bevel lines leave out their end points, so these pixels must show the plain colour and not a
    // shade.
    const QList<QPoint> endPoints = {{11, 38}, {56, 38}, {58, 11}, {57, 12}, {57, 39}, {48, 22}};
    for (const QPoint& point : endPoints)
        QCOMPARE(dc.GetPixel(point.x(), point.y()), color);
}

void TestEnvelope::putsPreviousPenBackAndRunsHookLast()
{
    const COLORREF color = MakeColor(128, 128, 255);
    const QImage complete = DrawnEnvelope(color);
    QImage image(kViewSize, kViewSize, QImage::Format_RGB32);
    CDrawContext dc(image);
    const COLORREF pen = MakeColor(1, 2, 3);
    // Selected without a CPenSelection, so this pen is still in place at the end only if
    // DrawEnvelope restores it.
    dc.SelectPen(pen);
    int hookCalls = 0;
    DrawEnvelope(dc, color, [&] {
        ++hookCalls;
        // The picture must already be complete when the hook runs. A failed QVERIFY returns from
        // the lambda only, but the failure is still recorded.
        QVERIFY(image == complete);
    });
    // Without this count, a hook that is never called would pass unnoticed.
    QCOMPARE(hookCalls, 1);
    QCOMPARE(dc.PenColor(), pen);
}

void TestEnvelope::silhouetteHasPictureShape()
{
    const QRegion silhouette = EnvelopeSilhouette();
    QCOMPARE(PixelCount(silhouette), 958);
    // Both corners are inclusive: columns 8 to 60 and rows 8 to 43 of the view, each moved by 2.
    // The box holds 53 * 36 = 1908 pixels, of which only 958 belong to the window.
    QCOMPARE(silhouette.boundingRect(), QRect(QPoint(10, 10), QPoint(62, 45)));
    for (int y = 0; y < kFrameSize; ++y) {
        for (int x = 0; x < kFrameSize; ++x) {
            // In the frame's margin the view coordinates leave the picture, for example -2 at x =
            // 0. CodeAt answers '.' there, so no bounds check is needed here.
            const bool inPicture = m_fixture.CodeAt(x - kViewOffset, y - kViewOffset) != '.';
            QVERIFY2(silhouette.contains(QPoint(x, y)) == inPicture,
                     qPrintable(QStringLiteral("frame point (%1, %2)").arg(x).arg(y)));
        }
    }
}

void TestEnvelope::linesPaintOnlyInsideSilhouette()
{
    const QRegion silhouette = EnvelopeSilhouette();
    // A set, because several lines may paint the same pixel and it must count once.
    std::set<std::pair<int, int>> painted;
    for (const CEnvelopeLine& line : EnvelopeLines()) {
        // Each line is drawn alone, white on black, so its pixels are found whatever its real
        // colour is.
        QImage image(kViewSize, kViewSize, QImage::Format_RGB32);
        image.fill(Qt::black);
        CDrawContext dc(image);
        CPenSelection pen(dc, MakeColor(255, 255, 255));
        dc.MoveTo(line.aPoints[0].x(), line.aPoints[0].y());
        // Each segment starts where the previous one ended, and only the first nPoints entries are
        // used.
        for (int i = 1; i < line.nPoints; ++i)
            dc.LineTo(line.aPoints[i].x(), line.aPoints[i].y());
        for (int y = 0; y < kViewSize; ++y) {
            for (int x = 0; x < kViewSize; ++x) {
                if (image.pixel(x, y) != qRgb(0, 0, 0))
                    painted.insert({x, y});
            }
        }
    }
    QCOMPARE(int(EnvelopeLines().size()), 16);
    // All 544 pixels must lie within the 958 of the silhouette, so the other 414 show only the
    // fill.
    QCOMPARE(int(painted.size()), 544);
    for (const auto& [x, y] : painted) {
        QVERIFY2(silhouette.contains(QPoint(x + kViewOffset, y + kViewOffset)),
                 qPrintable(QStringLiteral("view point (%1, %2)").arg(x).arg(y)));
    }
}

QTEST_GUILESS_MAIN(TestEnvelope)
#include "test_envelope.moc"
