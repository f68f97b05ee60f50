// Tests the drawing context: fills, lines, pens and single pixels on an image.
#include "graphics/DrawContext.h"

#include <QTest>

namespace {

// Draws through CDrawContext on an image of one background colour and then lists the pixels that
// changed, so each test states exactly what an operation may touch. BlankImage prepares the image
// and Painted collects the changed points for the comparison. The two colours must differ, since a
// pixel painted in the background colour would not be listed.
const COLORREF kBack = MakeColor(1, 2, 3);
const COLORREF kInk = MakeColor(200, 100, 50);

QImage BlankImage()
{
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(ToRgb(kBack));
    return image;
}

// The points of the image that differ from the background.
QList<QPoint> Painted(const QImage& image)
{
    QList<QPoint> points;
    // Points come out row by row and from left to right, whatever the drawing order was. Expected
    // lists must be sorted the same way: the leftward line from 53 to 50 is listed as 51, 52, 53.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != ToRgb(kBack))
                points.append(QPoint(x, y));
        }
    }
    return points;
}

} // namespace

class TestDrawContext : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fillLeavesRightAndBottomEdges();
    void fillIsClippedToImage();
    void linePaintsStartNotEnd_data();
    void linePaintsStartNotEnd();
    void polylineContinuesFromEndPoint();
    void penSelectionRestoresPrevious();
    void pixelsUseColorrefOrder();
};

void TestDrawContext::fillLeavesRightAndBottomEdges()
{
    QImage image = BlankImage();
    CDrawContext dc(image);
    // Right and bottom are exclusive, so this covers columns 3 to 5 and rows 4 to 5, six pixels.
    dc.FillRect(3, 4, 6, 6, kInk);
    const QList<QPoint> expected = {{3, 4}, {4, 4}, {5, 4}, {3, 5}, {4, 5}, {5, 5}};
    QCOMPARE(Painted(image), expected);
}

void TestDrawContext::fillIsClippedToImage()
{
    QImage image = BlankImage();
    CDrawContext dc(image);
    dc.FillRect(0, 0, 100, 100, kInk);
    QCOMPARE(Painted(image).size(), 96 * 96);
}

void TestDrawContext::linePaintsStartNotEnd_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QList<QPoint>>("painted");
    QTest::newRow("rightwards") << QPoint(8, 8) << QPoint(11, 8)
                                << QList<QPoint>{{8, 8}, {9, 8}, {10, 8}};
    QTest::newRow("leftwards") << QPoint(53, 22) << QPoint(50, 22)
                               << QList<QPoint>{{51, 22}, {52, 22}, {53, 22}};
    QTest::newRow("downwards") << QPoint(5, 40) << QPoint(5, 43)
                               << QList<QPoint>{{5, 40}, {5, 41}, {5, 42}};
    QTest::newRow("upwards") << QPoint(5, 43) << QPoint(5, 41) << QList<QPoint>{{5, 42}, {5, 43}};
    // The start is also the excluded end point, so nothing is painted.
    QTest::newRow("to itself") << QPoint(7, 7) << QPoint(7, 7) << QList<QPoint>{};
    QTest::newRow("slanted") << QPoint(0, 0) << QPoint(3, 3)
                             << QList<QPoint>{{0, 0}, {1, 1}, {2, 2}};
    // Columns 96 to 98 are cut off, yet the current position must still become (99, 1).
    QTest::newRow("beyond the image")
        << QPoint(93, 1) << QPoint(99, 1) << QList<QPoint>{{93, 1}, {94, 1}, {95, 1}};
}

void TestDrawContext::linePaintsStartNotEnd()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QList<QPoint>, painted);
    QImage image = BlankImage();
    CDrawContext dc(image);
    // The selection needs a name: its destructor puts the old pen back, so a temporary would end
    // before the line is drawn.
    CPenSelection pen(dc, kInk);
    dc.MoveTo(from.x(), from.y());
    dc.LineTo(to.x(), to.y());
    QCOMPARE(Painted(image), painted);
    QCOMPARE(dc.CurrentPosition(), to);
    for (const QPoint& point : painted)
        QCOMPARE(dc.GetPixel(point.x(), point.y()), kInk);
}

void TestDrawContext::polylineContinuesFromEndPoint()
{
    QImage image = BlankImage();
    CDrawContext dc(image);
    CPenSelection pen(dc, kInk);
    dc.MoveTo(10, 10);
    dc.LineTo(10, 12);
    dc.LineTo(8, 12);
    // The first line leaves (10, 12) out and the second paints it as its own start, so the corner
    // has no gap. Only the final end point (8, 12) stays unpainted.
    const QList<QPoint> expected = {{10, 10}, {10, 11}, {9, 12}, {10, 12}};
    QCOMPARE(Painted(image), expected);
}

void TestDrawContext::penSelectionRestoresPrevious()
{
    QImage image = BlankImage();
    CDrawContext dc(image);
    QCOMPARE(dc.PenColor(), MakeColor(0, 0, 0));
    const COLORREF outer = MakeColor(9, 9, 9);
    CPenSelection first(dc, outer);
    {
        CPenSelection second(dc, kInk);
        QCOMPARE(dc.PenColor(), kInk);
    }
    // Leaving the inner scope must bring back the outer selection's pen, not the black default.
    QCOMPARE(dc.PenColor(), outer);
}

void TestDrawContext::pixelsUseColorrefOrder()
{
    QImage image = BlankImage();
    CDrawContext dc(image);
    dc.SetPixel(4, 5, MakeColor(255, 0, 0));
    QCOMPARE(image.pixel(4, 5), qRgb(255, 0, 0));
    // COLORREF holds red in the low byte and blue in the third, so 10, 20, 30 below reads as
    // 0x1E140A.
    QCOMPARE(dc.GetPixel(4, 5), COLORREF(0x0000FF));
    image.setPixel(6, 7, qRgb(10, 20, 30));
    QCOMPARE(dc.GetPixel(6, 7), COLORREF(0x1E140A));

    // Valid coordinates are 0 to 95. Outside them a read gives kInvalidColor and a write is
    // ignored.
    QCOMPARE(dc.GetPixel(-1, 0), kInvalidColor);
    QCOMPARE(dc.GetPixel(0, 96), kInvalidColor);
    dc.SetPixel(96, 0, kInk);
    dc.SetPixel(0, -1, kInk);
    // The two points are (4, 5) and (6, 7); the writes outside added none.
    QCOMPARE(Painted(image).size(), 2);
}

QTEST_GUILESS_MAIN(TestDrawContext)
#include "test_draw_context.moc"
