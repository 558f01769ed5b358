#pragma once

#include "core/models/transfer.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>

namespace quorvel {

// The finished transfers kept from one run to the next: the newest `capacity` items by start,
// newest first, in a JSON file of their own.
//
// The file is replaced durably, so a crash at any moment leaves the old content or the new one;
// it is written a moment after the last change, so that a session of thousands of small files
// costs a few writes rather than thousands. A file that cannot be read is set aside and the
// history starts empty, with a line in the log: the program starts either way.
class HistoryStore : public QObject
{
public:
    static constexpr qsizetype capacity = 1000;

    explicit HistoryStore(QString path, std::chrono::milliseconds writeDelay = std::chrono::milliseconds(500),
                          QObject *parent = nullptr);
    // Writes what is still waiting for the timer.
    ~HistoryStore() override;

    const QString &path() const { return m_path; }
    const QList<TransferItem> &items() const { return m_items; }

    // Keeps a finished item, in place of a kept one with the same id. False when nothing changed:
    // the item is still under way, is kept as it is already, or is older than all that is kept.
    bool record(const TransferItem &item);
    void clear();
    // Writes now instead of when the timer says.
    void flush();

private:
    void load();
    void changed();

    QString m_path;
    QList<TransferItem> m_items;
    QSet<QString> m_ids;
    QTimer m_writeTimer;
    bool m_dirty = false;
};

} // namespace quorvel
