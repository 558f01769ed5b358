/*
 * Keeps ids sorted by start and maintains the listing that snapshots read, together with an index
 * of unfinished items per group. Each change goes through leave(), which undoes what the entry's
 * stage put into the indexes, and enter(), which files it under its new stage. Between calls, a
 * group's queued keys are also in its active map, only the smallest of them is in m_listed, and
 * m_listedActive is a subset of m_listed.
 */
#include "core/transfer/item_order.h"

namespace quorvel {

void ItemOrder::insert(const QString &id, const QString &group, Timestamp startedAt, Stage stage)
{
    remove(id);
    // The counter makes keys unique, so equal starts cannot displace each other in the maps.
    // setStage() keeps the key, and with it the place.
    const Entry entry{Key{startedAt, m_inserted++}, group, stage};
    m_entries.insert(id, entry);
    enter(id, entry);
}

void ItemOrder::remove(const QString &id)
{
    const auto found = m_entries.constFind(id);
    if (found == m_entries.cend())
        return;
    leave(*found);
    m_entries.erase(found);
}

void ItemOrder::setStage(const QString &id, Stage stage)
{
    const auto found = m_entries.find(id);
    if (found == m_entries.end() || found->stage == stage)
        return;
    // Must run before the stage changes, since leave() picks the indexes to clean by the old
    // stage.
    leave(*found);
    found->stage = stage;
    enter(id, *found);
}

void ItemOrder::leave(const Entry &entry)
{
    if (entry.stage == Stage::finished) {
        unlist(entry.key);
        return;
    }
    const auto group = m_groups.find(entry.group);
    if (entry.stage == Stage::queued) {
        // Read before the erase, which would hide it. With 5, 7 and 9 queued, removing 5 lists 7
        // in its place, while removing 7 leaves the listing alone.
        const bool wasFirst = *group->queued.cbegin() == entry.key;
        group->queued.erase(entry.key);
        if (wasFirst) {
            unlist(entry.key);
            if (!group->queued.empty()) {
                const Key next = *group->queued.cbegin();
                list(next, group->active.at(next), true);
            }
        }
    } else {
        unlist(entry.key);
    }
    group->active.erase(entry.key);
    if (group->active.empty())
        m_groups.erase(group);
}

void ItemOrder::enter(const QString &id, const Entry &entry)
{
    if (entry.stage == Stage::finished) {
        list(entry.key, id, false);
        return;
    }
    Group &group = m_groups[entry.group];
    group.active.emplace(entry.key, id);
    if (entry.stage == Stage::running) {
        list(entry.key, id, true);
        return;
    }
    // Only the first of the queued ones is listed: one that comes before it takes its place.
    const bool first = group.queued.empty() || entry.key < *group.queued.cbegin();
    if (first && !group.queued.empty())
        unlist(*group.queued.cbegin());
    group.queued.insert(entry.key);
    if (first)
        list(entry.key, id, true);
}

void ItemOrder::list(const Key &key, const QString &id, bool active)
{
    m_listed.emplace(key, id);
    if (active)
        m_listedActive.insert(key);
}

void ItemOrder::unlist(const Key &key)
{
    m_listed.erase(key);
    m_listedActive.erase(key);
}

// With keys 1 to 6 listed, 2 active and newest 3, the first loop gives 6, 5, 4 and stops at 3; the
// second starts at the largest active key not above 3 and adds 2, so no id appears twice.
QStringList ItemOrder::newestAndActive(qsizetype newest) const
{
    QStringList ids;
    auto older = m_listed.crbegin();
    for (; older != m_listed.crend() && ids.size() < newest; ++older)
        ids.append(older->second);
    if (older == m_listed.crend())
        return ids;
    // Active ones from the first id left out, downwards.
    for (auto active = std::make_reverse_iterator(m_listedActive.upper_bound(older->first));
         active != m_listedActive.crend(); ++active)
        ids.append(m_listed.at(*active));
    return ids;
}

QStringList ItemOrder::activeOf(const QString &group) const
{
    QStringList ids;
    const auto found = m_groups.constFind(group);
    if (found == m_groups.cend())
        return ids;
    ids.reserve(static_cast<qsizetype>(found->active.size()));
    for (const auto &[key, id] : found->active)
        ids.append(id);
    return ids;
}

QStringList ItemOrder::oldestInactive(qsizetype count) const
{
    // Few listed items are active: one per group that waits, and those running.
    QStringList ids;
    // A listed key outside m_listedActive is a finished item; queued items behind their group's
    // first are not in m_listed at all.
    for (auto it = m_listed.cbegin(); it != m_listed.cend() && ids.size() < count; ++it) {
        if (!m_listedActive.contains(it->first))
            ids.append(it->second);
    }
    return ids;
}

} // namespace quorvel
