// Tests the count popup: hidden start, its one text, hiding on a left press, the right-click hook,
// and its text drawn without a font to the pixels the font draws.
#include "app/CountPopup.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

// Checks the popup by comparing its pixels with those of a plain framed label in the same font,
// and by driving its text exchange and mouse handling directly. PopupDrawn makes the popup's
// picture and FontDrawn the reference; Drawn serves the separate comparison of shaped and unshaped
// text. Text travels from m_strText to the label only through UpdateData(false), so the tests call
// that before they look at pixels. Qt Test runs the slots in the order declared, all in one
// process, which matters for the slot that expects no font in memory yet.
class TestCountPopup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countDrawnWithoutFont(); // first: no other test has loaded a font yet
    void drawnAsTheFontDraws_data();
    void drawnAsTheFontDraws();
    void startsHiddenAndOwned();
    void updateDataExchangesText_data();
    void updateDataExchangesText();
    void leftPressHides();
    void rightReleaseHidesAndIsReported();
    void textFitsInNotifierSize();
    void textDrawnAsWithShaping();
};

namespace {
// The popup's font as it draws count texts.
QFont PopupFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    // A size in pixels, not points, keeps the glyphs the same whatever the screen's DPI.
    font.setPixelSize(9);
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// The popup as a plain label in its font draws it.
QImage FontDrawn(const QString& text, QSize size = QSize(70, 17))
{
    QFrame frame(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    frame.setFrameStyle(QFrame::WinPanel | QFrame::Raised);
    frame.resize(size);
    QLabel label(text, &frame);
    label.setAlignment(Qt::AlignCenter);
    label.setFont(PopupFont());
    // There is no layout, so the label is placed by hand inside the border. WinPanel's border is 2
    // pixels wide: a 70 x 17 frame leaves the label 66 x 13.
    label.setGeometry(frame.contentsRect());
    return frame.grab().toImage();
}

// Draws the popup without showing it: grab() renders a hidden widget too. The text must be
// exchanged before the grab, or the picture would hold the text the popup starts with.
QImage PopupDrawn(const QString& text, QSize size = QSize(70, 17))
{
    CCountPopup popup;
    popup.resize(size);
    popup.m_strText = text;
    popup.UpdateData(false);
    return popup.grab().toImage();
}

// Looks for a mapped font file in the process's own memory map. An unreadable map also gives
// false, which is why countDrawnWithoutFont ends by expecting true once.
bool FontFileMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(".ttf");
}

QImage Drawn(const QFont& font, const QString& text)
{
    // An opaque white ground and no frame, so two pictures can differ only in their glyphs.
    QImage picture(70, 17, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignCenter, text);
    return picture;
}
} // namespace

// Showing a count loads no font file (the glyphs were drawn when the program was built).
void TestCountPopup::countDrawnWithoutFont()
{
    // Fails if anything before this point in the process has already mapped a font; the check
    // after the drawing would then prove nothing.
    QVERIFY(!FontFileMapped());
    CCountPopup popup;
    popup.setGeometry(10, 30, 70, 17);
    popup.m_strText = QStringLiteral("5 messages");
    popup.UpdateData(false);
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    popup.repaint();
    QVERIFY(!popup.grab().isNull());
    // By now the text has been painted on the screen and into a picture, and neither needed the
    // font.
    QVERIFY(!FontFileMapped());

    popup.m_strText = QStringLiteral("5 mails"); // drawn with the font
    popup.UpdateData(false);
    popup.repaint();
    // The counter-check: a text that does need the font is noticed, so the two earlier checks were
    // able to fail.
    QVERIFY(FontFileMapped());
}

void TestCountPopup::drawnAsTheFontDraws_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("size");
    const QSize notifier(70, 17);
    QTest::newRow("none") << QStringLiteral("0 message") << notifier;
    QTest::newRow("one") << QStringLiteral("1 message") << notifier;
    QTest::newRow("a few") << QStringLiteral("7 messages") << notifier;
    QTest::newRow("widest that fits") << QStringLiteral("999 messages") << notifier;
    // The largest 32-bit count. Centred text that is too wide is cut on both sides, and the cut
    // must fall on the same pixels as the label's.
    QTest::newRow("largest, wider than the popup")
        << QStringLiteral("2147483647 messages") << notifier;
    QTest::newRow("smallest") << QStringLiteral("-2147483648 message") << notifier;
    QTest::newRow("before the first check") << QStringLiteral("???") << notifier;
    QTest::newRow("empty") << QString() << notifier;
    // The contents are 57 x 18 here and 66 x 13 in the other rows, so halving the spare width to
    // centre the text is tried with an odd and an even number.
    QTest::newRow("wider than an odd-sized popup")
        << QStringLiteral("48 messages") << QSize(61, 22);
    QTest::newRow("other characters, with the font")
        << QStringLiteral("12 Nachrichten") << notifier;
}

void TestCountPopup::drawnAsTheFontDraws()
{
    QFETCH(QString, text);
    QFETCH(QSize, size);
    // Exact equality of the images, without tolerance: one differing pixel fails the row.
    QCOMPARE(PopupDrawn(text, size), FontDrawn(text, size));
}

