/*
 * Turns the flat send queue into the rows a list view shows and keeps them in step with the groups
 * the user opens. buildQueueRows() does the full layout and setQueue() uses it inside a model
 * reset, while toggleGroup() edits the rows in place and so must produce the same layout. Both
 * rely on m_opened, the set of open folder keys, which outlives a change of the queue: a group
 * that was open is laid out open again.
 */
#include "ui/models/queue_model.h"

#include <QFileInfo>
#include <QHash>

namespace quorvel {

QList<QueueRow> buildQueueRows(const QList<OutgoingFile> &queue, const QSet<QString> &opened)
{
    // Files and groups in the order of their first file.
    struct Entry
    {
        std::optional<OutgoingFile> file;
        QString folderKey;
    };
    // For a queue of a, X/1, b, X/2 the order becomes a, X, b, and both files of X gather in one
    // group at the place of X/1.
    QList<Entry> order;
    QHash<QString, QList<OutgoingFile>> groups;
    for (const OutgoingFile &file : queue) {
        if (!file.folder) {
            order.append({file, {}});
        } else {
            // This check has to come before the append below, which creates the group; afterwards
            // the folder would look already known and get no entry.
            if (!groups.contains(*file.folder))
                order.append({std::nullopt, *file.folder});
            groups[*file.folder].append(file);
        }
    }
    QList<QueueRow> rows;
    for (const Entry &entry : order) {
        if (entry.file) {
            rows.append({QueueRow::Kind::file, *entry.file, {}, {}});
            continue;
        }
        const QList<OutgoingFile> &files = groups[entry.folderKey];
        rows.append({QueueRow::Kind::folder, {}, entry.folderKey, files});
        if (opened.contains(entry.folderKey)) {
            for (const OutgoingFile &file : files)
                rows.append({QueueRow::Kind::nestedFile, file, {}, {}});
        }
    }
    return rows;
}

qint64 totalSize(const QList<OutgoingFile> &files)
{
    qint64 total = 0;
    for (const OutgoingFile &file : files)
        total += file.size;
    return total;
}

void QueueModel::setQueue(const QList<OutgoingFile> &queue)
{
    // An equal queue is dropped here because a reset makes attached views lose their selection and
    // current item.
    if (queue == m_queue)
        return;
    beginResetModel();
    m_queue = queue;
    m_rows = buildQueueRows(m_queue, m_opened);
    endResetModel();
}

void QueueModel::toggleGroup(const QString &folderKey)
{
    const auto folder = std::find_if(m_rows.cbegin(), m_rows.cend(), [&folderKey](const QueueRow &row) {
        return row.kind == QueueRow::Kind::folder && row.folderKey == folderKey;
    });
    if (folder == m_rows.cend())
        return;
    // The nested rows start right below the folder row. With the folder at row 2 and three files,
    // first is 3 and the range announced is 3 to 5.
    const int first = static_cast<int>(folder - m_rows.cbegin()) + 1;
    // Taken as a list of its own because the folder iterator must not be used once m_rows changes
    // below. It holds at least one file, since a group exists only through its files, so the
    // announced range is never empty.
    const QList<OutgoingFile> files = folder->folderFiles;
    if (m_opened.remove(folderKey)) {
        beginRemoveRows({}, first, first + static_cast<int>(files.size()) - 1);
        m_rows.remove(first, files.size());
        endRemoveRows();
    } else {
        m_opened.insert(folderKey);
        beginInsertRows({}, first, first + static_cast<int>(files.size()) - 1);
        QList<QueueRow> nested;
        for (const OutgoingFile &file : files)
            nested.append({QueueRow::Kind::nestedFile, file, {}, {}});
        // Opens the gap with blank rows in one step and then fills it, so the rows behind are not
        // shifted once per file.
        m_rows.insert(first, nested.size(), QueueRow{});
        std::move(nested.begin(), nested.end(), m_rows.begin() + first);
        endInsertRows();
    }
    emit dataChanged(index(first - 1), index(first - 1)); // the chevron turns
}

int QueueModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant QueueModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const QueueRow &row = m_rows.at(index.row());
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole)
        return {};
    switch (row.kind) {
    case QueueRow::Kind::folder:
        return row.folderKey;
    case QueueRow::Kind::nestedFile:
        return row.file.pathInsideFolder();
    case QueueRow::Kind::file:
        return QFileInfo(row.file.path).fileName();
    }
    return {};
}

} // namespace quorvel
