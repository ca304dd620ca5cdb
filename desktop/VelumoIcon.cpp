#include "VelumoIcon.h"

#include <QDirIterator>

QIcon VelumoIcon()
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("velumo"));
    if (!themed.isNull())
        return themed;
    // Every size the build rendered from the SVG, each file read for its size.
    QIcon icon;
    QDirIterator sizes(QStringLiteral(":/velumo/icons"), {QStringLiteral("*.png")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (sizes.hasNext())
        icon.addFile(sizes.next());
    return icon;
}
