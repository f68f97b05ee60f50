// The five count cursors, loaded from the program's resources (res/cursors).
#include "app/Cursors.h"

#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QString>

#include <algorithm>

namespace {
constexpr int kHotSpotX = 12;
constexpr int kHotSpotY = 1;
} // namespace

// The resources live in a static library, so they are registered by hand, once.
static void RegisterResources()
{
    static const bool bRegistered = [] {
        Q_INIT_RESOURCE(pelmora);
        return true;
    }();
    Q_UNUSED(bRegistered);
}

QCursor LoadCountCursor(int index, int nScale)
{
    if (index < 0 || index >= kCountCursors)
        return QCursor(Qt::ArrowCursor);
    RegisterResources();
    // Read as XPM and nothing else: a reader left to find the format itself loads every
    // image-format plugin to ask it, and they stay loaded.
    QImageReader reader(QStringLiteral(":/cursors/count%1.xpm").arg(index), "xpm");
    reader.setAutoDetectImageFormat(false);
    // From an image, not QPixmap's own loading: that would start the pixmap cache's clean-up
    // timer, which wakes the idle program up.
    QImage image = reader.read();
    if (nScale > 1) {
        image = image.scaled(image.size() * nScale, Qt::IgnoreAspectRatio,
                             Qt::FastTransformation);
        image.setDevicePixelRatio(nScale);
    }
    const QPixmap picture = QPixmap::fromImage(image);
    // The X cursor takes the hot spot in the picture's own pixels.
    return QCursor(picture, kHotSpotX * std::max(nScale, 1), kHotSpotY * std::max(nScale, 1));
}
