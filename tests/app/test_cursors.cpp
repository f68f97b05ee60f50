// Tests of the five count cursors loaded from the program's resources.
#include "app/Cursors.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

namespace {
// Loads the count cursors and compares them pixel by pixel. PictureOf brings every cursor to one
// image format, so pixels can be compared as plain numbers, and WithoutBadge blanks the corner in
// which the cursors may differ. The tests check each cursor alone, then the cursors against each
// other, then the doubled size against the plain one, and last the indexes outside the range.
QImage PictureOf(const QCursor& cursor)
{
    return cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The picture is taken by value, so the caller's image keeps its badge.
QImage WithoutBadge(QImage picture, const QRect& badge)
{
    QPainter painter(&picture);
    // Source mode writes the transparent colour into the pixels. The default mode would blend it
    // over them and change nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(badge, Qt::transparent);
    return picture;
}
} // namespace

class TestCursors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachCursorIsACrispHandWithItsHotSpot_data()
    {
        QTest::addColumn<int>("index");
        for (int index = 0; index < kCountCursors; ++index)
            QTest::addRow("cursor %d", index) << index;
    }

    void eachCursorIsACrispHandWithItsHotSpot()
    {
        QFETCH(int, index);
        const QCursor cursor = LoadCountCursor(index);
        // An index that LoadCountCursor does not accept gives the arrow, which would fail here.
        QCOMPARE(cursor.shape(), Qt::BitmapCursor);
        QCOMPARE(cursor.hotSpot(), QPoint(12, 1));
        const QImage picture = PictureOf(cursor);
        QCOMPARE(picture.size(), QSize(32, 32));
        QCOMPARE(picture.pixel(12, 1), qRgb(0, 0, 0)); // the fingertip's outline

        // Only transparent, black and white pixels, and plenty of each.
        int nBlack = 0, nWhite = 0, nClear = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb pixel = picture.pixel(x, y);
                // Full transparency is tested first, whatever the colour beneath. Black and white
                // must be fully opaque, so a half-transparent edge pixel, as smoothing makes, ends
                // in QFAIL.
                if (qAlpha(pixel) == 0)
                    ++nClear;
                else if (pixel == qRgb(0, 0, 0))
                    ++nBlack;
                else if (pixel == qRgb(255, 255, 255))
                    ++nWhite;
                else
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3")
                                         .arg(x)
                                         .arg(y)
                                         .arg(pixel, 8, 16, QLatin1Char('0'))));
            }
        }
        // Of the 1024 pixels at least 101, 201 and 301 must be of each kind, so an empty or
        // one-coloured picture fails.
        QVERIFY(nBlack > 100);
        QVERIFY(nWhite > 200);
        QVERIFY(nClear > 300);
    }

    void cursorsDifferOnlyInTheirBadge()
    {
        // The bottom right corner of the 32 x 32 picture: 19 + 13 and 21 + 11 both give 32.
        const QRect badge(19, 21, 13, 11);
        QList<QImage> pictures;
        for (int index = 0; index < kCountCursors; ++index)
            pictures << PictureOf(LoadCountCursor(index));
        for (int i = 0; i < kCountCursors; ++i) {
            // Each pair is compared once, since j starts after i.
            for (int j = i + 1; j < kCountCursors; ++j) {
                QVERIFY2(pictures[i].copy(badge) != pictures[j].copy(badge),
                         qPrintable(QStringLiteral("cursors %1 and %2").arg(i).arg(j)));
            }
        }
        // The hand itself is the same in all of them.
        for (int i = 1; i < kCountCursors; ++i) {
            QCOMPARE(WithoutBadge(pictures[i], badge), WithoutBadge(pictures[0], badge));
        }

        // With PELMORA_CURSOR_SHEET naming a file, all five are written there eight times
        // enlarged on a grey ground, to be looked at.
        const QString sheetPath = qEnvironmentVariable("PELMORA_CURSOR_SHEET");
        if (!sheetPath.isEmpty()) {
            // Each cursor has a cell of 40 x 40 of its pixels with a margin of 4 around it.
            // Enlarged eight times a cell is 320 wide, so the second cursor starts at (40 + 4) * 8
            // = 352.
            QImage sheet(kCountCursors * 40 * 8, 40 * 8, QImage::Format_RGB32);
            sheet.fill(QColor(128, 128, 128));
            QPainter painter(&sheet);
            for (int i = 0; i < kCountCursors; ++i)
                painter.drawImage(QRect((i * 40 + 4) * 8, 4 * 8, 32 * 8, 32 * 8), pictures[i]);
            painter.end();
            QVERIFY(sheet.save(sheetPath));
        }
    }

    // On a screen scaled by 2 the same hand, each pixel a 2 x 2 block, the hot spot on the
    // same fingertip.
    void scaledCursorIsTheSameHandInBlocks()
    {
        for (int index = 0; index < kCountCursors; ++index) {
            const QImage picture = PictureOf(LoadCountCursor(index));
            const QCursor cursor = LoadCountCursor(index, 2);
            QCOMPARE(cursor.pixmap().devicePixelRatio(), 2.0);
            // The hot spot doubles with the picture: (12, 1) becomes (24, 2), the first pixel of
            // that fingertip's block.
            QCOMPARE(cursor.hotSpot(), QPoint(24, 2));
            const QImage scaled = PictureOf(cursor);
            QCOMPARE(scaled.size(), QSize(64, 64));
            // Columns 24 and 25 must both equal column 12 of the plain picture, so any smoothing
            // between neighbours fails.
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    QCOMPARE(scaled.pixel(x, y), picture.pixel(x / 2, y / 2));
        }
    }

    void otherIndexGivesTheArrow()
    {
        // The indexes just outside either end of the range.
        QCOMPARE(LoadCountCursor(-1).shape(), Qt::ArrowCursor);
        QCOMPARE(LoadCountCursor(kCountCursors).shape(), Qt::ArrowCursor);
    }
};

// Cursors hold pixmaps, which need a GUI application, so the guiless main would not do here.
QTEST_MAIN(TestCursors)
#include "test_cursors.moc"
