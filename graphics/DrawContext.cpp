// Pen-and-pixel drawing on the image a window shows 1:1.
#include "graphics/DrawContext.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

// Converts each COLORREF to the image's 32-bit pixels and clips every write to the image. Lines
// and single pixels go through PaintPixel, while FillRect clips once and writes whole rows. The
// image is held by reference, so it must outlive the context, and the QRgb casts rely on the
// format asserted here.
CDrawContext::CDrawContext(QImage& image) : m_image(image)
{
    Q_ASSERT(image.format() == QImage::Format_RGB32);
}

void CDrawContext::FillRect(int left, int top, int right, int bottom, COLORREF color)
{
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    const int x1 = std::min(right, m_image.width());
    const int y1 = std::min(bottom, m_image.height());
    const QRgb rgb = ToRgb(color);
    for (int y = y0; y < y1; ++y) {
        auto* line = reinterpret_cast<QRgb*>(m_image.scanLine(y));
        // Keeps the range from running backwards when the rectangle is empty or lies wholly left
        // or right of the image.
        std::fill(line + x0, line + std::max(x1, x0), rgb);
    }
}

void CDrawContext::MoveTo(int x, int y)
{
    m_ptCurrent = QPoint(x, y);
}

void CDrawContext::LineTo(int x, int y)
{
    const QRgb rgb = ToRgb(m_crPen);
    int px = m_ptCurrent.x();
    int py = m_ptCurrent.y();
    const int dx = std::abs(x - px);
    const int dy = -std::abs(y - py);
    const int stepX = px < x ? 1 : -1;
    const int stepY = py < y ? 1 : -1;
    // dy is negative, so the error balances both axes in one sum for every slope. From (0,0) to
    // (3,1) it starts at 3 - 1 = 2 and the loop paints (0,0), (1,0) and (2,1).
    int error = dx + dy;
    while (px != x || py != y) {
        PaintPixel(px, py, rgb);
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            px += stepX;
        }
        if (twice <= dx) {
            error += dx;
            py += stepY;
        }
    }
    m_ptCurrent = QPoint(x, y);
}

COLORREF CDrawContext::SelectPen(COLORREF color)
{
    return std::exchange(m_crPen, color);
}

COLORREF CDrawContext::GetPixel(int x, int y) const
{
    if (!m_image.rect().contains(x, y))
        return kInvalidColor;
    return FromRgb(reinterpret_cast<const QRgb*>(m_image.constScanLine(y))[x]);
}

void CDrawContext::SetPixel(int x, int y, COLORREF color)
{
    PaintPixel(x, y, ToRgb(color));
}

void CDrawContext::PaintPixel(int x, int y, QRgb rgb)
{
    if (m_image.rect().contains(x, y))
        reinterpret_cast<QRgb*>(m_image.scanLine(y))[x] = rgb;
}
