// A colour as the packed value 0x00BBGGRR, red in the lowest byte.
#pragma once

#include <cstdint>

using COLORREF = std::uint32_t;

constexpr COLORREF MakeColor(int red, int green, int blue)
{
    return COLORREF(red & 0xFF) | (COLORREF(green & 0xFF) << 8) | (COLORREF(blue & 0xFF) << 16);
}
constexpr int RedOf(COLORREF color) { return int(color & 0xFF); }
constexpr int GreenOf(COLORREF color) { return int((color >> 8) & 0xFF); }
constexpr int BlueOf(COLORREF color) { return int((color >> 16) & 0xFF); }
