#pragma once

#include "core/util/timestamp.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <map>
#include <set>
#include <utility>

namespace quorvel {

// The transfer items' ids in order of their start, oldest first, with the active ones indexed
// apart: a snapshot then costs its newest items plus the active ones, however many finished
// items the history keeps.
class ItemOrder
{
public:
    // A new id takes its place by startedAt, after the ids that started at the same time.
    void insert(const QString &id, Timestamp startedAt, bool active);
    void remove(const QString &id);
    void setActive(const QString &id, bool active);

    qsizetype size() const { return m_keys.size(); }
    // The newest ids, and every older active one, newest first.
    QStringList newestAndActive(qsizetype newest) const;
    // Active ids, oldest first.
    QStringList active() const;
    // Up to count ids of items no longer active, oldest first.
    QStringList oldestInactive(qsizetype count) const;

private:
    // The start, then the order of insertion among equal starts.
    using Key = std::pair<Timestamp, quint64>;

    QHash<QString, Key> m_keys;
    std::map<Key, QString> m_all;
    std::set<Key> m_active;
    quint64 m_inserted = 0;
};

} // namespace quorvel
