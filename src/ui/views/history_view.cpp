#include "ui/views/history_view.h"

#include "state/app_controller.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/views/view_parts.h"
#include "ui/widgets/panel.h"
#include "ui/widgets/transfer_rows.h"

#include <QHBoxLayout>
#include <QLabel>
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
    for (const auto &[filter, label] : filters) {
        auto *chip = new FilterChip(label, filter == m_filter);
        connect(chip, &QPushButton::clicked, this, [this, filter] { setFilter(filter); });
        chips->addWidget(chip);
        m_chips.append(chip);
    }
    chips->addStretch();
    layout->addLayout(chips);

    m_rows = new QWidget;
    auto *rowsLayout = new QVBoxLayout(m_rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    layout->addWidget(new Panel(m_rows, QMargins(20, 6, 20, 6)));
    layout->addWidget(plainLabel(u"В истории показаны передачи за текущий запуск."_s, appFont(11), AppColors::textFaint));
    layout->addStretch();

    connect(&m_controller, &AppController::changed, this, &HistoryView::refresh);
    refresh();
}

void HistoryView::setFilter(HistoryFilter filter)
{
    m_filter = filter;
    for (qsizetype i = 0; i < m_chips.size(); ++i)
        m_chips[i]->setSelected(static_cast<int>(i) == static_cast<int>(filter));
    m_shown.clear(); // rebuild whatever the items are
    refresh();
}

QList<TransferItem> HistoryView::shownItems() const
{
    QList<TransferItem> items;
    for (const TransferItem &item : m_controller.history()) {
        if (m_filter == HistoryFilter::all
            || (m_filter == HistoryFilter::sent && item.direction == TransferDirection::outgoing)
            || (m_filter == HistoryFilter::received && item.direction == TransferDirection::incoming))
            items.append(item);
    }
    return items;
}

void HistoryView::refresh()
{
    const QList<TransferItem> items = shownItems();
    QList<std::pair<QString, TransferStatus>> signature;
    for (const TransferItem &item : items)
        signature.append({item.id, item.status});
    if (signature == m_shown && !m_rows->layout()->isEmpty())
        return; // the history changes only when a transfer ends; progress ticks need no rebuild
    m_shown = signature;

    clearLayout(m_rows->layout());
    if (items.isEmpty()) {
        m_rows->layout()->addWidget(new EmptyState(u"Пока пусто. Передачи появятся здесь."_s));
        return;
    }
    for (const TransferItem &item : items)
        m_rows->layout()->addWidget(new HistoryRow(item, [this](const TransferItem &i) { m_controller.revealTransfer(i); }));
}

} // namespace quorvel
