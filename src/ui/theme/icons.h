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
};

void paintIcon(QPainter &painter, Icon icon, const QRectF &box, const QColor &color);
QIcon makeIcon(Icon icon, const QColor &color, int side = 24);

// The badge at the top of a dialog: the icon in the accent colour on a rounded square of the
// accent's faint tint.
QLabel *iconTile(Icon icon, int tileSide, int iconSide, int radius);

} // namespace quorvel
