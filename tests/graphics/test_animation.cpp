// Tests the arrival animation: blend colours, band colours and every step it shows.
#include "graphics/Animation.h"
#include "graphics/DrawContext.h"
#include "graphics/Envelope.h"

#include <QTest>

// Runs AnimateArrival on an image in memory and records what it shows, so the steps can be
// compared afterwards without a screen or real waiting. RunSweep is the shared driver: its
// callbacks store a frame at each present and a length at each pause. PatternImage supplies the
// starting pixels, and ExpectedStep rebuilds from them the frame that a step must give.
// ArrivalBlends and BandColors are checked against literal colours in tests of their own, which
// lets the frame tests take their band colours from BandColors. The declaration below lets
// COLORREF be used as a column type in the data tables.
Q_DECLARE_METATYPE(COLORREF)

namespace {

const COLORREF kNormal = MakeColor(220, 220, 255);
const COLORREF kMail = MakeColor(128, 128, 255);
const COLORREF kPet = MakeColor(255, 128, 255);

// A picture whose every pixel differs from its neighbours and from the band's colours, so a
// pixel put back from the wrong place or not at all shows.
QImage PatternImage()
{
    QImage image(kViewSize, kViewSize, QImage::Format_RGB32);
    for (int y = 0; y < kViewSize; ++y) {
        for (int x = 0; x < kViewSize; ++x)
            image.setPixel(x, y, qRgb(x, y, (x * 7 + y * 13) & 0x3F));
    }
    return image;
}

// The screen after step x: the starting picture with the band at columns x - 1 to x + 6,
// rows 8 to 43; everything left of the band put back, everything right of it not yet touched.
QImage ExpectedStep(const QImage& start, const CBandColors& band, int x)
{
    QImage image = start;
    // The band is symmetrical: two edge columns, one inner, two core, one inner, two edge. At x =
    // 9 it covers columns 8 to 15, at x = 61 columns 60 to 67.
    const COLORREF columns[8] = {band.crEdge, band.crEdge,  band.crInner, band.crCore,
                                 band.crCore, band.crInner, band.crEdge,  band.crEdge};
    for (int i = 0; i < 8; ++i) {
        for (int y = 8; y <= 43; ++y)
            image.setPixel(x - 1 + i, y, ToRgb(columns[i]));
    }
    return image;
}

struct CSweep
{
    QList<QImage> frames; // one per present()
    QList<int> pauses;
    QStringList calls;
};

CSweep RunSweep(QImage& image, COLORREF crPrevious, COLORREF crCurrent)
{
    CSweep sweep;
    CDrawContext dc(image);
    AnimateArrival(
        dc, crPrevious, crCurrent, kNormal, kMail,
        [&] {
            // A deep copy is needed because the sweep goes on painting into the same image after
            // this call.
            sweep.frames.append(image.copy());
            sweep.calls.append(QStringLiteral("present"));
        },
        [&](int ms) {
            // Only the length is noted. Nothing sleeps, so a full sweep takes no real time.
            sweep.pauses.append(ms);
            sweep.calls.append(QStringLiteral("pause"));
        });
    return sweep;
}

} // namespace

class TestAnimation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blends_data();
    void blends();
    void bandColors_data();
    void bandColors();
    void everyStepShowsBandOverStartingPicture_data();
    void everyStepShowsBandOverStartingPicture();
    void chosenSteps_data();
    void chosenSteps();
    void pacesAndEndsWithNewColour();
};

