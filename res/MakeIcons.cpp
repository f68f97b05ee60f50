// Build tool: draws the program's icon from the envelope picture, in the icon theme's sizes.
#include "graphics/DrawContext.h"
#include "graphics/Envelope.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include <cstdio>

namespace {

// The envelope in the mail colour, cut to its silhouette, on a transparent square.
QImage EnvelopeIcon()
{
    QImage view(kViewSize, kViewSize, QImage::Format_RGB32);
    CDrawContext dc(view);
    DrawEnvelope(dc, MakeColor(128, 128, 255));

    const QRegion silhouette = EnvelopeSilhouette();
    const QRect bounds = silhouette.boundingRect();
    const int side = std::max(bounds.width(), bounds.height());
    QImage icon(side, side, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    const QPoint origin((side - bounds.width()) / 2, (side - bounds.height()) / 2);
    for (const QRect& rect : silhouette) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                icon.setPixel(origin + QPoint(x, y) - bounds.topLeft(),
                              view.pixel(x - kViewOffset, y - kViewOffset));
    }
    return icon;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QImage icon = EnvelopeIcon();
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(size);
        if (!out.mkpath(folder))
            return 1;
        // Enlarged pixel for pixel; reduced smoothly so thin lines stay visible.
        const Qt::TransformationMode mode =
            size >= icon.width() ? Qt::FastTransformation : Qt::SmoothTransformation;
        const QImage scaled = icon.scaled(size, size, Qt::KeepAspectRatio, mode);
        if (!scaled.save(out.filePath(folder + QStringLiteral("/pelmora.png"))))
            return 1;
    }
    return 0;
}
