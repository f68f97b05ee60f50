// Tests the two darker shades of a colour.
#include "graphics/Shade.h"

#include <QTest>

Q_DECLARE_METATYPE(COLORREF)

class TestShade : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shadesEachChannel_data();
    void shadesEachChannel();
    void keepsTopByte();
};

void TestShade::shadesEachChannel_data()
{
    QTest::addColumn<COLORREF>("color");
    QTest::addColumn<COLORREF>("light");
    QTest::addColumn<COLORREF>("dark");
    QTest::newRow("normal colour")
        << MakeColor(220, 220, 255) << MakeColor(156, 156, 191) << MakeColor(124, 124, 159);
    QTest::newRow("mail colour") << MakeColor(128, 128, 255) << MakeColor(64, 64, 191)
                                 << MakeColor(32, 32, 159);
    QTest::newRow("pet colour") << MakeColor(255, 128, 255) << MakeColor(191, 64, 191)
                                << MakeColor(159, 32, 159);
    QTest::newRow("at the amounts")
        << MakeColor(64, 96, 97) << MakeColor(0, 32, 33) << MakeColor(0, 0, 1);
    QTest::newRow("one above 64") << MakeColor(65, 65, 65) << MakeColor(1, 1, 1)
                                  << MakeColor(0, 0, 0);
    QTest::newRow("all 64 or less")
        << MakeColor(64, 10, 0) << MakeColor(0, 0, 0) << MakeColor(0, 0, 0);
    // A channel that reaches zero must not borrow from its neighbour.
    QTest::newRow("no borrow") << MakeColor(0, 200, 0) << MakeColor(0, 136, 0)
                               << MakeColor(0, 104, 0);
}

void TestShade::shadesEachChannel()
{
    QFETCH(COLORREF, color);
    QFETCH(COLORREF, light);
    QFETCH(COLORREF, dark);
    QCOMPARE(ShadeColor(color, kShadeLight), light);
    QCOMPARE(ShadeColor(color, kShadeDark), dark);
}

void TestShade::keepsTopByte()
{
    QCOMPARE(ShadeColor(0x12DCDCFFu, kShadeLight), 0x129C9CBFu);
}

QTEST_GUILESS_MAIN(TestShade)
#include "test_shade.moc"