void TestAnimation::blends_data()
{
    QTest::addColumn<COLORREF>("normal");
    QTest::addColumn<COLORREF>("mail");
    QTest::addColumn<COLORREF>("twoThirds");
    QTest::addColumn<COLORREF>("oneThird");
    // Green of the one-third blend carries: 128 + 30 + 1.
    QTest::newRow("normal and mail")
        << kNormal << kMail << MakeColor(189, 189, 255) << MakeColor(158, 159, 255);
    // Swapping the arguments gives the same blends: 189 lies nearer to 220 and 158 nearer to 128
    // in both rows, so the order of the two colours doesn't decide which blend is which.
    QTest::newRow("exchanged") << kMail << kNormal << MakeColor(189, 189, 255)
                               << MakeColor(158, 159, 255);
    QTest::newRow("equal colours") << kPet << kPet << kPet << kPet;
    // Red is exact: 10 + 2 * 200 / 3 = 143, 10 + 200 / 3 = 76.
    QTest::newRow("red only") << MakeColor(210, 0, 0) << MakeColor(10, 0, 0) << MakeColor(143, 0, 0)
                              << MakeColor(76, 0, 0);
    // The fraction bits of blue's third land on green and red (255 each) and carry into blue.
    QTest::newRow("blue carries") << MakeColor(255, 255, 1) << MakeColor(255, 255, 0)
                                  << MakeColor(255, 255, 1) << MakeColor(255, 255, 1);
}

void TestAnimation::blends()
{
    QFETCH(COLORREF, normal);
    QFETCH(COLORREF, mail);
    QFETCH(COLORREF, twoThirds);
    QFETCH(COLORREF, oneThird);
    const CArrivalBlends blends = ArrivalBlends(normal, mail);
    QCOMPARE(blends.crTwoThirds, twoThirds);
    QCOMPARE(blends.crOneThird, oneThird);
}

void TestAnimation::bandColors_data()
{
    QTest::addColumn<COLORREF>("previous");
    QTest::addColumn<COLORREF>("edge");
    QTest::addColumn<COLORREF>("inner");
    QTest::addColumn<COLORREF>("core");
    const COLORREF twoThirds = MakeColor(189, 189, 255);
    const COLORREF oneThird = MakeColor(158, 159, 255);
    // The band runs from near the old colour at its edge to the new colour in its core: red goes
    // 189, 158, 128 here, and 158, 189, 220 in the next row.
    QTest::newRow("was normal") << kNormal << twoThirds << oneThird << kMail;
    QTest::newRow("was mail") << kMail << oneThird << twoThirds << kNormal;
    // The previous colour only selects the direction. Pet gives the same band as mail, and nothing
    // of the pet colour itself is blended in.
    QTest::newRow("was pet") << kPet << oneThird << twoThirds << kNormal;
}

void TestAnimation::bandColors()
{
    QFETCH(COLORREF, previous);
    QFETCH(COLORREF, edge);
    QFETCH(COLORREF, inner);
    QFETCH(COLORREF, core);
    const CBandColors band = BandColors(previous, kNormal, kMail);
    QCOMPARE(band.crEdge, edge);
    QCOMPARE(band.crInner, inner);
    QCOMPARE(band.crCore, core);
}

void TestAnimation::everyStepShowsBandOverStartingPicture_data()
{
    QTest::addColumn<COLORREF>("previous");
    QTest::newRow("was normal") << kNormal;
    QTest::newRow("was mail") << kMail;
}

void TestAnimation::everyStepShowsBandOverStartingPicture()
{
    QFETCH(COLORREF, previous);
    const QImage start = PatternImage();
    QImage image = start;
    const CSweep sweep = RunSweep(image, previous, kMail);
    // One frame for each step, and one more presented after the final redraw, which the loop below
    // does not compare.
    QCOMPARE(sweep.frames.size(), kArrivalStepCount + 1);
    const CBandColors band = BandColors(previous, kNormal, kMail);
    for (int x = kFirstBandX; x <= kLastBandX; ++x) {
        // Whole images are compared, so a stray pixel anywhere fails the step, also one outside
        // rows 8 to 43.
        QVERIFY2(sweep.frames.at(x - kFirstBandX) == ExpectedStep(start, band, x),
                 qPrintable(QStringLiteral("step x = %1").arg(x)));
    }
}

