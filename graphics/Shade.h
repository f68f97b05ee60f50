// The two darker shades of a colour that give the envelope its bevels.
#pragma once

#include "core/ColorRef.h"

// The amounts of the two shades: the lighter bevel (outer lines, top and left edges) and the
// darker one (inner lines, stamp edge, address lines).
constexpr int kShadeLight = 64;
constexpr int kShadeDark = 96;

// Each of red, green and blue becomes max(0, channel - amount) on its own; no channel borrows
// from another, and the top byte passes through unchanged.
[[nodiscard]] constexpr COLORREF ShadeColor(COLORREF color, int amount)
{
    COLORREF shaded = color & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const int channel = int((color >> shift) & 0xFFu);
        const int darker = channel > amount ? channel - amount : 0;
        shaded |= COLORREF(darker) << shift;
    }
    return shaded;
}
