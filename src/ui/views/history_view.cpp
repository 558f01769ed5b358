/*
 * Lists finished transfers, with chips to narrow them by direction and a button to clear the
 * history. The rows live in a TransferListModel that follows the controller; a chip's click goes
 * through setFilter, which sets the model's direction. Whatever changes the rows or the
 * controller's transfers ends in showEmptyState, which decides whether the placeholder and the
 * clear button are shown.
 */
#include "ui/views/history_view.h"

#include "state/app_controller.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/views/view_parts.h"
#include "ui/widgets/panel.h"
#include "ui/models/transfer_list_model.h"
#include "ui/widgets/transfer_rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvel {

HistoryView::HistoryView(AppController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(new ViewHeading(u"УЖЕ НА МЕСТЕ"_s, u"История передач."_s, u"Всё, чем вы поделились или что получили."_s));

    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    const std::pair<HistoryFilter, QString> filters[] = {
        {HistoryFilter::all, u"Все"_s}, {HistoryFilter::sent, u"Отправленные"_s}, {HistoryFilter::received, u"Полученные"_s}};
    // The order must match HistoryFilter's values, since setFilter finds the chip to select by its
    // position: sent is 1, and so is the place of its chip in m_chips.
    for (const auto &[filter, label] : filters) {
        auto *chip = new FilterChip(label, filter == m_filter);
        connect(chip, &QPushButton::clicked, this, [this, filter] { setFilter(filter); });
        chips->addWidget(chip);
        m_chips.append(chip);
    }
    chips->addStretch();
    m_clear = new QPushButton(u"Очистить историю"_s);
    m_clear->setObjectName(u"clearHistory"_s);
    m_clear->setProperty("variant", u"text"_s);
    m_clear->setCursor(Qt::PointingHandCursor);
    connect(m_clear, &QPushButton::clicked, this, [this] { m_controller.clearHistory(); });
    chips->addWidget(m_clear);
    layout->addLayout(chips);

    m_rows = new TransferListModel(TransferListModel::Shows::finished, this);
    m_rows->follow(m_controller);
    auto *rows = new QWidget;
    auto *rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    rowsLayout->addWidget(historyRowList(m_rows, [this](const TransferItem &item) { m_controller.revealTransfer(item); }));
    m_empty = new EmptyState(u"Пока пусто. Передачи появятся здесь."_s);
    rowsLayout->addWidget(m_empty);
    layout->addWidget(new Panel(rows, QMargins(20, 6, 20, 6)));
    // Read once, while the view is built: a later change of whether the history is kept does not
    // reach this line of text.
    const QString note = m_controller.keepsHistory()
                             ? u"В истории хранятся последние %1 передач, и после перезапуска тоже."_s.arg(
                                   AppController::keptHistoryItems())
                             : u"В истории показаны передачи за текущий запуск."_s;
    layout->addWidget(plainLabel(note, appFont(11), AppColors::textFaint));
    layout->addStretch();

    // Both signals have the same signature, which is what lets one loop connect them.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_rows, signal, this, &HistoryView::showEmptyState);
    connect(m_rows, &QAbstractItemModel::modelReset, this, &HistoryView::showEmptyState);
    // The rows' signals are not enough: a transfer hidden by the filter can finish without
    // touching a row here, yet it makes the clear button worth showing.
    connect(&m_controller, &AppController::transfersChanged, this, &HistoryView::showEmptyState);
    showEmptyState();
}

void HistoryView::setFilter(HistoryFilter filter)
{
    m_filter = filter;
    for (qsizetype i = 0; i < m_chips.size(); ++i)
        m_chips[i]->setSelected(static_cast<int>(i) == static_cast<int>(filter));
    switch (filter) {
    case HistoryFilter::all:
        // No direction lifts the restriction, so both sent and received transfers are listed.
        m_rows->setDirection(std::nullopt);
        break;
    case HistoryFilter::sent:
        m_rows->setDirection(TransferDirection::outgoing);
        break;
    case HistoryFilter::received:
        m_rows->setDirection(TransferDirection::incoming);
        break;
    }
    // Called directly, so the placeholder is right whether or not the new direction made the model
    // signal a change.
    showEmptyState();
}

QList<TransferItem> HistoryView::shownItems() const
{
    QList<TransferItem> items;
    for (int row = 0; row < m_rows->rowCount(); ++row)
        items.append(m_rows->itemAt(row));
    return items;
}

bool HistoryView::showsEmptyState() const
{
    // Asks for the widget's own hidden flag. isVisible would also be false while the whole view is
    // off screen, though the placeholder is due.
    return !m_empty->isHidden();
}

void HistoryView::showEmptyState()
{
    // The two decisions rest on different data. With the sent filter on and one finished incoming
    // transfer, there are no rows, so the placeholder shows, while the clear button stays because
    // the controller still holds a finished item.
    m_empty->setVisible(m_rows->rowCount() == 0);
    // Offered while there is something to clear, whichever direction the filter shows.
    const QList<TransferItem> &transfers = m_controller.transfers();
    m_clear->setVisible(std::any_of(transfers.cbegin(), transfers.cend(),
                                    [](const TransferItem &item) { return !isActive(item.status); }));
}

} // namespace quorvel
