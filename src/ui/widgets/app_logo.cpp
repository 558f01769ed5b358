/*
 * Draws the mark from one vector path and sets it on an accent plate. The logo rasterizes the path
 * at its first paint and again when the screen's pixel ratio changes; other paints only copy the
 * pixmap. The plate paints its own background and leaves the mark to a child logo of the same
 * size.
 */
#include "ui/widgets/app_logo.h"

#include "ui/theme/app_colors.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quorvel {

QPainterPath QuorvelLogo::markPath()
{
    QPainterPath path;
    // Odd-even filling turns the polygons, which lie inside the rounded square, into holes.
    path.setFillRule(Qt::OddEvenFill);
    path.addRoundedRect(QRectF(20, 20, 120, 120), 22, 22);
    path.addPolygon(QPolygonF({{43, 70}, {89, 70}, {109, 50}, {126, 50}, {92, 84}, {46, 84}}));
    path.closeSubpath();
    path.addPolygon(QPolygonF({{34, 91}, {80, 91}, {59, 112}, {42, 112}}));
    path.closeSubpath();
    return path;
}

QuorvelLogo::QuorvelLogo(int size, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void QuorvelLogo::paintEvent(QPaintEvent *)
{
    const qreal ratio = devicePixelRatioF();
    if (m_cache.isNull() || m_cache.devicePixelRatio() != ratio) {
        m_cache = QPixmap(size() * ratio);
        m_cache.setDevicePixelRatio(ratio);
        m_cache.fill(Qt::transparent);
        QPainter cachePainter(&m_cache);
        cachePainter.setRenderHint(QPainter::Antialiasing);
        // The 160-unit design box is mapped to logical pixels, so a 40 px logo scales by 0.25.
        cachePainter.scale(width() / 160.0, width() / 160.0);
        cachePainter.fillPath(markPath(), AppColors::onAccent);
    }
    QPainter(this).drawPixmap(0, 0, m_cache);
}

QuorvelLogoPlate::QuorvelLogoPlate(int size, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(size, size);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QuorvelLogo(size));
}

void QuorvelLogoPlate::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::accent);
    painter.drawRoundedRect(QRectF(rect()), 0.31 * width(), 0.31 * width());
}

} // namespace quorvel
