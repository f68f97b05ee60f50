// Pen-and-pixel drawing on the image a window shows 1:1: fills, one-pixel lines and pixel access.
#pragma once

#include "core/ColorRef.h"

#include <QImage>
#include <QPoint>

// What GetPixel returns for a point outside the image.
constexpr COLORREF kInvalidColor = 0xFFFFFFFFu;

// Conversions between COLORREF (0x00BBGGRR) and the image's pixels (0xFFRRGGBB).
[[nodiscard]] constexpr QRgb ToRgb(COLORREF color)
{
    return qRgb(RedOf(color), GreenOf(color), BlueOf(color));
}
[[nodiscard]] constexpr COLORREF FromRgb(QRgb rgb)
{
    return MakeColor(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

// Draws into a QImage of Format_RGB32 (for the view: its 96 x 96 client image, in view
// coordinates). Everything outside the image is clipped away. The context has a current point
// and a current pen colour (black at the start); CPenSelection selects a pen for a group of
// lines and puts the previous one back.
class CDrawContext
{
public:
    explicit CDrawContext(QImage& image);

    // Fills left <= x < right, top <= y < bottom: the right and bottom edges stay untouched.
    void FillRect(int left, int top, int right, int bottom, COLORREF color);

    // Makes (x, y) the current point without painting.
    void MoveTo(int x, int y);
    // Paints a one-pixel line in the current pen from the current point towards (x, y): the
    // start point is painted, the end point is not, and becomes the current point. Straight
    // lines are exact; slanted ones follow Bresenham's steps.
    void LineTo(int x, int y);

    [[nodiscard]] QPoint CurrentPosition() const { return m_ptCurrent; }
    [[nodiscard]] COLORREF PenColor() const { return m_crPen; }
    // Selects a pen and returns the one that was selected before.
    COLORREF SelectPen(COLORREF color);

    // The colour of one pixel, or kInvalidColor outside the image.
    [[nodiscard]] COLORREF GetPixel(int x, int y) const;
    // Writes one pixel; a point outside the image is ignored.
    void SetPixel(int x, int y, COLORREF color);

    [[nodiscard]] QImage& Image() { return m_image; }

private:
    void PaintPixel(int x, int y, QRgb rgb);

    QImage& m_image;
    QPoint m_ptCurrent;
    COLORREF m_crPen = MakeColor(0, 0, 0);
};

// Selects a pen for the lifetime of the object, then selects the previous pen again.
class CPenSelection
{
public:
    CPenSelection(CDrawContext& dc, COLORREF color) : m_dc(dc), m_crPrevious(dc.SelectPen(color)) {}
    ~CPenSelection() { m_dc.SelectPen(m_crPrevious); }
    CPenSelection(const CPenSelection&) = delete;
    CPenSelection& operator=(const CPenSelection&) = delete;

private:
    CDrawContext& m_dc;
    COLORREF m_crPrevious;
};