void TestAnimation::chosenSteps_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("firstBandColumn");
    QTest::addColumn<int>("lastPutBack"); // -1: nothing put back yet
    // The columns are written out as numbers, which checks the band's place without relying on
    // ExpectedStep. With -1 the put-back loop, which starts at column 8, runs no times.
    QTest::newRow("first") << 9 << 8 << -1;
    QTest::newRow("middle") << 35 << 34 << 33;
    QTest::newRow("last") << 61 << 60 << 59;
}

void TestAnimation::chosenSteps()
{
    QFETCH(int, x);
    QFETCH(int, firstBandColumn);
    QFETCH(int, lastPutBack);
    const QImage start = PatternImage();
    QImage image = start;
    const CSweep sweep = RunSweep(image, kNormal, kMail);
    const QImage& frame = sweep.frames.at(x - kFirstBandX);
    const CBandColors band = BandColors(kNormal, kNormal, kMail);
    const COLORREF expected[8] = {band.crEdge, band.crEdge,  band.crInner, band.crCore,
                                  band.crCore, band.crInner, band.crEdge,  band.crEdge};
    for (int i = 0; i < 8; ++i) {
        const int column = firstBandColumn + i;
        // QImage keeps red in the high colour byte and COLORREF in the low one, so the pixel is
        // converted before it is compared.
        for (int y = 8; y <= 43; ++y)
            QCOMPARE(FromRgb(frame.pixel(column, y)), expected[i]);
        // LineTo does not paint the point it ends on, so row 44 must keep its starting pixel even
        // under the band.
        QCOMPARE(frame.pixel(column, 44), start.pixel(column, 44)); // the line's end point
    }
    // Left of the band the starting picture is back, rows 8 to 44.
    for (int column = 8; column <= lastPutBack; ++column) {
        for (int y = 8; y <= 44; ++y)
            QCOMPARE(frame.pixel(column, y), start.pixel(column, y));
    }
    // Right of the band nothing is touched yet.
    for (int column = firstBandColumn + 8; column < kViewSize; ++column) {
        for (int y = 0; y < kViewSize; ++y)
            QCOMPARE(frame.pixel(column, y), start.pixel(column, y));
    }
}

void TestAnimation::pacesAndEndsWithNewColour()
{
    QImage image(kViewSize, kViewSize, QImage::Format_RGB32);
    CDrawContext dc(image);
    // The image has no defined content until this call, and the sweep needs a complete picture in
    // the previous colour to start from.
    DrawEnvelope(dc, kNormal);
    const CSweep sweep = RunSweep(image, kNormal, kMail);

    // Exactly one pause of 50 for each step, and none after the redraw.
    QCOMPARE(sweep.pauses, QList<int>(kArrivalStepCount, 50));
    QStringList expectedCalls;
    // Each step is presented before its pause, so it stays visible for that time. The closing
    // present belongs to the redraw.
    for (int step = 0; step < kArrivalStepCount; ++step)
        expectedCalls << QStringLiteral("present") << QStringLiteral("pause");
    expectedCalls << QStringLiteral("present");
    QCOMPARE(sweep.calls, expectedCalls);

    // Columns 60 and 61 are never put back: the band's edge stays there until the redraw.
    const QImage& last = sweep.frames.at(kArrivalStepCount - 1);
    const COLORREF edge = BandColors(kNormal, kNormal, kMail).crEdge;
    // The last step has x = 61, so the band starts at column 60 and its two edge columns are 60
    // and 61. Row 20 is simply one of the rows 8 to 43.
    QCOMPARE(FromRgb(last.pixel(60, 20)), edge);
    QCOMPARE(FromRgb(last.pixel(61, 20)), edge);

    // A separate image drawn directly in the mail colour must equal the end result, which proves
    // that nothing of the band is left over.
    QImage redrawn(kViewSize, kViewSize, QImage::Format_RGB32);
    CDrawContext redrawDc(redrawn);
    DrawEnvelope(redrawDc, kMail);
    QVERIFY(image == redrawn);
    QVERIFY(sweep.frames.last() == redrawn);
}

// QImage works without a GUI application, so this main needs no display. The moc file is included
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAnimation)
#include "test_animation.moc"
