#pragma once

#include "core/models/transfer.h"

#include <QAbstractListModel>
#include <QSet>

namespace quorvel {

// How the queue is shown: files on their own, and the files of each picked folder as one
// group that opens to show them.
struct QueueRow
{
    enum class Kind { file, folder, nestedFile };
    Kind kind;
    OutgoingFile file;               // file and nestedFile
    QString folderKey;               // folder
    QList<OutgoingFile> folderFiles; // folder
};
QList<QueueRow> buildQueueRows(const QList<OutgoingFile> &queue, const QSet<QString> &opened);
// The sum of the files' sizes.
qint64 totalSize(const QList<OutgoingFile> &files);

// The rows of the send queue. Opening or closing a group inserts or removes its files' rows;
// any other change of the queue lays the rows out again.
class QueueModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    void setQueue(const QList<OutgoingFile> &queue);
    void toggleGroup(const QString &folderKey);
    bool isOpened(const QString &folderKey) const { return m_opened.contains(folderKey); }

    const QueueRow &rowAt(int row) const { return m_rows.at(row); }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<OutgoingFile> m_queue;
    QSet<QString> m_opened;
    QList<QueueRow> m_rows;
};

} // namespace quorvel
