// Reads the expected envelope picture (tests/data/graphics/envelope.txt) for the graphics tests.
#pragma once

#include "core/ColorRef.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

// Rows 8 to 43, columns 8 to 60 of the view: 'a' shade 64, 'b' shade 96, 'c' the colour,
// '.' outside the window's silhouette.
class CEnvelopeFixture
{
public:
    static constexpr int kTop = 8;
    static constexpr int kBottom = 43;
    static constexpr int kLeft = 8;
    static constexpr int kRight = 60;

    // Loads the fixture; on failure Error() says why.
    bool Load();
    [[nodiscard]] QString Error() const { return m_strError; }

    // The code at view point (x, y); '.' outside rows 8 to 43 and columns 8 to 60.
    [[nodiscard]] char CodeAt(int x, int y) const;

    // The 96 x 96 view image that drawing the envelope in color must give: every '.' and every
    // pixel beyond the picture shows the fill colour.
    [[nodiscard]] QImage ExpectedImage(COLORREF color, COLORREF shadeLight,
                                       COLORREF shadeDark) const;

private:
    QList<QByteArray> m_rows;
    QString m_strError;
};
