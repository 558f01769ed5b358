/*
 * Draws the icons as stroked vector paths instead of loading images. strokesOf builds a path in a
 * 24 by 24 design box, with polyline and page as helpers, and paintIcon maps that box onto the
 * target rectangle and strokes it. makeIcon runs paintIcon on a transparent pixmap of double
 * resolution, and iconTile puts such an icon on a tinted label. Nothing is cached: the path is
 * built anew at each painting.
 */
#include "ui/theme/icons.h"

#include "ui/theme/app_colors.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace quorvel {

namespace {

// Joins the points with straight lines in the order given. It reads the first point
// unconditionally, so the list must hold at least one. With closed set, a last edge runs back to
// the first point.
QPainterPath polyline(std::initializer_list<QPointF> points, bool closed = false)
{
    QPainterPath path;
    const QPointF *first = points.begin();
    path.moveTo(*first);
    for (const QPointF *point = first + 1; point != points.end(); ++point)
        path.lineTo(*point);
    if (closed)
        path.closeSubpath();
    return path;
}

// The sheet of paper that the document and pdfDocument icons share. Its outline cuts the upper
// right corner from (14, 3) to (19, 8), and the second line draws the fold inside that cut.
QPainterPath page()
{
    QPainterPath path = polyline({{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}}, true);
    path.addPath(polyline({{14, 3}, {14, 8}, {19, 8}}));
    return path;
}

// The strokes of one icon in the 24 by 24 design box.
QPainterPath strokesOf(Icon icon)
{
    // Starts empty, so a case may either assign its first stroke or add to it. addPath keeps what
    // it adds as a separate stroke, with no line leading to it from the one before. An icon
    // without a case would come out blank.
    QPainterPath path;
    switch (icon) {
    case Icon::document:
        path = page();
        path.addPath(polyline({{9, 13}, {16, 13}}));
        path.addPath(polyline({{9, 17}, {16, 17}}));
        break;
    case Icon::pdfDocument:
        path = page();
        path.addPath(polyline({{9, 12}, {9, 18}}));
        path.addPath(polyline({{9, 12}, {11.5, 12}, {11.5, 15}, {9, 15}}));
        path.addPath(polyline({{13.5, 12}, {13.5, 18}, {16, 18}}));
        break;
    case Icon::picture:
        path.addRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
        path.addPath(polyline({{6.5, 17}, {10, 12.5}, {13, 15.5}, {15, 13.5}, {17.5, 17}}));
        path.addEllipse(QPointF(15, 8.8), 1.5, 1.5);
        break;
    case Icon::film:
        path.addRoundedRect(QRectF(4, 3, 16, 18), 1.5, 1.5);
        path.addPath(polyline({{8, 3}, {8, 21}}));
        path.addPath(polyline({{16, 3}, {16, 21}}));
        // These heights split the frame, which runs from 3 to 21, into four equal parts of 4.5: 3
        // + 4.5 = 7.5, then 12 and 16.5.
        for (const double y : {7.5, 12.0, 16.5}) {
            path.addPath(polyline({{4, y}, {8, y}}));
            path.addPath(polyline({{16, y}, {20, y}}));
        }
        break;
    case Icon::zippedFolder:
        path = polyline({{3, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 19}, {3, 19}}, true);
        // The zip's teeth alternate: three to the left of x = 15 at 10, 13 and 16, and two to the
        // right of it at 11.5 and 14.5, halfway between them.
        for (const double y : {10.0, 13.0, 16.0})
            path.addPath(polyline({{13, y}, {15, y}}));
        path.addPath(polyline({{15, 11.5}, {17, 11.5}}));
        path.addPath(polyline({{15, 14.5}, {17, 14.5}}));
        break;
    case Icon::close:
        path = polyline({{6, 6}, {18, 18}});
        path.addPath(polyline({{18, 6}, {6, 18}}));
        break;
    case Icon::openInNew:
        path = polyline({{10, 5}, {5, 5}, {5, 19}, {19, 19}, {19, 14}});
        path.addPath(polyline({{13, 5}, {19, 5}, {19, 11}}));
        path.addPath(polyline({{19, 5}, {11, 13}}));
        break;
    case Icon::arrowOutgoing:
        path = polyline({{7, 17}, {17, 7}});
        path.addPath(polyline({{9, 7}, {17, 7}, {17, 15}}));
        break;
    case Icon::arrowIncoming:
        path = polyline({{17, 7}, {7, 17}});
        path.addPath(polyline({{7, 9}, {7, 17}, {15, 17}}));
        break;
    case Icon::wifiTethering:
        path.addEllipse(QPointF(12, 12), 1.6, 1.6);
        for (const double radius : {4.5, 8.5}) {
            // arcTo takes the square around the circle, not its centre: radius 4.5 gives a square
            // from 7.5 with side 9.
            const QRectF ring(12 - radius, 12 - radius, 2 * radius, 2 * radius);
            // Without this move, arcTo would first draw a line from the current position to the
            // start of the arc. Qt counts angles counterclockwise from three o'clock, so 250
            // degrees from -35 end at 215 and leave a gap of 110 degrees centred on the bottom.
            path.arcMoveTo(ring, -35);
            path.arcTo(ring, -35, 250);
        }
        break;
    case Icon::download:
        path = polyline({{12, 4}, {12, 15}});
        path.addPath(polyline({{7, 10}, {12, 15}, {17, 10}}));
        path.addPath(polyline({{5, 19.5}, {19, 19.5}}));
        break;
    case Icon::article:
        path.addRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
        path.addPath(polyline({{8, 9}, {16, 9}}));
        path.addPath(polyline({{8, 12}, {16, 12}}));
        path.addPath(polyline({{8, 15}, {13, 15}}));
        break;
    case Icon::copy:
        path.addRoundedRect(QRectF(8, 7, 11, 14), 1.5, 1.5);
        path.addPath(polyline({{5, 17}, {5, 4}, {15, 4}}));
        break;
    case Icon::folderOpen:
        path = polyline({{3, 19}, {3, 6}, {9, 6}, {11, 8}, {19, 8}, {19, 11}});
        path.addPath(polyline({{3, 19}, {6, 11}, {22, 11}, {19, 19}}, true));
        break;
    case Icon::remove:
        path = polyline({{5, 7}, {19, 7}});
        path.addPath(polyline({{9, 7}, {9, 4.5}, {15, 4.5}, {15, 7}}));
        path.addPath(polyline({{7, 7}, {8, 20}, {16, 20}, {17, 7}}));
        path.addPath(polyline({{10.5, 10.5}, {10.5, 16.5}}));
        path.addPath(polyline({{13.5, 10.5}, {13.5, 16.5}}));
        break;
    case Icon::shield:
        path.moveTo(12, 3);
        path.lineTo(19, 6);
        path.lineTo(19, 11);
        // The two curves mirror each other about x = 12, so a control point moved on one side
        // needs its twin moved too: 19 pairs with 5, and 16 with 8.
        path.cubicTo(19, 16, 16, 19.5, 12, 21);
        path.cubicTo(8, 19.5, 5, 16, 5, 11);
        path.lineTo(5, 6);
        path.closeSubpath();
        break;
    case Icon::history: {
        const QRectF face(4, 4, 16, 16);
        path.arcMoveTo(face, 200);
        // The negative sweep runs clockwise, from 200 degrees to -120, which is 240. That leaves a
        // gap of 40 degrees at the lower left, and the arrowhead sits near the starting end.
        path.arcTo(face, 200, -320);
        path.addPath(polyline({{3.2, 9}, {4.6, 12.6}, {7.6, 10.6}}));
        path.addPath(polyline({{12, 8}, {12, 12}, {15, 14}}));
        break;
    }
    case Icon::settings:
        for (int i = 0; i < 8; ++i) {
            // Eight teeth stand 45 degrees apart, each running from the rim at radius 6.2 out to
            // 8.6. For i = 2 the angle is 90 degrees, and the tooth goes from (12, 18.2) to (12,
            // 20.6), downwards because y grows down.
            const double angle = i * std::numbers::pi / 4;
            path.addPath(polyline({{12 + 6.2 * std::cos(angle), 12 + 6.2 * std::sin(angle)},
                                   {12 + 8.6 * std::cos(angle), 12 + 8.6 * std::sin(angle)}}));
        }
        path.addEllipse(QPointF(12, 12), 6.2, 6.2);
        path.addEllipse(QPointF(12, 12), 2.6, 2.6);
        break;
    case Icon::monitor:
    case Icon::linuxMonitor:
        path.addRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
        path.addPath(polyline({{9, 20}, {15, 20}}));
        path.addPath(polyline({{12, 16}, {12, 20}}));
        if (icon == Icon::linuxMonitor) {
            path.addPath(polyline({{6.5, 8}, {13, 8}}));
            path.addPath(polyline({{6.5, 11}, {11, 11}}));
        }
        break;
    case Icon::wifi:
    case Icon::wifiOff:
        for (const double radius : {4.0, 8.0, 12.0}) {
            // The rings are centred on the dot at (12, 19), not on the middle of the box. The
            // largest, with radius 12, peaks at y = 7, and the sweep from 45 to 135 degrees keeps
            // the fan pointing up.
            const QRectF ring(12 - radius, 19 - radius, 2 * radius, 2 * radius);
            path.arcMoveTo(ring, 45);
            path.arcTo(ring, 45, 90);
        }
        path.addEllipse(QPointF(12, 19), 0.9, 0.9);
        if (icon == Icon::wifiOff)
            path.addPath(polyline({{4, 4}, {20, 20}}));
        break;
    case Icon::warning:
        path = polyline({{12, 3.5}, {21.5, 20}, {2.5, 20}}, true);
        path.addPath(polyline({{12, 9.5}, {12, 14}}));
        // The pen is 1.7 wide and reaches 0.85 to each side, more than this radius of 0.6, so the
        // circle closes up into a solid dot without a brush.
        path.addEllipse(QPointF(12, 17), 0.6, 0.6);
        break;
    case Icon::error:
        path.addEllipse(QPointF(12, 12), 9, 9);
        path.addPath(polyline({{12, 7.5}, {12, 13}}));
        path.addEllipse(QPointF(12, 16.3), 0.6, 0.6);
        break;
    case Icon::plus:
        path = polyline({{12, 5}, {12, 19}});
        path.addPath(polyline({{5, 12}, {19, 12}}));
        break;
    case Icon::chevronUp:
        path = polyline({{6, 15}, {12, 9}, {18, 15}});
        break;
    case Icon::chevronDown:
        path = polyline({{6, 9}, {12, 15}, {18, 9}});
        break;
    case Icon::folder:
        path = polyline({{3, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 19}, {3, 19}}, true);
        break;
    case Icon::laptop:
        path.addRoundedRect(QRectF(5, 5, 14, 10), 1.5, 1.5);
        path.addPath(polyline({{2.5, 18.5}, {21.5, 18.5}}));
        break;
    case Icon::smartphone:
    case Icon::androidPhone:
        path.addRoundedRect(QRectF(7, 2.5, 10, 19), 2.5, 2.5);
        if (icon == Icon::androidPhone)
            path.addPath(polyline({{7, 18}, {17, 18}}));
        break;
    case Icon::devices:
        path.addRoundedRect(QRectF(2.5, 5, 13, 10), 1.2, 1.2);
        path.addPath(polyline({{5, 18.5}, {13, 18.5}}));
        path.addRoundedRect(QRectF(15.5, 8, 6, 11.5), 1.5, 1.5);
        break;
    case Icon::bug:
        // A corner radius of 4 on a body 8 wide makes both ends half circles.
        path.addRoundedRect(QRectF(8, 7, 8, 13), 4, 4);
        path.addPath(polyline({{12, 10}, {12, 20}}));
        for (const double y : {10.0, 14.0, 18.0}) {
            // The legs mirror each other about x = 12, and their outer ends sit one unit higher
            // than the inner ones.
            path.addPath(polyline({{4.5, y - 1}, {8, y}}));
            path.addPath(polyline({{19.5, y - 1}, {16, y}}));
        }
        path.addPath(polyline({{9.5, 7}, {8, 4}}));
        path.addPath(polyline({{14.5, 7}, {16, 4}}));
        break;
    case Icon::speaker:
        path = polyline({{4, 9.5}, {8, 9.5}, {13, 5}, {13, 19}, {8, 14.5}, {4, 14.5}}, true);
        path.addPath(polyline({{16.5, 9}, {17.5, 12}, {16.5, 15}}));
        path.addPath(polyline({{19, 6.5}, {20.8, 12}, {19, 17.5}}));
        break;
    case Icon::closeToTray:
        path.addRoundedRect(QRectF(3.5, 4, 17, 13), 1.5, 1.5);
        path.addPath(polyline({{12, 8}, {12, 20}}));
        path.addPath(polyline({{8.5, 16.5}, {12, 20}, {15.5, 16.5}}));
        break;
    case Icon::tick:
        path = polyline({{5.5, 12.5}, {10, 17}, {18.5, 7.5}});
        break;
    case Icon::arrowForward:
        path = polyline({{5, 12}, {19, 12}});
        path.addPath(polyline({{13, 6}, {19, 12}, {13, 18}}));
        break;
    case Icon::lock:
    case Icon::lockOpen: {
        path.addRoundedRect(QRectF(5, 10.5, 14, 10.5), 2, 2);
        // The open shackle swings up on its left leg, free of the body.
        QPainterPath shackle;
        // Closed, the path climbs from the body's top edge at (16, 10.5) to (16, 7), arcs over to
        // (8, 7) and comes down to (8, 10.5). Open, it is laid out 8 units further left and starts
        // at y = 6.5 instead.
        shackle.moveTo(icon == Icon::lock ? 16 : 8, icon == Icon::lock ? 10.5 : 6.5);
        shackle.lineTo(icon == Icon::lock ? 16 : 8, 7);
        shackle.arcTo(QRectF(icon == Icon::lock ? 8 : 0, 3, 8, 8), 0, 180);
        shackle.lineTo(icon == Icon::lock ? 8 : 0, 10.5);
        // The shift brings the open shackle back over the body: its left leg reaches the body at
        // (8, 10.5), while the right one ends at (16, 7), 3.5 above it.
        path.addPath(icon == Icon::lock ? shackle : shackle.translated(8, 0));
        path.addPath(polyline({{12, 14.5}, {12, 17}}));
        break;
    }
    }
    return path;
}

} // namespace

