// The count popup's text: a label that draws count texts from glyphs drawn at build time.
#include "app/CountText.h"

#include "app/CountGlyphs.h"

#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QStyleOption>
#include <QVarLengthArray>

namespace {

const CCountGlyph* FindGlyph(QChar ch)
{
    for (int n = 0; n < kCountGlyphCount; ++n) {
        if (kCountGlyphs[n].m_ch == ch.unicode())
            return &kCountGlyphs[n];
    }
    return nullptr;
}

// A premultiplied colour times a coverage, rounded as Qt's raster engine rounds it when it
// blends a glyph.
QRgb Covered(QRgb color, int nCoverage)
{
    const auto channel = [nCoverage](uint value) {
        const uint product = value * uint(nCoverage);
        return (product + (product >> 8) + 0x80) >> 8;
    };
    return qRgba(channel(uint(qRed(color))), channel(uint(qGreen(color))),
                 channel(uint(qBlue(color))), channel(uint(qAlpha(color))));
}

QImage Picture(const CGlyphPicture& picture, QRgb color)
{
    QImage image(picture.m_nWidth, picture.m_nHeight, QImage::Format_ARGB32_Premultiplied);
    const std::uint8_t* pCoverage = kCountCoverage + picture.m_nStart;
    for (int y = 0; y < picture.m_nHeight; ++y) {
        auto* pLine = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < picture.m_nWidth; ++x)
            pLine[x] = Covered(color, *pCoverage++);
    }
    return image;
}

} // namespace

bool CCountText::HasGlyphs(const QString& text)
{
    for (QChar ch : text) {
        if (!FindGlyph(ch))
            return false;
    }
    return true;
}

CCountText::CCountText(const QString& text, QWidget* pParent) : QLabel(text, pParent)
{
    setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(9);
    setFont(font);
    if (!HasGlyphs(text))
        ChooseShaping();
}

void CCountText::ShowText(const QString& text)
{
    setText(text);
    if (!HasGlyphs(text))
        ChooseShaping();
}

void CCountText::paintEvent(QPaintEvent* event)
{
    if (DrawGlyphs())
        return;
    ChooseShaping();
    QLabel::paintEvent(event);
}

// Draws the text as QLabel does (drawText(contentsRect(), Qt::AlignCenter) in the palette's
// text colour), one glyph after another; false, having drawn nothing, when the glyphs cannot
// draw it: another character, a scaled painter, a disabled label or a patterned text brush.
bool CCountText::DrawGlyphs()
{
    QVarLengthArray<const CCountGlyph*, 32> glyphs;
    for (QChar ch : text()) {
        const CCountGlyph* pGlyph = FindGlyph(ch);
        if (!pGlyph)
            return false;
        glyphs.append(pGlyph);
    }
    QStyleOption option;
    option.initFrom(this);
    const QBrush& brush = option.palette.brush(foregroundRole());
    if (!isEnabled() || brush.style() != Qt::SolidPattern)
        return false;
    QPainter painter(this);
    const QTransform device = painter.deviceTransform();
    if (device.type() > QTransform::TxTranslate || device.dx() != qRound(device.dx()) ||
        device.dy() != qRound(device.dy()))
        return false;
    if (glyphs.isEmpty())
        return true;

    // The line is centred by its advance and its height in the label; the pen stands on 64ths
    // of a pixel there (what is finer is dropped, towards zero), each glyph on the pen's whole
    // device pixel and the baseline on the nearest device row.
    int nAdvance = 0;
    for (const CCountGlyph* pGlyph : glyphs)
        nAdvance += pGlyph->m_nAdvance;
    const QPoint origin(qRound(device.dx()), qRound(device.dy()));
    const QRect rect = contentsRect();
    const qreal x = rect.x() + (rect.width() - nAdvance / 64.0) / 2;
    const qreal y = rect.y() + (rect.height() - (kCountAscent + kCountDescent) / 64.0) / 2 +
                    kCountAscent / 64.0;
    int nPen = origin.x() * 64 + int(x * 64);
    const int nBaseline = (origin.y() * 64 + int(y * 64) + 32) >> 6;

    const QRgb color = qPremultiply(brush.color().rgba());
    for (const CCountGlyph* pGlyph : glyphs) {
        const CGlyphPicture& picture = kCountPictures[pGlyph->m_anPicture[nPen & 63]];
        if (picture.m_nWidth != 0) {
            const QPoint at((nPen >> 6) + picture.m_nLeft, nBaseline + picture.m_nTop);
            painter.drawImage(at - origin, Picture(picture, color));
        }
        nPen += pGlyph->m_nAdvance;
    }
    return true;
}

// DejaVu Sans draws the popup's texts (a count, "message" or "messages", "???") to the same
// pixels with or without OpenType shaping; without it HarfBuzz never runs. Another font may
// kern through shaping alone, so it keeps it. Decided once, when the font is needed anyway.
void CCountText::ChooseShaping()
{
    if (m_bShapingChosen)
        return;
    m_bShapingChosen = true;
    QFont font = this->font();
    if (QFontInfo(font).family() == QLatin1String("DejaVu Sans")) {
        font.setStyleStrategy(QFont::PreferNoShaping);
        setFont(font);
    }
}
