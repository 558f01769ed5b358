/*
 * Turns the controller's whole transfer list into the rows of one filtered, optionally limited
 * list. Change reports reach apply(), which either overwrites single rows or hands the full list
 * to sync(). That picks the wanted items and has syncInPlace() or syncInOrder() make the rows fit
 * them. The last list received stays in m_current, so a new direction or limit, or the end of a
 * hold, can lay the rows out again without asking the controller.
 */
#include "ui/models/transfer_list_model.h"

#include "state/app_controller.h"

#include <QScopeGuard>
#include <QSet>

namespace quorvel {

TransferListModel::TransferListModel(Shows shows, QObject *parent)
    : QAbstractListModel(parent)
    , m_shows(shows)
{
}

void TransferListModel::follow(const AppController &controller)
{
    m_controller = &controller;
    connect(&controller, &AppController::transfersChanged, this,
            [this, &controller](const TransferChanges &changes) { apply(controller.transfers(), changes); });
    m_current = controller.transfers();
    sync(m_current);
}

void TransferListModel::apply(const QList<TransferItem> &current, const TransferChanges &changes)
{
    // The guard compares on every way out, so waitingCountChanged is emitted at most once per
    // change report, and only after the rows and m_waiting are final.
    const qsizetype waitingBefore = m_waiting;
    const auto reportWaiting = qScopeGuard([this, waitingBefore] {
        if (m_waiting != waitingBefore)
            emit waitingCountChanged();
    });
    m_current = current;
    if (needsSync(changes)) {
        sync(current);
        return;
    }
    for (const TransferItem &item : changes.updated) {
        const auto row = m_rowOf.constFind(item.id);
        if (row == m_rowOf.cend())
            continue;
        // New minus old: an item going from awaitingApproval to another status gives 0 - 1. The
        // old status is read from the row, so this has to come before the row is overwritten.
        m_waiting += (item.status == TransferStatus::awaitingApproval ? 1 : 0)
                     - (m_rows[*row].status == TransferStatus::awaitingApproval ? 1 : 0);
        m_rows[*row] = item;
        emit dataChanged(index(*row), index(*row));
    }
}

bool TransferListModel::peerAnnouncesEncryption(const TransferItem &item) const
{
    if (!m_controller)
        return false;
    const QList<RemoteDevice> &devices = m_controller->devices();
    return std::any_of(devices.cbegin(), devices.cend(), [&item](const RemoteDevice &device) {
        return device.id == item.peerId && !device.tlsFingerprint.isEmpty();
    });
}

void TransferListModel::setDirection(std::optional<TransferDirection> direction)
{
    if (direction == m_direction)
        return;
    m_direction = direction;
    sync(m_current);
}

void TransferListModel::setLimit(qsizetype limit)
{
    m_limit = limit;
    sync(m_current);
}

void TransferListModel::setHeld(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    // Starting a hold changes no row. Ending one runs the ordered pass, which takes out the rows
    // kept only for the hold.
    if (!held)
        sync(m_current);
}

int TransferListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant TransferListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const TransferItem &item = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return item.meta.name;
    default:
        return {};
    }
}

bool TransferListModel::matches(const TransferItem &item) const
{
    const bool active = isActive(item.status);
    return (m_shows == Shows::active ? active : !active) && (!m_direction || item.direction == *m_direction);
}

bool TransferListModel::needsSync(const TransferChanges &changes) const
{
    // A limited list may take in a row from beyond its end, and counts what is beyond.
    const bool limited = m_limit >= 0;
    if (std::any_of(changes.removed.cbegin(), changes.removed.cend(),
                    [&](const QString &id) { return limited || m_rowOf.contains(id); }))
        return true;
    if (std::any_of(changes.added.cbegin(), changes.added.cend(), [this](const TransferItem &item) { return matches(item); }))
        return true;
    // A disagreement means a row may have to come or go: an item that has just finished is still
    // in the active list's m_rowOf but no longer matches. A matching item beyond the limit
    // disagrees too, so its updates lead to a full pass.
    return std::any_of(changes.updated.cbegin(), changes.updated.cend(),
                       [this](const TransferItem &item) { return m_rowOf.contains(item.id) != matches(item); });
}

void TransferListModel::sync(const QList<TransferItem> &current)
{
    // The pointers lead into `current` and are valid only as long as it is; the rows hold copies.
    // With a limit of 3 and 5 matching items, wanted gets the first 3 while matching reaches 5.
    QList<const TransferItem *> wanted;
    qsizetype matching = 0;
    for (const TransferItem &item : current) {
        if (!matches(item))
            continue;
        ++matching;
        if (m_limit < 0 || wanted.size() < m_limit)
            wanted.append(&item);
    }
    if (m_held) {
        syncInPlace(current, wanted);
    } else {
        syncInOrder(wanted);
    }
    if (matching != m_matching) {
        m_matching = matching;
        emit matchingCountChanged();
    }
}

