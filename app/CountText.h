// The count popup's text: a label that draws count texts from glyphs drawn at build time.
#pragma once

#include <QLabel>
#include <QString>

// A centred label in DejaVu Sans (or the system's sans-serif) at 9 pixels. Texts made of the
// characters a count text has (digits, '-', '?', ' ' and the letters of "messages") are drawn
// from the glyphs CountGlyphMaker drew at build time, to the same pixels the font draws, so
// that showing a count loads no font: fontconfig, FreeType and the font file stay out of the
// idle notifier. Any other text is drawn with the font.
class CCountText : public QLabel
{
public:
    explicit CCountText(const QString& text, QWidget* pParent = nullptr);

    // Shows text; a text the glyphs cannot draw loads the font.
    void ShowText(const QString& text);

    // Whether the build-time glyphs draw every character of `text`.
    [[nodiscard]] static bool HasGlyphs(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] bool DrawGlyphs();
    void ChooseShaping();

    bool m_bShapingChosen = false;
};
