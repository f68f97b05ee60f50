// The arrival animation: a shaded band sweeps across the envelope, then it is redrawn.
#pragma once

#include "graphics/DrawContext.h"
#include "core/ColorRef.h"

#include <array>
#include <functional>

// The two colours between the normal and the mail colour. Each channel is worked out on the
// packed value with unsigned 32-bit arithmetic, counted up from the lower of the two colours:
// the fraction bits that the division leaves below a channel are kept, so green and blue can
// carry one more than a per-channel blend would give. Exchanging the two colours gives the same
// blends.
struct CArrivalBlends
{
    COLORREF crTwoThirds;
    COLORREF crOneThird;
};
[[nodiscard]] CArrivalBlends ArrivalBlends(COLORREF crNormal, COLORREF crMail);

// The pens of the band: its outer pair of columns on each side, the next column on each side,
// and its two core columns. They depend only on whether the envelope was in the normal colour
// before the latest successful check, never on the check's outcome.
struct CBandColors
{
    COLORREF crEdge;
    COLORREF crInner;
    COLORREF crCore;
};
[[nodiscard]] CBandColors BandColors(COLORREF crPrevious, COLORREF crNormal, COLORREF crMail);

// The sweep's geometry in view coordinates: the band's column x runs from kFirstBandX to
// kLastBandX, one step each; the band covers columns x - 1 to x + 6, rows 8 to 43; the saved
// and written-back block is columns 8 to 61, rows 8 to 44.
constexpr int kFirstBandX = 9;
constexpr int kLastBandX = 61;
constexpr int kArrivalStepCount = kLastBandX - kFirstBandX + 1;
constexpr int kArrivalStepMs = 50;

// Blocks the calling thread without serving any event.
void BlockingPause(int ms);

// The sweep one step at a time, for a caller that lets kArrivalStepMs pass between two steps
// with its event loop running. Made over the picture as it stands (what lies behind the band
// is kept); each Step() draws the band one column further and puts back what it left; after
// the last, Finish() draws the envelope in crCurrent. crPrevious is the colour the envelope had
// before the latest successful check.
class CArrivalSweep
{
public:
    CArrivalSweep(const CDrawContext& dc, COLORREF crPrevious, COLORREF crNormal,
                  COLORREF crMail);
    // Draws the next step; false once every step is drawn (nothing is drawn then).
    bool Step(CDrawContext& dc);
    [[nodiscard]] bool IsOver() const { return m_nBandX > kLastBandX; }
    static void Finish(CDrawContext& dc, COLORREF crCurrent);

private:
    static constexpr int kSavedWidth = 54;
    static constexpr int kSavedHeight = 37;
    CBandColors m_band;
    std::array<COLORREF, kSavedWidth * kSavedHeight> m_saved{};
    int m_nBandX = kFirstBandX;
};

// The whole sweep at once: after every step, and after the final redraw, present() is called so
// the caller can bring the image to the screen at once (a synchronous repaint); after every
// step pause(kArrivalStepMs) is called (BlockingPause gives the sweep its 53 x 50 ms).
void AnimateArrival(CDrawContext& dc, COLORREF crPrevious, COLORREF crCurrent, COLORREF crNormal,
                    COLORREF crMail, const std::function<void()>& present,
                    const std::function<void(int ms)>& pause = BlockingPause);