void TestCountPopup::startsHiddenAndOwned()
{
    QWidget owner;
    CCountPopup popup(&owner);
    QVERIFY(popup.isWindow());
    QVERIFY(popup.isHidden());
    QCOMPARE(popup.parentWidget(), &owner);
    QVERIFY(popup.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(popup.windowType(), Qt::Tool);
    // The label starts with a text of its own while m_strText is empty; the two agree only after
    // an UpdateData call.
    QCOMPARE(popup.ShownText(), QStringLiteral("999 messages"));
    QVERIFY(popup.m_strText.isEmpty());
    QVERIFY(popup.frameWidth() > 0);

    // The native windows exist only once shown, and the owner comes first so that its window is
    // there to be the popup's transient parent.
    owner.show();
    popup.show();
    QVERIFY(popup.windowHandle());
    QCOMPARE(popup.windowHandle()->transientParent(), owner.windowHandle());
}

void TestCountPopup::updateDataExchangesText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("a count") << QStringLiteral("3 messages");
    QTest::newRow("before the first check") << QStringLiteral("???");
    QTest::newRow("empty") << QString();
}

void TestCountPopup::updateDataExchangesText()
{
    QFETCH(QString, text);
    CCountPopup popup;
    popup.m_strText = text;
    popup.UpdateData(false);
    QCOMPARE(popup.ShownText(), text);
    popup.m_strText = QStringLiteral("changed");
    QCOMPARE(popup.ShownText(), text); // only UpdateData shows it
    // The other direction: the shown text overwrites "changed" in m_strText.
    popup.UpdateData(true);
    QCOMPARE(popup.m_strText, text);
}

void TestCountPopup::leftPressHides()
{
    CCountPopup popup;
    popup.setGeometry(10, 30, 70, 17);
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    QTest::mousePress(&popup, Qt::LeftButton, Qt::NoModifier, QPoint(35, 8)); // on the text
    QVERIFY(popup.isHidden());
    // The release belonging to the press arrives when the popup is already hidden, and must not
    // bring it back.
    QTest::mouseRelease(&popup, Qt::LeftButton, Qt::NoModifier, QPoint(35, 8));
    QVERIFY(popup.isHidden());
}

void TestCountPopup::rightReleaseHidesAndIsReported()
{
    CCountPopup popup;
    popup.setGeometry(10, 30, 70, 17);
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    QSignalSpy spy(&popup, &CCountPopup::RightButtonUp);
    QTest::mousePress(&popup, Qt::RightButton, Qt::NoModifier, QPoint(5, 6));
    // The press alone reports nothing; the signal belongs to the release.
    QCOMPARE(spy.count(), 0);
    QTest::mouseRelease(&popup, Qt::RightButton, Qt::NoModifier, QPoint(5, 6));
    QCOMPARE(spy.count(), 1);
    // The signal's second argument is the position in the popup's own coordinates, the point given
    // to mouseRelease.
    QCOMPARE(spy.at(0).at(1).toPoint(), QPoint(5, 6));
    // The popup gets out of the way of its menu, which its owner opens.
    QVERIFY(popup.isHidden());
}

void TestCountPopup::textFitsInNotifierSize()
{
    CCountPopup popup;
    popup.setGeometry(10, 30, 70, 17);
    QCOMPARE(popup.size(), QSize(70, 17));
    const QLabel* label = popup.findChild<QLabel*>();
    QVERIFY(label);
    QCOMPARE(label->geometry(), popup.contentsRect());
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    // Measured with the label's actual font, not with PopupFont(), so a change of font in the
    // popup is caught here.
    const QFontMetrics metrics(label->font());
    QVERIFY2(metrics.horizontalAdvance(QStringLiteral("999 messages")) <= label->width(),
             qPrintable(QStringLiteral("%1 pixels wide in %2")
                            .arg(metrics.horizontalAdvance(QStringLiteral("999 messages")))
                            .arg(label->width())));
    QVERIFY2(
        metrics.height() <= label->height(),
        qPrintable(
            QStringLiteral("%1 pixels high in %2").arg(metrics.height()).arg(label->height())));
}

// The popup may draw without OpenType shaping; every text it can show keeps the pixels that
// shaped text has.
void TestCountPopup::textDrawnAsWithShaping()
{
    const QFont font = PopupFont();
    QFont shaped = font;
    // The two fonts differ in this strategy alone, so a differing pixel can come only from
    // shaping, such as kerning.
    shaped.setStyleStrategy(QFont::PreferDefault);

    QStringList texts{QStringLiteral("???"), QStringLiteral("0 message"),
                      QStringLiteral("1 message"), QStringLiteral("-1 messages"),
                      QStringLiteral("2147483647 messages")};
    // Every count from 2 to 999, so each pair of neighbouring digits is drawn at least once: "07"
    // in 107, "70" in 70.
    for (int nCount = 2; nCount < 1000; ++nCount)
        texts << QString::number(nCount) + QStringLiteral(" messages");
    for (const QString& text : texts)
        QVERIFY2(Drawn(font, text) == Drawn(shaped, text), qPrintable(text));
}

int main(int argc, char** argv)
{
    // The environment must be set before QApplication is made, which reads it; hence a main of its
    // own instead of QTEST_MAIN. Without scaling, a 70 x 17 popup gives a picture of 70 x 17
    // pixels.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // A platform chosen by the caller is kept; otherwise the tests run without any display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestCountPopup test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_count_popup.moc"
