/*
 * Supplies the small display pieces that views are put together from: a bordered box, headings, a
 * tag, a status dot and a placeholder text. The heading and placeholder types only arrange labels
 * in their constructors, while the box, the tag and the dot paint themselves from stored values
 * that their setters change before asking for a repaint. The dot's drawing is a static function,
 * so other widgets can paint the same dot without a child widget.
 */
#include "ui/widgets/panel.h"

#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>

namespace quorvel {

// The child may be null, which gives an empty box. Without a border colour the common line colour
// is used.
Panel::Panel(QWidget *child, QMargins padding, std::optional<QColor> border, QWidget *parent)
    : QWidget(parent)
    , m_border(border.value_or(AppColors::line))
    , m_target(m_border)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    if (child)
        layout->addWidget(child);
    m_animation.setDuration(borderAnimationMs);
    // m_border is the colour now on screen and m_target the one it is heading for; only the
    // animation moves the first towards the second.
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_border = value.value<QColor>();
        update();
    });
}

void Panel::setBorderColor(std::optional<QColor> border)
{
    const QColor target = border.value_or(AppColors::line);
    // Compared with the target and not with the colour on screen, so repeating a call during the
    // fade does not restart it.
    if (target == m_target)
        return;
    m_target = target;
    m_animation.stop();
    // Starting from the colour on screen avoids a jump when the target changes midway through a
    // fade.
    m_animation.setStartValue(m_border);
    m_animation.setEndValue(target);
    m_animation.start();
}

void Panel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_border, 1));
    painter.setBrush(AppColors::surface);
    // A pen 1 wide is centred on its path, so the inset of half a pixel puts the line wholly
    // inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
}

PanelLabel::PanelLabel(const QString &title, const std::optional<QString> &tag, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plainLabel(title, roleFont(TextRole::mediumTitle), AppColors::text), 1);
    if (tag) {
        m_tag = new Tag(*tag, false);
        layout->addWidget(m_tag);
    }
}

// Changes a tag made by the constructor; a label built without one stays without.
void PanelLabel::setTag(const QString &tag)
{
    if (m_tag)
        m_tag->setText(tag);
}

Tag::Tag(const QString &text, bool live, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_live(live)
{
    // The font is set on the widget so that sizeHint measures with the same one the painter starts
    // with.
    setFont(appFont(10));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Tag::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // The width depends on the text and the size policy is fixed, so the layout must ask for the
    // hint again; a repaint alone would keep the old width.
    updateGeometry();
    update();
}

QSize Tag::sizeHint() const
{
    const int textWidth = fontMetrics().horizontalAdvance(m_text);
    // 10 on each side of the text, and 12 more for the dot: a text 40 wide gives 60, or 72 when
    // live.
    return {textWidth + 20 + (m_live ? 12 : 0), 22};
}

void Tag::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AppColors::line, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    int x = 10;
    if (m_live) {
        // The dot spans 10 to 16 and the text starts at 22. At a width of 72 that leaves 72 - 22 -
        // 10 = 40, just what sizeHint measured.
        OnlineDot::paintDot(painter, QPointF(x + 3, height() / 2.0), 6, AppColors::accent);
        x += 12;
    }
    painter.setPen(AppColors::textMuted);
    painter.drawText(QRect(x, 0, width() - x - 10, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

OnlineDot::OnlineDot(int diameter, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_color(color)
{
    // Room for the glow around the dot.
    setFixedSize(diameter + 20, diameter + 20);
}

void OnlineDot::setColor(QColor color)
{
    m_color = color;
    update();
}

// Leaves the painter without a pen and with the dot's colour as brush, so callers must set their
// own again before drawing on, as Tag does for its text.
void OnlineDot::paintDot(QPainter &painter, QPointF center, double diameter, const QColor &color)
{
    // The glow: the colour at 0.13 fading out over the blur radius of 10.
    const double glowRadius = diameter / 2 + 10;
    QRadialGradient glow(center, glowRadius);
    // Stops are fractions of the glow's radius. For a diameter of 6 the radius is 13 and the fade
    // begins at 3 / 13, about 0.23, right at the dot's edge; the even part inside is covered by
    // the dot drawn last.
    glow.setColorAt(diameter / 2 / glowRadius, AppColors::withOpacity(color, 0.13));
    glow.setColorAt(1, AppColors::withOpacity(color, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(center, glowRadius, glowRadius);
    painter.setBrush(color);
    painter.drawEllipse(center, diameter / 2, diameter / 2);
}

void OnlineDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred on the actual size, so the dot stays in the middle when an owner fixes another size
    // than the constructor's.
    paintDot(painter, QRectF(rect()).center(), m_diameter, m_color);
}

ViewHeading::ViewHeading(const QString &eyebrow, const QString &title, const QString &lede, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(plainLabel(eyebrow, appFont(10, QFont::DemiBold, 2.5), AppColors::accent));
    layout->addWidget(plainLabel(title, roleFont(TextRole::display), AppColors::text));
    QLabel *ledeLabel = plainLabel(lede, appFont(13.5), AppColors::textMuted);
    // Of the three labels only this one is set to wrap here, as it carries the running text.
    ledeLabel->setWordWrap(true);
    layout->addWidget(ledeLabel);
}

EmptyState::EmptyState(const QString &text, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 36, 24, 36);
    QLabel *label = plainLabel(text, appFont(13), AppColors::textMuted);
    // Centres the text both ways within the label, so it stays in the middle when the layout gives
    // it more room than it needs.
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
}

} // namespace quorvel
