// Dialog units to pixels through the dialog's font, so a page keeps its proportions.
#pragma once

#include <QFont>
#include <QRect>

// The font every settings page uses: DejaVu Sans at 11 pixels. Its letters are wider than
// those the page templates were laid out for; at this size every text fits its box, or the
// room beside it, while the boxes keep their proportions.
[[nodiscard]] QFont DialogFont();

// A dialog's base units: the average width of its font's letters and the font's height. A
// horizontal dialog unit is a quarter of the first, a vertical one an eighth of the second.
class CDialogUnits
{
public:
    explicit CDialogUnits(const QFont& font);
    CDialogUnits(int nBaseX, int nBaseY) : m_nBaseX(nBaseX), m_nBaseY(nBaseY) {}

    [[nodiscard]] int BaseX() const { return m_nBaseX; }
    [[nodiscard]] int BaseY() const { return m_nBaseY; }
    [[nodiscard]] int X(int nUnits) const;
    [[nodiscard]] int Y(int nUnits) const;
    // A control's box given in dialog units (left, top, width, height), in pixels.
    [[nodiscard]] QRect Rect(int x, int y, int cx, int cy) const;

private:
    int m_nBaseX;
    int m_nBaseY;
};
