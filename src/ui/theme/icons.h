#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QLabel;
class QPainter;

namespace quorvel {

// The outlined icons of the window, painted as strokes from a 24 by 24 design, so they stay
// sharp at every size and need no icon files.
enum class Icon {
    picture,
    film,
    zippedFolder,
    pdfDocument,
    document,
    close,
    openInNew,
    arrowOutgoing,
    arrowIncoming,
    wifiTethering,
    download,
    article,
    copy,
    folderOpen,
    remove,
    shield,
    history,
    settings,
    monitor,
    wifi,
    wifiOff,
    warning,
    error,
    plus,
    chevronUp,
    chevronDown,
    folder,
    laptop,
    smartphone,
    androidPhone,
    linuxMonitor,
    devices,
    bug,
    speaker,
    closeToTray,
    tick,
    arrowForward,
    lock,
    lockOpen,
};

void paintIcon(QPainter &painter, Icon icon, const QRectF &box, const QColor &color);
QIcon makeIcon(Icon icon, const QColor &color, int side = 24);

// The badge at the top of a dialog: the icon in the accent colour (or the one given) on a
// rounded square of its faint tint.
QLabel *iconTile(Icon icon, int tileSide, int iconSide, int radius, QColor color = {});

} // namespace quorvel
