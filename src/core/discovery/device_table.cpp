/*
 * Holds the heard devices in a hash of lists by identifier, beside a count per address and a total
 * that have to change together with it. A newcomer passes through put, which tries in turn to
 * refresh an entry, to replace silent ones and to add another, displacing an entry if the table is
 * full. Because a hash has no useful order, each entry carries a rising number from which the
 * first-heard order is rebuilt.
 */
#include "core/discovery/device_table.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr std::chrono::seconds silenceLimit{10};

} // namespace

// The limit itself still counts as heard: an entry is silent after more than 10 seconds, not at
// exactly 10. A heardAt later than now gives a negative difference and is not silent.
bool DeviceTable::isSilent(SteadyTime heardAt, SteadyTime now)
{
    return now - heardAt > silenceLimit;
}

QList<RemoteDevice> DeviceTable::devices() const
{
    // Sorting pointers avoids copying whole devices while they are put in order; they stay valid
    // because nothing changes the table in between.
    std::vector<const Entry *> entries;
    entries.reserve(static_cast<size_t>(m_size));
    for (const QList<Entry> &list : m_byId) {
        for (const Entry &entry : list)
            entries.push_back(&entry);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry *a, const Entry *b) { return a->order < b->order; });
    QList<RemoteDevice> list;
    list.reserve(m_size);
    for (const Entry *entry : entries)
        list.append(entry->device);
    return list;
}

// The order of the checks matters: a known pair of identifier and address is refreshed even when
// the bounds are reached, and a move is tried before the check for a full table because it never
// makes the table larger.
DeviceTable::Placed DeviceTable::put(RemoteDevice device, SteadyTime heardAt, Evidence evidence)
{
    const bool confirmed = evidence == Evidence::infoAnswer;
    auto found = m_byId.find(device.id);
    if (found != m_byId.end()) {
        QList<Entry> &listed = *found;
        const auto here = std::find_if(listed.begin(), listed.end(),
                                       [&device](const Entry &e) { return e.device.address == device.address; });
        if (here != listed.end()) {
            here->device = std::move(device);
            here->heardAt = heardAt;
            // Confirmation is kept once gained, so a later plain beacon for the same entry does
            // not take it away.
            here->confirmed = here->confirmed || confirmed;
            return {Placed::refreshed};
        }
    }
    // This also comes before a move, so a device cannot move to an address that already has 16
    // entries.
    if (m_perAddress.value(device.address) >= maxPerAddress)
        return {Placed::addressFull};

    std::optional<RemoteDevice> other;
    if (found != m_byId.end()) {
        const QList<Entry> &listed = *found;
        const auto stillHeard = std::find_if(listed.cbegin(), listed.cend(),
                                             [heardAt](const Entry &e) { return !isSilent(e.heardAt, heardAt); });
        if (stillHeard == listed.cend()) {
            // Every entry under the identifier is silent: the first one moves, in its place,
            // and the others go.
            for (const Entry &entry : listed)
                removed(entry.device.address);
            // The new entry takes over the first one's order and so keeps its place in the list.
            // With two silent entries the total goes down by two and up by one.
            Entry first{std::move(device), heardAt, listed.first().order, confirmed};
            const QString address = first.device.address;
            *found = QList<Entry>{std::move(first)};
            added(address);
            return {Placed::moved};
        }
        // Copied now, because making room below may shift the entries this iterator points into.
        other = stillHeard->device;
    }

    std::optional<RemoteDevice> displaced;
    if (m_size >= maxDevices) {
        displaced = displaceFor(device.id, device.address, confirmed);
        if (!displaced)
            return {Placed::tableFull};
        // Removing an entry may have moved the others within the hash.
        found = m_byId.find(device.id);
    }
    // Both are copied before the device is moved into the entry, as they are needed afterwards.
    const QString id = device.id;
    const QString address = device.address;
    Entry entry{std::move(device), heardAt, m_nextOrder++, confirmed};
    added(address);
    if (found == m_byId.end()) {
        m_byId.insert(id, QList<Entry>{std::move(entry)});
        return {Placed::added, std::nullopt, std::move(displaced)};
    }
    found->append(std::move(entry));
    return {Placed::beside, std::move(other), std::move(displaced)};
}

