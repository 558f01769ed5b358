#pragma once

#include "core/models/transfer.h"

#include <QWidget>

namespace quorvel {

class AppController;
class FilterChip;
class TransferListModel;

enum class HistoryFilter { all, sent, received };

// The third section: every finished transfer of this run, filtered by direction.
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
};

} // namespace quorvel
