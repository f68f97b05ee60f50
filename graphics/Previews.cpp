// The three small envelopes of the style page.
#include "graphics/Previews.h"

#include "graphics/Envelope.h"
#include "graphics/Shade.h"

namespace {

struct CFill
{
    int nLeft;
    int nTop;
    int nRight;
    int nBottom;
};

// Picture coordinates; right and bottom edges excluded.
constexpr std::array<CFill, 5> kFills = {{
    {8, 8, 12, 44},   // frame, left
    {56, 8, 60, 44},  // frame, right
    {8, 8, 60, 12},   // frame, top
    {8, 39, 60, 43},  // frame, bottom
    {48, 15, 54, 23}, // stamp
}};

// The address bars' upper rows, which show the colour itself.
constexpr std::array<std::array<QPoint, 2>, 3> kBarTops = {{
    {{{20, 27}, {40, 27}}},
    {{{23, 31}, {43, 31}}},
    {{{26, 35}, {46, 35}}},
}};

} // namespace

void DrawPreview(CDrawContext& dc, COLORREF color, int dx, int dy)
{
    for (const CFill& fill : kFills)
        dc.FillRect(fill.nLeft + dx, fill.nTop + dy, fill.nRight + dx, fill.nBottom + dy, color);
    {
        CPenSelection pen(dc, color);
        for (const auto& bar : kBarTops) {
            dc.MoveTo(bar[0].x() + dx, bar[0].y() + dy);
            dc.LineTo(bar[1].x() + dx, bar[1].y() + dy);
        }
    }
    const COLORREF crLight = ShadeColor(color, kShadeLight);
    const COLORREF crDark = ShadeColor(color, kShadeDark);
    for (const CEnvelopeLine& line : EnvelopeLines()) {
        CPenSelection pen(dc, line.nShade == kShadeLight ? crLight : crDark);
        dc.MoveTo(line.aPoints[0].x() + dx, line.aPoints[0].y() + dy);
        for (int i = 1; i < line.nPoints; ++i)
            dc.LineTo(line.aPoints[i].x() + dx, line.aPoints[i].y() + dy);
    }
}

void DrawPreviews(CDrawContext& dc, COLORREF crNormal, COLORREF crMail, COLORREF crPet)
{
    const std::array<COLORREF, 3> colors = {crNormal, crMail, crPet};
    for (std::size_t row = 0; row < colors.size(); ++row)
        DrawPreview(dc, colors[row], kPreviewOffsetX, kPreviewOffsetsY[row]);
}

QRegion PreviewsRegion()
{
    // The silhouette is given in frame coordinates, the picture's origin lying at kViewOffset.
    const QRegion silhouette = EnvelopeSilhouette();
    QRegion region;
    for (const int dy : kPreviewOffsetsY)
        region += silhouette.translated(kPreviewOffsetX - kViewOffset, dy - kViewOffset);
    return region;
}
