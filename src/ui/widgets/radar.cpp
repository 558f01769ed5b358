/*
 * Draws an animated radar in layers: a cached background, a glow sprite and dot on top, then a
 * cached caption strip. The caches are filled lazily: resizing or changing the caption only
 * empties them, and paintEvent renders what is missing or was made for another pixel ratio. While
 * the timer runs, tick turns elapsed time into a turn and setTurn schedules repaints of the dot's
 * old and new places. Painting and invalidation both get the dot's position from dotPosition and
 * ringSide, so the repainted areas match what is drawn.
 */
#include "ui/widgets/radar.h"

#include "platform/motion.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace quorvel {

namespace {

constexpr double dotRadius = 3;
constexpr double glowRadius = 7;
constexpr double glowSigma = 7;
// A Gaussian blur of sigma s reaches about 3 s beyond the shape.
constexpr double glowReach = glowRadius + 3 * glowSigma;

// The blurred glow of the dot: a disc of radius 7 at opacity 0.4 under a blur of sigma 7,
// which is a radial fall-off of the accent.
QPixmap glowSprite(qreal ratio)
{
    // The reach is 7 + 3 * 7 = 28, so the sprite is 56 logical pixels wide; at a ratio of 1.5 it
    // holds 84 device pixels.
    const int side = static_cast<int>(std::ceil(2 * glowReach));
    QPixmap sprite(QSize(side, side) * ratio);
    sprite.setDevicePixelRatio(ratio);
    sprite.fill(Qt::transparent);
    QPainter painter(&sprite);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient gradient(QPointF(side / 2.0, side / 2.0), glowReach);
    // Eleven stops approximate the curve. The centre has opacity 0.4; halfway, at distance 14,
    // outside is 10.5 and the opacity about 0.13; at the rim it is below 0.001, so the disc ends
    // without a visible edge.
    for (int i = 0; i <= 10; ++i) {
        const double distance = glowReach * i / 10.0;
        // A blurred disc: about the disc's opacity inside, a Gaussian edge outside.
        const double outside = std::max(0.0, distance - glowRadius * 0.5);
        const double opacity = 0.4 * std::exp(-(outside * outside) / (2 * glowSigma * glowSigma));
        gradient.setColorAt(i / 10.0, AppColors::withOpacity(AppColors::accent, opacity));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QPointF(side / 2.0, side / 2.0), glowReach, glowReach);
    return sprite;
}

} // namespace

