// The arrival animation.
#include "graphics/Animation.h"

#include "graphics/Envelope.h"

#include <QThread>

#include <array>
#include <cstdint>

namespace {

constexpr int kBlockLeft = 8;
constexpr int kBlockRight = 61;
constexpr int kBlockTop = 8;
constexpr int kBlockBottom = 44;
constexpr int kBlockWidth = kBlockRight - kBlockLeft + 1;
constexpr int kBlockHeight = kBlockBottom - kBlockTop + 1;
constexpr int kBandTop = 8;
constexpr int kBandEnd = 44; // the lines' end point, not painted

using CSavedBlock = std::array<COLORREF, kBlockWidth * kBlockHeight>;

void DrawColumns(CDrawContext& dc, COLORREF color, std::initializer_list<int> columns)
{
    CPenSelection pen(dc, color);
    for (int column : columns) {
        dc.MoveTo(column, kBandTop);
        dc.LineTo(column, kBandEnd);
    }
}

// Column by column, each from top to bottom.
void SaveBlock(const CDrawContext& dc, CSavedBlock& saved)
{
    for (int x = 0; x < kBlockWidth; ++x) {
        for (int y = 0; y < kBlockHeight; ++y)
            saved[std::size_t(x * kBlockHeight + y)] = dc.GetPixel(kBlockLeft + x, kBlockTop + y);
    }
}

void RestoreColumn(CDrawContext& dc, const CSavedBlock& saved, int column)
{
    const int x = column - kBlockLeft;
    for (int y = 0; y < kBlockHeight; ++y)
        dc.SetPixel(column, kBlockTop + y, saved[std::size_t(x * kBlockHeight + y)]);
}

} // namespace

CArrivalBlends ArrivalBlends(COLORREF crNormal, COLORREF crMail)
{
    CArrivalBlends blends{0, 0};
    for (std::uint32_t mask : {0x0000FFu, 0x00FF00u, 0xFF0000u}) {
        const std::uint32_t normal = crNormal & mask;
        const std::uint32_t mail = crMail & mask;
        // The base is the whole value of the lower colour, so the division's fraction bits
        // land in the channels below and may carry into this one.
        const std::uint32_t base = normal > mail ? crMail : crNormal;
        const std::uint32_t distance = normal > mail ? normal - mail : mail - normal;
        blends.crTwoThirds += (base + 2 * distance / 3) & mask;
        blends.crOneThird += (base + distance / 3) & mask;
    }
    return blends;
}

CBandColors BandColors(COLORREF crPrevious, COLORREF crNormal, COLORREF crMail)
{
    const CArrivalBlends blends = ArrivalBlends(crNormal, crMail);
    if (crPrevious == crNormal)
        return {blends.crTwoThirds, blends.crOneThird, crMail};
    return {blends.crOneThird, blends.crTwoThirds, crNormal};
}

void BlockingPause(int ms)
{
    QThread::msleep(static_cast<unsigned long>(ms));
}

CArrivalSweep::CArrivalSweep(const CDrawContext& dc, COLORREF crPrevious, COLORREF crNormal,
                             COLORREF crMail)
    : m_band(BandColors(crPrevious, crNormal, crMail))
{
    static_assert(kSavedWidth == kBlockWidth && kSavedHeight == kBlockHeight);
    SaveBlock(dc, m_saved);
}

bool CArrivalSweep::Step(CDrawContext& dc)
{
    if (IsOver())
        return false;
    const int x = m_nBandX++;
    DrawColumns(dc, m_band.crEdge, {x - 1, x, x + 6, x + 5});
    DrawColumns(dc, m_band.crInner, {x + 1, x + 4});
    DrawColumns(dc, m_band.crCore, {x + 2, x + 3});
    if (x > kFirstBandX)
        RestoreColumn(dc, m_saved, x - 2);
    return true;
}

void CArrivalSweep::Finish(CDrawContext& dc, COLORREF crCurrent)
{
    DrawEnvelope(dc, crCurrent);
}

void AnimateArrival(CDrawContext& dc, COLORREF crPrevious, COLORREF crCurrent, COLORREF crNormal,
                    COLORREF crMail, const std::function<void()>& present,
                    const std::function<void(int ms)>& pause)
{
    CArrivalSweep sweep(dc, crPrevious, crNormal, crMail);
    while (sweep.Step(dc)) {
        if (present)
            present();
        if (pause)
            pause(kArrivalStepMs);
    }
    CArrivalSweep::Finish(dc, crCurrent);
    if (present)
        present();
}
