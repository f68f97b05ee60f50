// The three small envelopes of the style page: each colour being edited, drawn pixel for pixel
// as the notifier window shows it, touching nothing of the page but the envelopes' silhouettes.
#pragma once

#include "graphics/DrawContext.h"
#include "core/ColorRef.h"

#include <QRegion>

#include <array>

// Each preview is the envelope picture moved right by kPreviewOffsetX and down by its row's
// offset, in pixels of the page (fixed, whatever the dialog's font).
constexpr int kPreviewOffsetX = 92;
constexpr std::array<int, 3> kPreviewOffsetsY = {-3, 42, 87};

// One preview in `color` with the picture moved by (dx, dy): five fills and the address bars'
// upper rows in the colour, then the envelope's sixteen lines in its two shades. Together they
// paint exactly the silhouette's 958 pixels, each in the colour the notifier window shows.
void DrawPreview(CDrawContext& dc, COLORREF color, int dx, int dy);

// The three rows: normal, mail and PostPet colour, top to bottom.
void DrawPreviews(CDrawContext& dc, COLORREF crNormal, COLORREF crMail, COLORREF crPet);

// The page pixels the three previews paint, and no others.
[[nodiscard]] QRegion PreviewsRegion();
// The smallest image (from the page's origin) that holds all three previews.
constexpr int kPreviewsWidth = kPreviewOffsetX + 61;
constexpr int kPreviewsHeight = 87 + 44;