void paintIcon(QPainter &painter, Icon icon, const QRectF &box, const QColor &color)
{
    // Paired with the restore below, so the caller's pen, brush, hints and transform come back
    // unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moving before scaling keeps the offset in the caller's units; the other way round it would
    // be scaled too.
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    // The width is in design units and grows with the box: at 48 by 48 the scale is 2 and the
    // stroke is 3.4 wide.
    QPen pen(color, 1.7);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(strokesOf(icon));
    painter.restore();
}

QIcon makeIcon(Icon icon, const QColor &color, int side)
{
    QPixmap pixmap(side * 2, side * 2);
    // With this ratio the painter works in logical units. For side 24 the pixmap has 48 by 48
    // pixels, yet the box passed to paintIcon is 24 by 24.
    pixmap.setDevicePixelRatio(2);
    // A new QPixmap holds undefined pixels, so it must be cleared before the strokes go on.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintIcon(painter, icon, QRectF(0, 0, side, side), color);
    return QIcon(pixmap);
}

// The label is returned without a parent, so the caller has to put it in a layout or give it one.
// The default colour is an invalid QColor, which stands for the accent.
QLabel *iconTile(Icon icon, int tileSide, int iconSide, int radius, QColor color)
{
    if (!color.isValid())
        color = AppColors::accent;
    auto *tile = new QLabel;
    tile->setFixedSize(tileSide, tileSide);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(makeIcon(icon, color, iconSide).pixmap(iconSide, iconSide));
    // HexArgb keeps the alpha in the colour's name; the default format would drop it and make the
    // tile opaque.
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                            .arg(AppColors::withOpacity(color, 0.10).name(QColor::HexArgb))
                            .arg(radius));
    return tile;
}

} // namespace quorvel
