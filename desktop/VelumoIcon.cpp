#include "VelumoIcon.h"

#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QResource>
#include <QStringList>

namespace {

// Window managers and task bars draw a window's icon at these sizes at most; larger pictures
// (a dock's, a launcher's) come from the icon theme through the desktop entry.
constexpr int WindowIconSizes[] = {VELUMO_WINDOW_ICON_SIZES};

// The theme's pictures of velumo at the window icon's sizes, looked up in the theme's folders
// where themes put an application's icon: <size>x<size>/apps (as hicolor does) or apps/<size>.
// A look-up through the theme's index would read hicolor's, which names hundreds of folders, and
// hold the event loop just as the window takes its first keys.
QIcon ThemePictures(const QString &theme, const QStringList &folders)
{
    QIcon icon;
    for (const int size : WindowIconSizes) {
        for (const QString &folder : folders) {
            const QString base = folder + u'/' + theme + u'/';
            const QPixmap fixed(base + QStringLiteral("%1x%1/apps/velumo.png").arg(size));
            const QPixmap picture =
                fixed.isNull() ? QPixmap(base + QStringLiteral("apps/%1/velumo.png").arg(size))
                               : fixed;
            if (picture.isNull())
                continue;
            icon.addPixmap(picture);
            break;
        }
    }
    if (!icon.isNull())
        return icon;
    // A theme with a scalable picture only.
    for (const QString &folder : folders) {
        const QString scalable =
            folder + u'/' + theme + QStringLiteral("/scalable/apps/velumo.svg");
        if (QFileInfo(scalable).isFile()) {
            icon.addFile(scalable);
            break;
        }
    }
    return icon;
}

} // namespace

QIcon VelumoIcon()
{
    const QStringList folders = QIcon::themeSearchPaths();
    QStringList themes{QIcon::themeName()};
    if (!themes.contains(QStringLiteral("hicolor")))
        themes.append(QStringLiteral("hicolor"));
    for (const QString &theme : themes) {
        if (theme.isEmpty())
            continue;
        const QIcon icon = ThemePictures(theme, folders);
        if (!icon.isNull())
            return icon;
    }
    // The pictures the build rendered from the SVG, as plain pixels.
    QIcon icon;
    for (const int size : WindowIconSizes) {
        const QResource pixels(QStringLiteral(":/velumo/icons/%1x%1/velumo.argb").arg(size));
        if (pixels.size() != qint64(size) * size * 4 ||
            pixels.compressionAlgorithm() != QResource::NoCompression)
            continue;
        const QImage image(pixels.data(), size, size, QImage::Format_ARGB32);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