void TransferListModel::syncInPlace(const QList<TransferItem> &current, const QList<const TransferItem *> &wanted)
{
    // Built from the whole list, not from wanted, so a row that stopped matching still receives
    // its final values. An item gone from `current` is not found, and its row keeps the last ones.
    QHash<QString, const TransferItem *> now;
    now.reserve(current.size());
    for (const TransferItem &item : current)
        now.insert(item.id, &item);
    for (int row = 0; row < m_rows.size(); ++row) {
        const TransferItem *item = now.value(m_rows[row].id);
        if (item && !showSameValues(m_rows[row], *item)) {
            m_rows[row] = *item;
            emit dataChanged(index(row), index(row));
        }
    }
    // Under a hold the list can grow past its limit: the limit only picks wanted, and nothing here
    // drops the rows pushed out of it.
    QList<TransferItem> added;
    for (const TransferItem *item : wanted) {
        if (!m_rowOf.contains(item->id))
            added.append(*item);
    }
    if (!added.isEmpty()) {
        const int first = static_cast<int>(m_rows.size());
        beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
        m_rows.append(added);
        endInsertRows();
    }
    indexRows();
}

void TransferListModel::syncInOrder(const QList<const TransferItem *> &wanted)
{
    QSet<QString> wantedIds;
    wantedIds.reserve(wanted.size());
    for (const TransferItem *item : std::as_const(wanted))
        wantedIds.insert(item->id);

    // Rows whose items left go first, in runs from the end so that earlier rows keep their place.
    for (int row = static_cast<int>(m_rows.size()) - 1; row >= 0;) {
        if (wantedIds.contains(m_rows[row].id)) {
            --row;
            continue;
        }
        // With rows A B C D and B, C leaving, the scan stops at C (row 2), first moves back to 1,
        // rows 1 to 2 go in one step, and the scan goes on at row 0.
        int first = row;
        while (first > 0 && !wantedIds.contains(m_rows[first - 1].id))
            --first;
        beginRemoveRows({}, first, row);
        m_rows.remove(first, row - first + 1);
        endRemoveRows();
        row = first - 1;
    }

    // The rows left keep the controller's order, which never reorders items it keeps; new ones
    // go in between, in runs.
    QSet<QString> present;
    present.reserve(m_rows.size());
    for (const TransferItem &item : std::as_const(m_rows))
        present.insert(item.id);
    int row = 0;
    for (qsizetype i = 0; i < wanted.size();) {
        if (row < m_rows.size() && m_rows[row].id == wanted[i]->id) {
            if (!showSameValues(m_rows[row], *wanted[i])) {
                m_rows[row] = *wanted[i];
                emit dataChanged(index(row), index(row));
            }
            ++row;
            ++i;
            continue;
        }
        // A kept item that is not at this row means the orders differ. A hold can leave that
        // behind: C was added after A B, the controller's order is C A B, and C is wanted at row 0
        // where A stands.
        if (present.contains(wanted[i]->id)) {
            resetTo(wanted); // an order this list never sees from the controller; start afresh
            break;
        }
        qsizetype end = i;
        while (end < wanted.size() && !present.contains(wanted[end]->id))
            ++end;
        // With rows A D and wanted A B C D, the run starts at i = 1, row = 1 and ends at 3; rows 1
        // to 2 are inserted, and both indices move on to D at 3.
        beginInsertRows({}, row, row + static_cast<int>(end - i) - 1);
        QList<TransferItem> added;
        added.reserve(end - i);
        for (qsizetype k = i; k < end; ++k)
            added.append(*wanted[k]);
        m_rows.insert(row, added.size(), TransferItem());
        std::move(added.begin(), added.end(), m_rows.begin() + row);
        endInsertRows();
        row += static_cast<int>(end - i);
        i = end;
    }
    indexRows();
}

void TransferListModel::resetTo(const QList<const TransferItem *> &wanted)
{
    beginResetModel();
    m_rows.clear();
    for (const TransferItem *item : wanted)
        m_rows.append(*item);
    indexRows();
    endResetModel();
}

void TransferListModel::indexRows()
{
    m_rowOf.clear();
    m_rowOf.reserve(m_rows.size());
    m_waiting = 0;
    for (int row = 0; row < m_rows.size(); ++row) {
        m_rowOf.insert(m_rows[row].id, row);
        m_waiting += m_rows[row].status == TransferStatus::awaitingApproval ? 1 : 0;
    }
}

} // namespace quorvel
