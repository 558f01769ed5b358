/*
 * Two buttons that paint themselves on top of QAbstractButton's click and check handling. The
 * square one renders its look into an image and copies that until its state, size or pixel ratio
 * changes. The switch paints directly, taking both its colours and its thumb's place from one
 * position, which an animation moves whenever the checked state toggles.
 */
#include "ui/widgets/buttons.h"

#include "ui/theme/app_colors.h"
#include "ui/theme/app_style.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvel {

SquareIconButton::SquareIconButton(Icon icon, const QString &tooltip, int side, QColor fill, QWidget *parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_side(side)
    , m_fill(fill)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    // Has Qt repaint the button when the pointer enters or leaves, so that the hover tint follows
    // it.
    setAttribute(Qt::WA_Hover);
}

void paintSquareButton(QPainter &painter, const QRect &rect, Icon icon, const QColor &fill, bool hovered, bool held)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(rect), 12, 12);
    painter.fillPath(square, fill);
    // A held button is usually hovered too, so the stronger press tint is tested first.
    if (held)
        painter.fillPath(square, QColor::fromRgba(0x1AFFFFFF));
    else if (hovered)
        painter.fillPath(square, QColor::fromRgba(0x0DFFFFFF));
    const double iconSide = rect.width() * 0.45;
    // Centres the icon: a side of 40 gives an 18 px icon with 11 px around it.
    const QRectF box(rect.x() + (rect.width() - iconSide) / 2, rect.y() + (rect.height() - iconSide) / 2, iconSide, iconSide);
    paintIcon(painter, icon, box, AppColors::textMuted);
    painter.restore();
}

void SquareIconButton::paintEvent(QPaintEvent *)
{
    const bool hovered = underMouse();
    const bool held = isDown();
    const bool ringed = AppStyle::showsFocusRing(this);
    // Hovered and held together make 3. No combination makes the initial -1, so the first paint
    // renders.
    const int state = (hovered ? 1 : 0) | (held ? 2 : 0) | (ringed ? 4 : 0);
    const qreal ratio = devicePixelRatioF();
    if (state != m_lookState || m_look.size() != size() * ratio || m_look.devicePixelRatio() != ratio) {
        m_lookState = state;
        m_look = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        m_look.setDevicePixelRatio(ratio);
        m_look.fill(Qt::transparent);
        QPainter painter(&m_look);
        paintSquareButton(painter, rect(), m_icon, m_fill, hovered, held);
        if (ringed)
            AppStyle::paintFocusRing(painter, QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, AppColors::accent);
    }
    QPainter(this).drawImage(QPointF(0, 0), m_look);
}

ToggleSwitch::Colors ToggleSwitch::settingsColors()
{
    return {AppColors::accent, QColor::fromRgba(0xFF183123), QColor::fromRgba(0xFF414A44), Qt::white};
}

ToggleSwitch::ToggleSwitch(bool on, Colors colors, QWidget *parent)
    : QAbstractButton(parent)
    , m_colors(colors)
    , m_position(on ? 1 : 0)
{
    setCheckable(true);
    // Set before toggled is connected, so a switch created on starts at its end without sliding
    // there.
    setChecked(on);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    m_animation.setDuration(150);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_position = value.toDouble();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, [this](bool checked) {
        m_animation.stop();
        // Starting from the current position lets a toggle in mid-slide turn back without a jump.
        m_animation.setStartValue(m_position);
        m_animation.setEndValue(checked ? 1.0 : 0.0);
        m_animation.start();
    });
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 2, -1, -2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::mix(m_colors.trackOff, m_colors.trackOn, m_position));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double thumb = track.height() - 6;
    // In the fixed 40 by 24 size the track is 38 by 20 and the thumb 14, so x runs from 4 to 22
    // and leaves 3 px at either end.
    const double x = track.left() + 3 + (track.width() - thumb - 6) * m_position;
    painter.setBrush(AppColors::mix(m_colors.thumbOff, m_colors.thumbOn, m_position));
    painter.drawEllipse(QRectF(x, track.top() + 3, thumb, thumb));
    if (AppStyle::showsFocusRing(this)) {
        const QRectF ring = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        AppStyle::paintFocusRing(painter, ring, ring.height() / 2, AppColors::text);
    }
}

} // namespace quorvel
