// Build tool: draws the count popup's characters in its font and writes them as C++ data.
//
// Usage: CountGlyphMaker OUTPUT.cpp (run with QT_QPA_PLATFORM=offscreen). The popup shows a
// count ("-1", "0" ... "2147483647"), " message" or " messages", or "???", in DejaVu Sans at
// 9 pixels without OpenType shaping; each of those characters is drawn here the way Qt draws
// it at every 64th of a pixel the pen may stand at, so that the popup needs no font at run time.
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QTextStream>
#include <QVector>
#include <cstdio>

namespace {

const QString kCharacters = QStringLiteral("0123456789-? megas");

struct CPicture
{
    int m_nLeft = 0;
    int m_nTop = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    QByteArray m_coverage;

    bool operator==(const CPicture&) const = default;
};

// The pen's whole pixel and the baseline's row in the scratch image.
constexpr int kPenX = 8;
constexpr int kBaseline = 16;

CPicture Draw(const QFont& font, QChar ch, int nSixtyFourths)
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QPointF(kPenX + nSixtyFourths / 64.0, kBaseline), QString(ch));
    }
    int nLeft = image.width(), nTop = image.height(), nRight = -1, nBottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                nLeft = qMin(nLeft, x);
                nRight = qMax(nRight, x);
                nTop = qMin(nTop, y);
                nBottom = qMax(nBottom, y);
            }
        }
    }
    CPicture picture;
    if (nRight < 0)
        return picture; // the space
    picture.m_nLeft = nLeft - kPenX;
    picture.m_nTop = nTop - kBaseline;
    picture.m_nWidth = nRight - nLeft + 1;
    picture.m_nHeight = nBottom - nTop + 1;
    for (int y = nTop; y <= nBottom; ++y)
        for (int x = nLeft; x <= nRight; ++x)
            picture.m_coverage.append(char(qAlpha(image.pixel(x, y))));
    return picture;
}

int SixtyFourths(qreal value)
{
    return qRound(value * 64);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: CountGlyphMaker OUTPUT.cpp\n");
        return 2;
    }

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(9);
    if (QFontInfo(font).family() != QLatin1String("DejaVu Sans")) {
        std::fprintf(stderr, "CountGlyphMaker: DejaVu Sans is not installed (fonts-dejavu-core)\n");
        return 1;
    }
    font.setStyleStrategy(QFont::PreferNoShaping);
    const QFontMetricsF metrics(font);

    // Each character's advance must not depend on its neighbour (no kerning), since the popup
    // adds them up one by one.
    for (QChar first : kCharacters) {
        for (QChar second : kCharacters) {
            if (SixtyFourths(metrics.horizontalAdvance(QString(first) + second)) !=
                SixtyFourths(metrics.horizontalAdvance(first)) +
                    SixtyFourths(metrics.horizontalAdvance(second))) {
                std::fprintf(stderr, "CountGlyphMaker: \"%c%c\" is kerned\n", first.toLatin1(),
                             second.toLatin1());
                return 1;
            }
        }
    }

    QVector<CPicture> pictures;
    QString glyphs;
    QTextStream glyphsOut(&glyphs);
    for (QChar ch : kCharacters) {
        glyphsOut << "    {u'" << ch << "', " << SixtyFourths(metrics.horizontalAdvance(ch))
                  << ", {";
        for (int n = 0; n < 64; ++n) {
            const CPicture picture = Draw(font, ch, n);
            qsizetype nIndex = pictures.indexOf(picture);
            if (nIndex < 0) {
                nIndex = pictures.size();
                pictures.append(picture);
            }
            glyphsOut << (n == 0 ? "" : ", ") << nIndex;
        }
        glyphsOut << "}},\n";
    }
    glyphsOut.flush();

    QString picturesText;
    QString coverageText;
    QTextStream picturesOut(&picturesText);
    QTextStream coverageOut(&coverageText);
    int nStart = 0;
    for (const CPicture& picture : pictures) {
        picturesOut << "    {" << picture.m_nLeft << ", " << picture.m_nTop << ", "
                    << picture.m_nWidth << ", " << picture.m_nHeight << ", " << nStart << "},\n";
        coverageOut << "   ";
        for (char coverage : picture.m_coverage)
            coverageOut << ' ' << uchar(coverage) << ',';
        coverageOut << '\n';
        nStart += int(picture.m_coverage.size());
    }
    picturesOut.flush();
    coverageOut.flush();
    if (pictures.size() > 256 || nStart > 65535) {
        std::fprintf(stderr, "CountGlyphMaker: too many pictures\n");
        return 1;
    }

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "CountGlyphMaker: cannot write %s\n", argv[1]);
        return 1;
    }
    QTextStream out(&file);
    out << "// The count popup's glyphs in DejaVu Sans at 9 pixels, written by CountGlyphMaker.\n"
        << "#include \"app/CountGlyphs.h\"\n\n"
        << "const int kCountAscent = " << SixtyFourths(metrics.ascent()) << ";\n"
        << "const int kCountDescent = " << SixtyFourths(metrics.descent()) << ";\n"
        << "const int kCountGlyphCount = " << kCharacters.size() << ";\n\n"
        << "const CCountGlyph kCountGlyphs[] = {\n"
        << glyphs << "};\n\n"
        << "const CGlyphPicture kCountPictures[] = {\n"
        << picturesText << "};\n\n"
        << "const std::uint8_t kCountCoverage[] = {\n"
        << coverageText << "    0};\n";
    out.flush();
    return file.error() == QFileDevice::NoError ? 0 : 1;
}
