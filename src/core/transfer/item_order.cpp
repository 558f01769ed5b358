#include "core/transfer/item_order.h"

namespace quorvel {

void ItemOrder::insert(const QString &id, Timestamp startedAt, bool active)
{
    remove(id);
    const Key key{startedAt, m_inserted++};
    m_keys.insert(id, key);
    m_all.emplace(key, id);
    if (active)
        m_active.insert(key);
}

void ItemOrder::remove(const QString &id)
{
    const auto found = m_keys.constFind(id);
    if (found == m_keys.cend())
        return;
    m_all.erase(*found);
    m_active.erase(*found);
    m_keys.erase(found);
}

void ItemOrder::setActive(const QString &id, bool active)
{
    const auto found = m_keys.constFind(id);
    if (found == m_keys.cend())
        return;
    if (active)
        m_active.insert(*found);
    else
        m_active.erase(*found);
}

QStringList ItemOrder::newestAndActive(qsizetype newest) const
{
    QStringList ids;
    auto older = m_all.crbegin();
    for (; older != m_all.crend() && ids.size() < newest; ++older)
        ids.append(older->second);
    if (older == m_all.crend())
        return ids;
    // Active ones from the first id left out, downwards.
    for (auto active = std::make_reverse_iterator(m_active.upper_bound(older->first)); active != m_active.crend(); ++active)
        ids.append(m_all.at(*active));
    return ids;
}

QStringList ItemOrder::active() const
{
    QStringList ids;
    ids.reserve(static_cast<qsizetype>(m_active.size()));
    for (const Key &key : m_active)
        ids.append(m_all.at(key));
    return ids;
}

QStringList ItemOrder::oldestInactive(qsizetype count) const
{
    QStringList ids;
    for (auto it = m_all.cbegin(); it != m_all.cend() && ids.size() < count; ++it) {
        if (!m_active.contains(it->first))
            ids.append(it->second);
    }
    return ids;
}

} // namespace quorvel
