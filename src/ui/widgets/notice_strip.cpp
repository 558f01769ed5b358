/*
 * Floats one message over the parent widget. showNotice fills in the text and buttons, starts the
 * hide timer if there is no action, then places and shows the strip. place() works out the resting
 * position from scratch and runs again when the area changes, when a watched widget is resized and
 * at each step of the entrance. The timer, the close button and the action button all end a notice
 * with a plain hide().
 */
#include "ui/widgets/notice_strip.h"

#include "platform/motion.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

constexpr int slideDistance = 12;

} // namespace

// The parent must not be null: its events are watched here, and place() falls back to its
// rectangle.
NoticeStrip::NoticeStrip(QWidget *parent)
    : QWidget(parent)
    , m_motionAllowed(!systemPrefersReducedMotion())
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 8, 8);
    layout->setSpacing(8);
    m_text = plainLabel(QString(), appFont(13), AppColors::text);
    m_text->setWordWrap(true);
    layout->addWidget(m_text, 1);
    m_action = new QPushButton;
    m_action->setProperty("variant", u"text"_s);
    m_action->setStyleSheet(u"color: %1; font-weight: 600;"_s.arg(AppColors::accent.name()));
    connect(m_action, &QPushButton::clicked, this, [this] {
        // The strip is already hidden while the action runs, so message() and hasAction() report
        // nothing from within it. An action may come without a function, hence the check.
        hide();
        if (m_run)
            m_run();
    });
    layout->addWidget(m_action);
    m_close = new QPushButton(u"Закрыть"_s);
    m_close->setProperty("variant", u"text"_s);
    connect(m_close, &QPushButton::clicked, this, &QWidget::hide);
    layout->addWidget(m_close);
    m_hide.setSingleShot(true);
    connect(&m_hide, &QTimer::timeout, this, &QWidget::hide);
    m_entrance.setStartValue(0.0);
    m_entrance.setEndValue(1.0);
    m_entrance.setDuration(180);
    m_entrance.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_entrance, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double shown = value.toDouble();
        // Each step starts from the resting place, so offsets do not add up and a resize midway is
        // followed. The strip stands 12 lower at 0, 6 lower at 0.5 and in place at 1.
        place();
        move(x(), y() + static_cast<int>(std::lround((1 - shown) * slideDistance)));
        if (auto *fade = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect()))
            fade->setOpacity(shown);
    });
    // Dropping the effect at the end deletes it and lets the strip paint directly again.
    connect(&m_entrance, &QVariantAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    parent->installEventFilter(this);
    hide();
}

void NoticeStrip::showNotice(const QString &message, bool isError, std::optional<Action> action)
{
    // Stopped first, or the countdown of the previous notice could hide this one early.
    m_hide.stop();
    m_text->setText(message);
    m_fill = isError ? QColor::fromRgba(0xFF3A2226) : AppColors::raised;
    m_run = action ? action->run : std::function<void()>();
    m_action->setVisible(action.has_value());
    m_close->setVisible(action.has_value());
    if (action)
        m_action->setText(action->label);
    else
        m_hide.start(displayMs);
    // Read before show(), which would make it false. A notice that replaces a visible one changes
    // in place, without a second entrance.
    const bool entering = isHidden();
    place();
    show();
    raise();
    update();
    if (entering && m_motionAllowed) {
        setGraphicsEffect(new QGraphicsOpacityEffect(this));
        // start() does nothing on a running animation, so one left over from a strip hidden midway
        // is stopped first.
        m_entrance.stop();
        m_entrance.start();
    }
}

// Stored for the next place(); unlike setArea, this does not move a visible strip.
void NoticeStrip::setKeepClearOf(std::function<std::optional<QRect>()> place)
{
    m_keepClear = std::move(place);
}

void NoticeStrip::setArea(std::function<QRect()> area)
{
    m_area = std::move(area);
    if (isVisible())
        place();
}

QString NoticeStrip::message() const
{
    return isVisible() ? m_text->text() : QString();
}

bool NoticeStrip::hasAction() const
{
    return isVisible() && m_action->isVisible();
}

void NoticeStrip::place()
{
    const QRect area = m_area ? m_area() : parentWidget()->rect();
    // Keeps 16 free on each side: an area 500 wide gives 468, while one of 800 gives the full 560.
    const int width = std::min(560, area.width() - 32);
    resize(width, heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height());
    adjustSize();
    // adjustSize may settle on another width. This restores the wanted one and keeps the height.
    resize(width, height());
    // QRect::bottom() is one less than the true edge, hence the + 1. With an area from 0 to 600
    // and a height of 48, the top is 599 + 1 - 16 - 48 = 536.
    QRect placed(QPoint(area.left() + (area.width() - width) / 2, area.bottom() + 1 - 16 - height()), size());
    if (const std::optional<QRect> clear = m_keepClear ? m_keepClear() : std::nullopt;
        clear && placed.intersects(clear->adjusted(0, -12, 0, 12)) && clear->top() - 12 - height() >= area.top())
        placed.moveBottom(clear->top() - 12);
    move(placed.topLeft());
}

bool NoticeStrip::eventFilter(QObject *watched, QEvent *event)
{
    // The parent, or the area the strip floats over, changed size.
    if (event->type() == QEvent::Resize && isVisible())
        place();
    return QWidget::eventFilter(watched, event);
}

void NoticeStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

} // namespace quorvel
