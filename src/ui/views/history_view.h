#pragma once

#include "core/models/transfer.h"

#include <QWidget>

class QPushButton;

namespace quorvel {

class AppController;
class FilterChip;
class TransferListModel;

enum class HistoryFilter { all, sent, received };

// The third section: the finished transfers, of this run and, where the history is kept, of
// earlier ones, filtered by direction.
class HistoryView : public QWidget
{
public:
    explicit HistoryView(AppController &controller, QWidget *parent = nullptr);

    HistoryFilter filter() const { return m_filter; }
    void setFilter(HistoryFilter filter);
    // The items the panel shows now.
    QList<TransferItem> shownItems() const;
    bool showsEmptyState() const;

private:
    void showEmptyState();

    AppController &m_controller;
    HistoryFilter m_filter = HistoryFilter::all;
    QList<FilterChip *> m_chips;
    TransferListModel *m_rows = nullptr;
    QWidget *m_empty = nullptr;
    QPushButton *m_clear = nullptr;
};

} // namespace quorvel
