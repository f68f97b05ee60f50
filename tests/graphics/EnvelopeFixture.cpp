// Reads the expected envelope picture for the graphics tests.
#include "tests/graphics/EnvelopeFixture.h"

#include "graphics/DrawContext.h"
#include "graphics/Envelope.h"
#include "tests/support/TestSupport.h"

// Parses the text picture into one byte array per row and answers questions about it in view
// coordinates. Load must succeed before CodeAt or ExpectedImage is used, since CodeAt guards its
// index with the constant bounds and not with the number of rows held. An empty but non-null file
// passes the first check and fails at the row count.
bool CEnvelopeFixture::Load()
{
    m_rows.clear();
    const QByteArray content =
        TestSupport::ReadFile(TestSupport::DataPath("graphics/envelope.txt"));
    if (content.isNull()) {
        m_strError = QStringLiteral("cannot read graphics/envelope.txt");
        return false;
    }
    for (const QByteArray& line : content.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Rows must come in order without gaps. The first must start with " 8" and two spaces, so
        // the pixels begin at offset 4, and 60 - 8 + 1 = 53 of them must follow.
        const int expectedRow = kTop + int(m_rows.size());
        const QByteArray number = QByteArray::number(expectedRow).rightJustified(2, ' ');
        const QByteArray pixels = line.mid(4);
        if (!line.startsWith(number + "  ") || pixels.size() != kRight - kLeft + 1) {
            m_strError = QStringLiteral("bad row: ") + QString::fromLatin1(line);
            return false;
        }
        m_rows.append(pixels);
    }
    if (m_rows.size() != kBottom - kTop + 1) {
        m_strError = QStringLiteral("wrong number of rows: %1").arg(m_rows.size());
        return false;
    }
    return true;
}

char CEnvelopeFixture::CodeAt(int x, int y) const
{
    if (x < kLeft || x > kRight || y < kTop || y > kBottom)
        return '.';
    return m_rows.at(y - kTop).at(x - kLeft);
}

QImage CEnvelopeFixture::ExpectedImage(COLORREF color, COLORREF shadeLight,
                                       COLORREF shadeDark) const
{
    QImage image(kViewSize, kViewSize, QImage::Format_RGB32);
    for (int y = 0; y < kViewSize; ++y) {
        for (int x = 0; x < kViewSize; ++x) {
            const char code = CodeAt(x, y);
            // Both 'c' and '.' fall through to the fill colour.
            const COLORREF pixel = code == 'a' ? shadeLight : code == 'b' ? shadeDark : color;
            image.setPixel(x, y, ToRgb(pixel));
        }
    }
    return image;
}