Radar::Radar(Icon icon, int height, std::optional<QString> caption, int coreSide, QWidget *parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_caption(std::move(caption))
    , m_coreSide(coreSide)
{
    // The height is fixed because ringSide depends on it alone; extra width only adds room at the
    // sides. The timer is merely set up here and starts in showEvent.
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_timer.setInterval(frameMs);
    connect(&m_timer, &QTimer::timeout, this, &Radar::tick);
}

void Radar::setCaption(std::optional<QString> caption)
{
    // Having no caption differs from an empty one: without a value paintEvent skips the strip,
    // while an empty string still draws the fade over the rings.
    if (caption == m_caption)
        return;
    m_caption = std::move(caption);
    m_captionStrip = QPixmap();
    update();
}

QPointF Radar::dotPosition(double turn, QPointF center, double side)
{
    // A quarter turn is subtracted so that turn 0 is at the top. As y grows downwards, the dot
    // runs clockwise: 0.25 is at the right, 0.5 at the bottom. The factor 0.68 must equal the
    // middle ring's share in renderBackground, or the dot leaves its ring.
    const double angle = turn * 2 * std::numbers::pi - std::numbers::pi / 2;
    const double radius = 0.68 * side / 2;
    return center + QPointF(radius * std::cos(angle), radius * std::sin(angle));
}

QRectF Radar::dotBounds(double turn) const
{
    // The box covers the whole glow, not just the dot, with one pixel more for antialiased edges.
    // A smaller box would leave traces of the glow behind.
    const QPointF dot = dotPosition(turn, QRectF(rect()).center(), ringSide());
    return QRectF(dot - QPointF(glowReach, glowReach), QSizeF(2 * glowReach, 2 * glowReach)).adjusted(-1, -1, 1, 1);
}

void Radar::setTurn(double turn)
{
    // Keeps only the fraction, so that 1.25 becomes 0.25 and -0.1 becomes 0.9.
    const double next = turn - std::floor(turn);
    if (next == m_turn)
        return;
    // The old place must be marked before m_turn changes, since it is computed from it; otherwise
    // the previous dot would stay on the screen.
    update(dotBounds(m_turn).toAlignedRect());
    m_turn = next;
    update(dotBounds(m_turn).toAlignedRect());
}

void Radar::tick()
{
    // Nothing to show on a minimised window; the turn simply goes on from the clock.
    if (window()->isMinimized())
        return;
    // The turn comes from the elapsed time, not from a count of ticks, so late or dropped frames
    // do not slow the dot: 4500 ms after a start at 0.5 it is at 0.75.
    setTurn(m_turnAtStart + static_cast<double>(m_clock.elapsed()) / turnMs);
}

void Radar::showEvent(QShowEvent *)
{
    if (systemPrefersReducedMotion())
        return; // drawn still, the dot where it was
    // Taking the current turn as the new base lets the dot go on from where it stopped, without
    // jumping over the time spent hidden.
    m_turnAtStart = m_turn;
    m_clock.start();
    m_timer.start();
}

void Radar::hideEvent(QHideEvent *)
{
    m_timer.stop();
}

void Radar::resizeEvent(QResizeEvent *)
{
    m_background = QPixmap();
    m_captionStrip = QPixmap();
}

QRectF Radar::captionStrip() const
{
    const double stripHeight = 34;
    return {0, height() - stripHeight, static_cast<double>(width()), stripHeight};
}

// Over the dot too, so that the rings fade out under the text.
void Radar::renderCaption()
{
    const qreal ratio = devicePixelRatioF();
    const QRectF strip = captionStrip();
    m_captionStrip = QPixmap((strip.size() * ratio).toSize());
    m_captionStrip.setDevicePixelRatio(ratio);
    m_captionStrip.fill(Qt::transparent);
    QPainter painter(&m_captionStrip);
    const QRectF area(QPointF(0, 0), strip.size());
    QLinearGradient fade(area.topLeft(), area.bottomLeft());
    // The fade is complete after 40% of the 34 pixels, about 14, and the text is centred in the
    // area starting 8 pixels down.
    fade.setColorAt(0, Qt::transparent);
    fade.setColorAt(0.4, AppColors::surface);
    fade.setColorAt(1, AppColors::surface);
    painter.fillRect(area, fade);
    painter.setFont(appFont(10));
    painter.setPen(AppColors::textMuted);
    painter.drawText(area.adjusted(8, 8, -8, 0), Qt::AlignCenter, m_caption.value_or(QString()));
}

void Radar::renderBackground()
{
    const qreal ratio = devicePixelRatioF();
    m_background = QPixmap(size() * ratio);
    m_background.setDevicePixelRatio(ratio);
    m_background.fill(Qt::transparent);
    // The sprite depends on the pixel ratio too, so it is renewed along with the background and is
    // ready whenever the background is.
    m_glow = glowSprite(ratio);

    QPainter painter(&m_background);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    const QPointF center = area.center();

    const double glowExtent = 0.65 * std::min(area.width(), area.height()) / 2;
    QRadialGradient glow(center, glowExtent);
    glow.setColorAt(0, AppColors::withOpacity(AppColors::accent, 0x08 / 255.0));
    glow.setColorAt(1, Qt::transparent);
    painter.fillRect(area, glow);

    // The ring square is 1.55 times the height, so the outer rings run past the top and bottom
    // edges and are cut off there.
    const double half = ringSide() / 2;
    for (const auto &[share, opacity] : {std::pair{0.96, 0.043}, std::pair{0.68, 0.078}, std::pair{0.40, 0.125}}) {
        painter.setPen(QPen(AppColors::withOpacity(AppColors::accent, opacity), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(center, share * half, share * half);
    }

    const QRectF core(center - QPointF(m_coreSide / 2.0, m_coreSide / 2.0), QSizeF(m_coreSide, m_coreSide));
    QLinearGradient fill(core.topLeft(), core.bottomRight());
    fill.setColorAt(0, QColor::fromRgba(0xFF31483A));
    fill.setColorAt(1, QColor::fromRgba(0xFF25372B));
    painter.setPen(QPen(AppColors::withOpacity(AppColors::accent, 0x26 / 255.0), 1));
    painter.setBrush(fill);
    // A one-pixel pen is centred on its path; the inset of half a pixel keeps the border inside
    // the core square.
    painter.drawRoundedRect(core.adjusted(0.5, 0.5, -0.5, -0.5), 0.32 * m_coreSide, 0.32 * m_coreSide);
    const double iconSide = 0.45 * m_coreSide;
    paintIcon(painter, m_icon, QRectF(center - QPointF(iconSide / 2, iconSide / 2), QSizeF(iconSide, iconSide)),
              AppColors::accent);
}

void Radar::paintEvent(QPaintEvent *event)
{
    // The size in device pixels also changes when the window moves to a screen with another ratio,
    // which need not bring a resize event.
    if (m_background.isNull() || m_background.size() != size() * devicePixelRatioF())
        renderBackground();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPixmap(0, 0, m_background);

    const QPointF dot = dotPosition(m_turn, QRectF(rect()).center(), ringSide());
    // The sprite's width is in device pixels; dividing by twice its ratio gives half its logical
    // size, which centres it on the dot.
    painter.drawPixmap(dot - QPointF(m_glow.width(), m_glow.height()) / (2 * m_glow.devicePixelRatio()), m_glow);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::accent);
    painter.drawEllipse(dot, dotRadius, dotRadius);

    const QRectF strip = captionStrip();
    if (m_caption && event->rect().intersects(strip.toAlignedRect())) {
        if (m_captionStrip.isNull() || m_captionStrip.devicePixelRatio() != devicePixelRatioF())
            renderCaption();
        painter.drawPixmap(strip.topLeft(), m_captionStrip);
    }
}

} // namespace quorvel
