// The style page's three small envelopes: exactly the silhouette's pixels of each row, in the
// colours the notifier window shows, and nothing else of the page.
#include "sheet/SettingSheet.h"
#include "graphics/Previews.h"
#include "graphics/Shade.h"
#include "tests/app/ViewFixture.h"
#include "tests/graphics/EnvelopeFixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

namespace {

constexpr QRgb kBackground = qRgb(1, 2, 3); // no envelope pixel has this colour

// The first place where `image` differs from an envelope in `color` with its picture's origin
// at (dx, dy), the page showing `background` wherever the envelope is cut away: inside the
// outline and in a margin of two pixels around it.
QString CompareRow(const QImage& image, const CEnvelopeFixture& fixture, COLORREF color, int dx,
                   int dy, QRgb background)
{
    for (int y = CEnvelopeFixture::kTop - 2; y <= CEnvelopeFixture::kBottom + 2; ++y) {
        for (int x = CEnvelopeFixture::kLeft - 2; x <= CEnvelopeFixture::kRight + 2; ++x) {
            const QPoint at(x + dx, y + dy);
            if (!image.rect().contains(at))
                continue;
            const char code = fixture.CodeAt(x, y);
            const QRgb expected = code == 'a'   ? ToRgb(ShadeColor(color, kShadeLight))
                                  : code == 'b' ? ToRgb(ShadeColor(color, kShadeDark))
                                  : code == 'c' ? ToRgb(color)
                                                : background;
            if (image.pixel(at) != expected)
                return QStringLiteral("page (%1, %2), code %3: %4 instead of %5")
                    .arg(at.x())
                    .arg(at.y())
                    .arg(QLatin1Char(code))
                    .arg(image.pixel(at), 8, 16)
                    .arg(expected, 8, 16);
        }
    }
    return QString();
}

int CountChanged(const QImage& image)
{
    int changed = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            changed += image.pixel(x, y) != kBackground;
    return changed;
}

} // namespace

class TestPreviews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void EachRowIsTheEnvelope_data();
    void EachRowIsTheEnvelope();
    void PageShowsWorkingColoursOnItsBackground();

private:
    CEnvelopeFixture m_fixture;
};

void TestPreviews::initTestCase()
{
    QVERIFY2(m_fixture.Load(), qPrintable(m_fixture.Error()));
}

void TestPreviews::EachRowIsTheEnvelope_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<COLORREF>("color");
    QTest::newRow("top, default normal") << 0 << MakeColor(220, 220, 255);
    QTest::newRow("middle, default mail") << 1 << MakeColor(128, 128, 255);
    QTest::newRow("bottom, default PostPet") << 2 << MakeColor(255, 128, 255);
    QTest::newRow("dark colour: black bevels") << 1 << MakeColor(64, 10, 0);
}

void TestPreviews::EachRowIsTheEnvelope()
{
    QFETCH(int, row);
    QFETCH(COLORREF, color);
    QImage image(kPreviewsWidth + 10, kPreviewsHeight + 10, QImage::Format_RGB32);
    image.fill(kBackground);
    CDrawContext dc(image);
    DrawPreview(dc, color, kPreviewOffsetX, kPreviewOffsetsY[row]);
    QCOMPARE(CountChanged(image), 958);
    const QString difference =
        CompareRow(image, m_fixture, color, kPreviewOffsetX, kPreviewOffsetsY[row], kBackground);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // The outline of each row covers x 100-152 and its rows' own 36 lines.
    const QRect outline = QRect(QPoint(100, 5), QPoint(152, 40)).translated(0, 45 * row);
    QCOMPARE(PreviewsRegion().intersected(outline).boundingRect(), outline);
}

void TestPreviews::PageShowsWorkingColoursOnItsBackground()
{
    CViewFixture fixture("[COLOR]\nmail color R=10\nmail color G=20\nmail color B=30\n");
    CSettingSheet sheet(fixture.View().SheetContext(), fixture.m_pFrame.get());
    sheet.ShowFirstPage();
    sheet.show();
    CStylePage& page = sheet.m_stylePage;
    const COLORREF crNormal = MakeColor(220, 220, 255);
    const COLORREF crMail = MakeColor(10, 20, 30);
    const COLORREF crPet = MakeColor(255, 128, 255);
    QImage shown = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = shown.pixel(0, 0);
    QCOMPARE(shown.pixel(120, 20), background); // the hollow middle of the top envelope
    QVERIFY(PreviewsRegion().boundingRect().right() <
            page.Button(CStylePage::IDC_NORMAL_COLOR)->geometry().left());
    const COLORREF colors[] = {crNormal, crMail, crPet};
    for (int row = 0; row < 3; ++row) {
        const QString difference = CompareRow(shown, m_fixture, colors[row], kPreviewOffsetX,
                                              kPreviewOffsetsY[row], background);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // A confirmed colour shows at once in its row, before anything is applied.
    fixture.m_world.m_nextColor = MakeColor(200, 50, 60);
    page.Button(CStylePage::IDC_PET_COLOR)->click();
    QCOMPARE(fixture.m_world.m_colorStarts, QList<COLORREF>{crPet});
    shown = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(CompareRow(shown, m_fixture, MakeColor(200, 50, 60), kPreviewOffsetX,
                       kPreviewOffsetsY[2], background)
                .isEmpty());
    QCOMPARE(fixture.View().Mailbox().m_settings.m_crPet, crPet);

    // A cancelled chooser changes nothing.
    fixture.m_world.m_nextColor.reset();
    page.Button(CStylePage::IDC_NORMAL_COLOR)->click();
    QCOMPARE(page.m_crNormalWorking, crNormal);
}

QTEST_MAIN(TestPreviews)
#include "test_previews.moc"
