// The five count cursors, loaded from the program's resources (res/cursors).
#include "app/Cursors.h"

#include <QImage>
#include <QPixmap>
#include <QString>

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

QCursor LoadCountCursor(int index)
{
    if (index < 0 || index >= kCountCursors)
        return QCursor(Qt::ArrowCursor);
    RegisterResources();
    // From an image, not QPixmap's own loading: that would start the pixmap cache's clean-up
    // timer, which wakes the idle program up.
    const QPixmap picture =
        QPixmap::fromImage(QImage(QStringLiteral(":/cursors/count%1.xpm").arg(index)));
    return QCursor(picture, kHotSpotX, kHotSpotY);
}
