// Tests the count popup: hidden start, its one text, hiding on a left press, the right-click hook.
#include "app/CountPopup.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

class TestCountPopup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsHiddenAndOwned();
    void updateDataExchangesText_data();
    void updateDataExchangesText();
    void leftPressHides();
    void rightReleaseHidesAndIsReported();
    void textFitsInNotifierSize();
    void textDrawnAsWithShaping();
};

namespace {
QImage Drawn(const QFont& font, const QString& text)
{
    QImage picture(70, 17, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignCenter, text);
    return picture;
}
} // namespace

void TestCountPopup::startsHiddenAndOwned()
{
    QWidget owner;
    CCountPopup popup(&owner);
    QVERIFY(popup.isWindow());
    QVERIFY(popup.isHidden());
    QCOMPARE(popup.parentWidget(), &owner);
    QVERIFY(popup.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(popup.windowType(), Qt::Tool);
    QCOMPARE(popup.ShownText(), QStringLiteral("999 messages"));
    QVERIFY(popup.m_strText.isEmpty());
    QVERIFY(popup.frameWidth() > 0);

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
    QCOMPARE(spy.count(), 0);
    QTest::mouseRelease(&popup, Qt::RightButton, Qt::NoModifier, QPoint(5, 6));
    QCOMPARE(spy.count(), 1);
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
    CCountPopup popup;
    popup.setGeometry(10, 30, 70, 17);
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    const QFont font = popup.findChild<QLabel*>()->font();
    QFont shaped = font;
    shaped.setStyleStrategy(QFont::PreferDefault);

    QStringList texts{QStringLiteral("???"), QStringLiteral("0 message"),
                      QStringLiteral("1 message"), QStringLiteral("-1 messages"),
                      QStringLiteral("2147483647 messages")};
    for (int nCount = 2; nCount < 1000; ++nCount)
        texts << QString::number(nCount) + QStringLiteral(" messages");
    for (const QString& text : texts)
        QVERIFY2(Drawn(font, text) == Drawn(shaped, text), qPrintable(text));
}

int main(int argc, char** argv)
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestCountPopup test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_count_popup.moc"
