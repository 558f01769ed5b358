#include "ui/widgets/notice_strip.h"

#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace quorvel {

NoticeStrip::NoticeStrip(QWidget *parent)
    : QWidget(parent)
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
    parent->installEventFilter(this);
    hide();
}

void NoticeStrip::showNotice(const QString &message, bool isError, std::optional<Action> action)
{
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
    place();
    show();
    raise();
    update();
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
    const QWidget *host = parentWidget();
    const int width = std::min(560, host->width() - 32);
    resize(width, heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height());
    adjustSize();
    resize(width, height());
    move((host->width() - width) / 2, host->height() - height() - 120);
}

bool NoticeStrip::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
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
