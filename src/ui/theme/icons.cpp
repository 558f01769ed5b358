#include "ui/theme/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quorvel {

namespace {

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

QPainterPath page()
{
    QPainterPath path = polyline({{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}}, true);
    path.addPath(polyline({{14, 3}, {14, 8}, {19, 8}}));
    return path;
}

// The strokes of one icon in the 24 by 24 design box.
QPainterPath strokesOf(Icon icon)
{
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
        for (const double y : {7.5, 12.0, 16.5}) {
            path.addPath(polyline({{4, y}, {8, y}}));
            path.addPath(polyline({{16, y}, {20, y}}));
        }
        break;
    case Icon::zippedFolder:
        path = polyline({{3, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 19}, {3, 19}}, true);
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
            const QRectF ring(12 - radius, 12 - radius, 2 * radius, 2 * radius);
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
        path.cubicTo(19, 16, 16, 19.5, 12, 21);
        path.cubicTo(8, 19.5, 5, 16, 5, 11);
        path.lineTo(5, 6);
        path.closeSubpath();
        break;
    }
    return path;
}

} // namespace

void paintIcon(QPainter &painter, Icon icon, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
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
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintIcon(painter, icon, QRectF(0, 0, side, side), color);
    return QIcon(pixmap);
}

} // namespace quorvel
