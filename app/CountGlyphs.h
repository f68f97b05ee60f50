// The count popup's glyphs, drawn once at build time by CountGlyphMaker.
#pragma once

#include <cstdint>

// One picture of a glyph: its coverage (one byte a pixel, 0 none to 255 full) in m_nWidth x
// m_nHeight pixels from kCountCoverage[m_nStart], placed m_nLeft pixels right of the whole pixel
// of the pen and m_nTop pixels below the baseline's pixel row.
struct CGlyphPicture
{
    std::int16_t m_nLeft;
    std::int16_t m_nTop;
    std::uint8_t m_nWidth;
    std::uint8_t m_nHeight;
    std::uint16_t m_nStart;
};

// One character the popup can show. The pen moves m_nAdvance 64ths of a pixel after it; where
// the pen stands at n/64 past a whole pixel, the character is drawn with picture m_anPicture[n]
// of kCountPictures (fonts draw glyphs at quarter-pixel positions).
struct CCountGlyph
{
    char16_t m_ch;
    std::int16_t m_nAdvance;
    std::uint8_t m_anPicture[64];
};

// The line's ascent and descent in 64ths of a pixel.
extern const int kCountAscent;
extern const int kCountDescent;
extern const int kCountGlyphCount;
extern const CCountGlyph kCountGlyphs[];
extern const CGlyphPicture kCountPictures[];
extern const std::uint8_t kCountCoverage[];
