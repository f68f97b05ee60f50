// The envelope: its picture in one colour and the silhouette that cuts the frame window to it.
#pragma once

#include "graphics/DrawContext.h"
#include "core/ColorRef.h"

#include <QPoint>
#include <QRegion>

#include <functional>
#include <span>

// The frame window is kFrameSize x kFrameSize pixels; the view inside it has a two-pixel edge,
// so its client area is kViewSize x kViewSize and view point (x, y) is frame point
// (x + kViewOffset, y + kViewOffset).
constexpr int kFrameSize = 100;
constexpr int kViewSize = 96;
constexpr int kViewOffset = 2;

// One line of the picture, in view coordinates: a move to aPoints[0], then line draws to the
// following points (only the stamp's edge has three points). nShade is kShadeLight or
// kShadeDark. The end points are not painted.
struct CEnvelopeLine
{
    int nShade;
    int nPoints;
    QPoint aPoints[3];
};

// The sixteen lines in drawing order; a later line paints over an earlier one where they cross.
[[nodiscard]] std::span<const CEnvelopeLine> EnvelopeLines();

// Draws the envelope into the view's client image in the given colour: the whole client area
// filled with the colour, then the sixteen lines in its two shades, each drawn with its own
// pen selection, so the context's previous pen is selected again when it returns.
// afterPicture, when given, runs once the whole picture is drawn and before the call returns:
// the view's hook for what follows the picture on its first draw.
void DrawEnvelope(CDrawContext& dc, COLORREF color,
                  const std::function<void()>& afterPicture = nullptr);

// How one rectangle of the silhouette joins the region built so far.
enum class ECombine
{
    Start,
    Xor,
    Or,
};

// A rectangle of the silhouette relative to the envelope's own corner: it covers
// left <= x < right, top <= y < bottom, before the shift by kSilhouetteShift.
struct CSilhouetteRect
{
    int nLeft;
    int nTop;
    int nRight;
    int nBottom;
    ECombine eCombine;
};

// The envelope's corner in frame coordinates: every rectangle is moved this far right and down.
constexpr int kSilhouetteShift = 10;

// Outline, hollow middle (cut out by XOR), stamp and three address lines, in combining order.
[[nodiscard]] std::span<const CSilhouetteRect> SilhouetteRects();

// The pixels of the frame window that belong to it (frame coordinates): the envelope's
// five-pixel frame, its stamp and its three address lines, 958 pixels in all. Everything else,
// the hollow middle included, shows what lies beneath the window.
[[nodiscard]] QRegion EnvelopeSilhouette();
