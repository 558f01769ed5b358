#include "ui/widgets/transfer_rows.h"

#include "core/util/file_names.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/file_glyph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStringBuilder>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace transfertext {

namespace {

QString guillemets(const QString &name)
{
    return u'«' % name % u'»';
}

} // namespace

QString counterpart(const TransferItem &item)
{
    if (item.status == TransferStatus::awaitingApproval)
        return u"Ждём ответа "_s % guillemets(item.peerName);
    return (item.direction == TransferDirection::outgoing ? u"На "_s : u"От "_s) % guillemets(item.peerName);
}

QString statusLine(const TransferItem &item)
{
    if (item.status == TransferStatus::awaitingApproval)
        return u"Ожидание подтверждения"_s;
    QString line = formatBytes(static_cast<double>(item.bytesTransferred)) % u" из "_s
                   % formatBytes(static_cast<double>(item.meta.size));
    if (item.bytesPerSecond > 0)
        line += u" · "_s % formatBytes(item.bytesPerSecond) % u"/с"_s;
    return line;
}

QString percent(const TransferItem &item)
{
    if (item.status == TransferStatus::awaitingApproval)
        return {};
    return QString::number(std::lround(item.progress() * 100)) % u'%';
}

QString historySubline(const TransferItem &item)
{
    return (item.direction == TransferDirection::incoming ? u"от "_s : u"на "_s) % guillemets(item.peerName) % u" · "_s
           % formatBytes(static_cast<double>(item.meta.size));
}

StatusLabel statusLabel(const TransferItem &item)
{
    const QColor done = QColor::fromRgba(0xFFA7C7B3);
    switch (item.status) {
    case TransferStatus::completed:
        return {item.direction == TransferDirection::incoming ? u"Получено"_s : u"Отправлено"_s, done};
    case TransferStatus::declined:
        return {u"Отклонено"_s, AppColors::textMuted};
    case TransferStatus::failed:
        return {item.isCancelled() ? u"Отменено"_s : u"Ошибка"_s, AppColors::danger};
    default:
        return {QString(), AppColors::textMuted};
    }
}

std::optional<QString> finishTime(const TransferItem &item)
{
    if (!item.finishedAt)
        return std::nullopt;
    return toLocalDateTime(*item.finishedAt).toString(u"HH:mm"_s);
}

} // namespace transfertext

namespace {

// An arrow in the accent colour: up and right for sending, down and left for receiving.
class DirectionArrow : public QWidget
{
public:
    explicit DirectionArrow(TransferDirection direction)
        : m_icon(direction == TransferDirection::outgoing ? Icon::arrowOutgoing : Icon::arrowIncoming)
    {
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintIcon(painter, m_icon, QRectF(rect()), AppColors::accent);
    }

private:
    Icon m_icon;
};

QWidget *elided(const QString &text, const QFont &font, const QColor &color)
{
    return new ElidedLabel(text, font, color);
}

} // namespace

ActiveTransferCard::ActiveTransferCard(const TransferItem &item, Action cancel, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(9);

    auto *top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(new DirectionArrow(item.direction), 0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(elided(item.meta.name, appFont(13, QFont::Medium), AppColors::text));
    names->addWidget(elided(transfertext::counterpart(item), appFont(11), AppColors::textMuted));
    top->addLayout(names, 1);
    m_hasCancel = cancel && item.direction == TransferDirection::outgoing && isActive(item.status);
    if (m_hasCancel) {
        auto *button = new SquareIconButton(Icon::close, u"Отменить"_s, 32, QColor::fromRgba(0x05FFFFFF));
        connect(button, &QAbstractButton::clicked, this, [cancel, item] { cancel(item); });
        top->addWidget(button, 0, Qt::AlignTop);
    }
    layout->addLayout(top);

    const bool waiting = item.status == TransferStatus::awaitingApproval;
    layout->addWidget(new TransferProgressBar(waiting ? std::nullopt : std::optional<double>(item.progress())));

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(elided(transfertext::statusLine(item), appFont(10), AppColors::textMuted), 1);
    bottom->addWidget(plainLabel(transfertext::percent(item), appFont(10), AppColors::textMuted));
    layout->addLayout(bottom);
}

void ActiveTransferCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AppColors::withOpacity(AppColors::accent, 0.12), 1));
    painter.setBrush(AppColors::withOpacity(AppColors::accent, 0.035));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

TransferProgressBar::TransferProgressBar(std::optional<double> value, QWidget *parent)
    : QWidget(parent)
    , m_value(value)
{
    setFixedHeight(5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_sweep.setStartValue(0.0);
    m_sweep.setEndValue(1.0);
    m_sweep.setDuration(1400);
    m_sweep.setLoopCount(-1);
    connect(&m_sweep, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void TransferProgressBar::showEvent(QShowEvent *)
{
    if (!m_value)
        m_sweep.start();
}

void TransferProgressBar::hideEvent(QHideEvent *)
{
    m_sweep.stop();
}

void TransferProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(rect());
    const double radius = track.height() / 2;
    painter.setBrush(QColor::fromRgba(0x0BFFFFFF));
    painter.drawRoundedRect(track, radius, radius);
    painter.setBrush(AppColors::accent);
    if (m_value) {
        const double width = track.width() * std::clamp(*m_value, 0.0, 1.0);
        if (width > 0)
            painter.drawRoundedRect(QRectF(track.left(), track.top(), std::max(width, track.height()), track.height()),
                                    radius, radius);
        return;
    }
    // A third of the track sweeping across it.
    const double phase = m_sweep.currentValue().toDouble();
    const double segment = track.width() / 3;
    const double x = -segment + (track.width() + segment) * phase;
    painter.setClipRect(track);
    painter.drawRoundedRect(QRectF(x, track.top(), segment, track.height()), radius, radius);
}

HistoryRow::HistoryRow(const TransferItem &item, Action open, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(12);
    layout->addWidget(new FileGlyph(item.meta.name, 41, 45));

    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(elided(item.meta.name, appFont(12, QFont::Medium), AppColors::text));
    texts->addWidget(elided(transfertext::historySubline(item), appFont(10), AppColors::textMuted));
    layout->addLayout(texts, 1);

    const transfertext::StatusLabel status = transfertext::statusLabel(item);
    layout->addWidget(plainLabel(status.text, appFont(11), status.color));

    const std::optional<QString> time = transfertext::finishTime(item);
    m_hasOpen = item.direction == TransferDirection::incoming && item.status == TransferStatus::completed
                && item.savedPath.has_value();
    if (m_hasOpen) {
        auto *button = new SquareIconButton(Icon::openInNew, u"Открыть"_s, 32);
        connect(button, &QAbstractButton::clicked, this, [open, item] {
            if (open)
                open(item);
        });
        layout->addWidget(button);
    } else if (time) {
        layout->addSpacing(4);
    }
    if (time) {
        QLabel *clock = plainLabel(*time, appFont(10), AppColors::textFaint);
        clock->setFixedWidth(52);
        clock->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(clock);
    }
}

void HistoryRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(QRectF(0, height() - 1, width(), 1), AppColors::line);
}

} // namespace quorvel