std::optional<RemoteDevice> DeviceTable::displaceFor(const QString &id, const QString &address, bool confirmedNewcomer)
{
    // A newcomer from an address one entry short of the most crowded would only trade places
    // with it; two short, it evens them out.
    const qsizetype own = m_perAddress.value(address);
    // With 3 entries of its own against 5 at the most crowded address, a newcomer leaves 4 and 4
    // and may go on; against 4 it would leave 4 and 3, so it is refused without a scan. A
    // confirmed newcomer is not held to this.
    if (!confirmedNewcomer && mostCrowded() < own + 2)
        return std::nullopt;

    // The most crowded address gives way first, and there the entry heard longest ago, then
    // the one listed last. An identifier's own entries never give way to it.
    const Entry *victim = nullptr;
    qsizetype victimCrowd = 0;
    for (auto it = m_byId.cbegin(); it != m_byId.cend(); ++it) {
        if (it.key() == id)
            continue;
        for (const Entry &entry : *it) {
            if (entry.confirmed)
                continue;
            const qsizetype crowd = m_perAddress.value(entry.device.address);
            // Checked again for each entry, because the most crowded address may hold only
            // confirmed entries or ones under this identifier, and the next candidate's address
            // may not be crowded enough.
            if (!confirmedNewcomer && crowd < own + 2)
                continue;
            // Order numbers are not shared between entries, so this comparison leaves no ties and
            // the choice does not depend on how the hash is walked.
            const bool better = !victim || crowd > victimCrowd
                                || (crowd == victimCrowd
                                    && (entry.heardAt < victim->heardAt
                                        || (entry.heardAt == victim->heardAt && entry.order > victim->order)));
            if (better) {
                victim = &entry;
                victimCrowd = crowd;
            }
        }
    }
    if (!victim)
        return std::nullopt;
    // Copies are needed: remove takes its arguments by reference, moves the device out and erases
    // the entry, and still uses the address after that.
    const QString victimId = victim->device.id;
    const QString victimAddress = victim->device.address;
    return remove(victimId, victimAddress);
}

qsizetype DeviceTable::mostCrowded() const
{
    qsizetype most = 0;
    for (const qsizetype count : m_perAddress)
        most = std::max(most, count);
    return most;
}

std::optional<RemoteDevice> DeviceTable::remove(const QString &id, const QString &address)
{
    const auto found = m_byId.find(id);
    if (found == m_byId.end())
        return std::nullopt;
    QList<Entry> &listed = *found;
    const auto here = std::find_if(listed.begin(), listed.end(), [&address](const Entry &e) { return e.device.address == address; });
    if (here == listed.end())
        return std::nullopt;
    RemoteDevice gone = std::move(here->device);
    listed.erase(here);
    // An identifier never keeps an empty list; put relies on this when it takes the first entry of
    // a list with nothing still heard.
    if (listed.isEmpty())
        m_byId.erase(found);
    removed(address);
    return gone;
}

bool DeviceTable::touch(const QString &id, const QString &address, SteadyTime heardAt)
{
    const auto found = m_byId.find(id);
    if (found == m_byId.end())
        return false;
    for (Entry &entry : *found) {
        if (entry.device.address == address) {
            // Time only moves forward here, so a report that arrives late cannot make an entry
            // look older.
            entry.heardAt = std::max(entry.heardAt, heardAt);
            return true;
        }
    }
    return false;
}

QList<RemoteDevice> DeviceTable::removeStale(SteadyTime now)
{
    std::vector<Entry> stale;
    for (auto it = m_byId.begin(); it != m_byId.end();) {
        QList<Entry> &listed = *it;
        for (qsizetype i = 0; i < listed.size();) {
            if (isSilent(listed[i].heardAt, now)) {
                // The count is lowered first, while the entry still holds its address. After
                // takeAt the next entry slides into position i, so i advances only when an entry
                // stays.
                removed(listed[i].device.address);
                stale.push_back(listed.takeAt(i));
            } else {
                ++i;
            }
        }
        it = listed.isEmpty() ? m_byId.erase(it) : std::next(it);
    }
    std::sort(stale.begin(), stale.end(), [](const Entry &a, const Entry &b) { return a.order < b.order; });
    QList<RemoteDevice> devices;
    for (Entry &entry : stale)
        devices.append(std::move(entry.device));
    return devices;
}

void DeviceTable::clear()
{
    m_byId.clear();
    m_perAddress.clear();
    m_size = 0;
}

QList<RemoteDevice> DeviceTable::snapshot() const
{
    QList<RemoteDevice> sorted = devices();
    std::stable_sort(sorted.begin(), sorted.end(), [](const RemoteDevice &a, const RemoteDevice &b) {
        // The stable sort leaves names that differ only in case, such as "PC" and "pc", in
        // first-heard order.
        return a.name.toLower() < b.name.toLower();
    });
    return sorted;
}

void DeviceTable::added(const QString &address)
{
    ++m_perAddress[address];
    ++m_size;
}

void DeviceTable::removed(const QString &address)
{
    const auto count = m_perAddress.find(address);
    // An address with no entries left is dropped, so the hash does not grow with every address
    // ever heard and a missing one reads as 0.
    if (count != m_perAddress.end() && --*count == 0)
        m_perAddress.erase(count);
    --m_size;
}

} // namespace quorvel
