#pragma once

#include "core/util/timestamp.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <map>
#include <set>
#include <utility>

namespace quorvel {

// The transfer items' ids in order of their start, oldest first, indexed so that a snapshot
// costs what it shows, however many finished items the history keeps and however many files
// wait, and so that the items of one group (a session in one direction) are found without
// looking at the others.
//
// An item is queued (its file has not begun and may never), running or finished. Of a group's
// queued items only the first is listed; the others are only counted: a peer that lists
// thousands of files and never sends them costs a snapshot one item.
class ItemOrder
{
public:
    enum class Stage { queued, running, finished };

    // A new id takes its place by startedAt, after the ids that started at the same time; an id
    // already present is replaced.
    void insert(const QString &id, const QString &group, Timestamp startedAt, Stage stage);
    void remove(const QString &id);
    void setStage(const QString &id, Stage stage);

    qsizetype size() const { return m_entries.size(); }
    // The newest listed ids, and every older listed one that is not finished, newest first.
    QStringList newestAndActive(qsizetype newest) const;
    // The group's ids not finished, queued ones included, oldest first.
    QStringList activeOf(const QString &group) const;
    // Up to count ids of finished items, oldest first.
    QStringList oldestInactive(qsizetype count) const;

private:
    // The start, then the order of insertion among equal starts.
    using Key = std::pair<Timestamp, quint64>;
    struct Entry
    {
        Key key;
        QString group;
        Stage stage;
    };
    struct Group
    {
        std::map<Key, QString> active; // running and queued
        std::set<Key> queued;
    };

    // Takes the entry out of the listing and of its group as its stage had it, or puts it in.
    void leave(const Entry &entry);
    void enter(const QString &id, const Entry &entry);
    void list(const Key &key, const QString &id, bool active);
    void unlist(const Key &key);

    QHash<QString, Entry> m_entries;
    QHash<QString, Group> m_groups;     // groups with items not finished
    std::map<Key, QString> m_listed;    // what snapshots may show
    std::set<Key> m_listedActive;       // of those, the ones not finished
    quint64 m_inserted = 0;
};

} // namespace quorvel
