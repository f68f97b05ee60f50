// The envelope picture and its silhouette.
#include "graphics/Envelope.h"

#include "graphics/Shade.h"

#include <array>

namespace {

constexpr std::array<CEnvelopeLine, 16> kLines = {{
    {kShadeLight, 2, {{8, 8}, {8, 44}}},             // outer left edge
    {kShadeLight, 2, {{11, 11}, {11, 38}}},          // inner left edge, outer line
    {kShadeDark, 2, {{12, 12}, {12, 39}}},           // inner left edge, inner line
    {kShadeLight, 2, {{56, 12}, {56, 38}}},          // inner right edge
    {kShadeLight, 2, {{59, 8}, {59, 44}}},           // outer right edge, inner line
    {kShadeDark, 2, {{60, 8}, {60, 44}}},            // outer right edge, outer line
    {kShadeLight, 2, {{8, 8}, {61, 8}}},             // outer top edge
    {kShadeLight, 2, {{11, 11}, {58, 11}}},          // inner top edge, outer line
    {kShadeDark, 2, {{12, 12}, {57, 12}}},           // inner top edge, inner line
    {kShadeLight, 2, {{12, 39}, {57, 39}}},          // inner bottom edge
    {kShadeLight, 2, {{9, 42}, {60, 42}}},           // outer bottom edge, inner line
    {kShadeDark, 2, {{8, 43}, {61, 43}}},            // outer bottom edge, outer line
    {kShadeDark, 3, {{53, 15}, {53, 22}, {48, 22}}}, // stamp's right and bottom edge
    {kShadeDark, 2, {{20, 28}, {40, 28}}},           // first address line
    {kShadeDark, 2, {{23, 32}, {43, 32}}},           // second address line
    {kShadeDark, 2, {{26, 36}, {46, 36}}},           // third address line
}};

constexpr std::array<CSilhouetteRect, 6> kSilhouette = {{
    {0, 0, 53, 36, ECombine::Start}, // outline
    {5, 5, 48, 31, ECombine::Xor},   // hollow middle
    {40, 7, 46, 15, ECombine::Or},   // stamp
    {12, 19, 32, 21, ECombine::Or},  // first address line
    {15, 23, 35, 25, ECombine::Or},  // second address line
    {18, 27, 38, 29, ECombine::Or},  // third address line
}};

} // namespace

std::span<const CEnvelopeLine> EnvelopeLines()
{
    return kLines;
}

void DrawEnvelope(CDrawContext& dc, COLORREF color, const std::function<void()>& afterPicture)
{
    dc.FillRect(0, 0, kFrameSize, kFrameSize, color);
    const COLORREF crLight = ShadeColor(color, kShadeLight);
    const COLORREF crDark = ShadeColor(color, kShadeDark);
    for (const CEnvelopeLine& line : kLines) {
        CPenSelection pen(dc, line.nShade == kShadeLight ? crLight : crDark);
        dc.MoveTo(line.aPoints[0].x(), line.aPoints[0].y());
        for (int i = 1; i < line.nPoints; ++i)
            dc.LineTo(line.aPoints[i].x(), line.aPoints[i].y());
    }
    if (afterPicture)
        afterPicture();
}

std::span<const CSilhouetteRect> SilhouetteRects()
{
    return kSilhouette;
}

QRegion EnvelopeSilhouette()
{
    QRegion silhouette;
    for (const CSilhouetteRect& part : kSilhouette) {
        const QRegion rect(part.nLeft + kSilhouetteShift, part.nTop + kSilhouetteShift,
                           part.nRight - part.nLeft, part.nBottom - part.nTop);
        switch (part.eCombine) {
        case ECombine::Start:
            silhouette = rect;
            break;
        case ECombine::Xor:
            silhouette = silhouette.xored(rect);
            break;
        case ECombine::Or:
            silhouette = silhouette.united(rect);
            break;
        }
    }
    return silhouette;
}
