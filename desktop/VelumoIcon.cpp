#include "VelumoIcon.h"

#include <QImage>
#include <QPixmap>
#include <QResource>

namespace {

// Window managers and task bars draw a window's icon at these sizes at most; larger pictures
// (a dock's, a launcher's) come from the icon theme through the desktop entry.
constexpr int LargestWindowIcon = 64;

} // namespace

QIcon VelumoIcon()
{
    QIcon icon;
    const QIcon themed = QIcon::fromTheme(QStringLiteral("velumo"));
    if (!themed.isNull()) {
        for (const QSize &size : themed.availableSizes()) {
            if (size.width() <= LargestWindowIcon)
                icon.addPixmap(themed.pixmap(size));
        }
        return icon.isNull() ? themed : icon; // a theme with large or scalable pictures only
    }
    // The pictures the build rendered from the SVG, as plain pixels.
    for (const int size : {VELUMO_WINDOW_ICON_SIZES}) {
        const QResource pixels(QStringLiteral(":/velumo/icons/%1x%1/velumo.argb").arg(size));
        if (pixels.size() != qint64(size) * size * 4 ||
            pixels.compressionAlgorithm() != QResource::NoCompression)
            continue;
        const QImage image(pixels.data(), size, size, QImage::Format_ARGB32);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
