#pragma once

#include "core/models/device.h"
#include "core/util/steady_time.h"

#include <QHash>
#include <QList>

#include <optional>

namespace quorvel {

// The devices heard, one entry per identifier and address, found by identifier.
//
// An identifier is only a claim: nothing in a beacon proves it. While the address listed under
// an identifier is still heard, the same identifier from another address is listed beside it
// rather than moving the device there, so that no one can take a peer's place by announcing
// its identifier. Once every address listed under it has fallen silent, the new one is the
// device (a peer that really moved).
//
// A neighbour can announce any number of made-up identifiers, and forge the source of each, so
// the table is bounded: in all, and per source address. A newcomer from an address at its
// bound is turned away. When the table is full, a newcomer from an address with clearly fewer
// entries than the most crowded one takes the place of an entry there, so that a few addresses
// announcing many identifiers cannot keep a real peer out for as long as they go on; otherwise
// it is turned away. An entry whose receive server answered for its identifier over TCP is
// confirmed (a forged source cannot do that): it never gives its place up, and a confirmed
// newcomer may take the place of any entry that is not.
//
// Silence is judged on the monotonic clock (heardAt), never on the wall-clock lastSeen, which
// only says when the device was heard.
class DeviceTable
{
public:
    static constexpr qsizetype maxDevices = 256;
    static constexpr qsizetype maxPerAddress = 16;

    // How the device was heard.
    enum class Evidence {
        beacon,     // a datagram, whose source address anyone can forge
        infoAnswer, // the address's receive server answered for the identifier
    };

    struct Placed
    {
        enum Kind {
            refreshed,       // the identifier was listed at this address already
            added,           // the identifier was not listed
            moved,           // listed only at addresses that had all fallen silent; replaced in place
            beside,          // listed at another address that is still heard; a second entry
            tableFull,       // a newcomer turned away: the table holds maxDevices, none to give way
            addressFull,     // a newcomer turned away: its address has maxPerAddress entries
        };
        Kind kind;
        // For beside: the entry still heard under the identifier at another address.
        std::optional<RemoteDevice> other = std::nullopt;
        // For added and beside in a full table: the entry that gave its place up.
        std::optional<RemoteDevice> displaced = std::nullopt;

        bool isNewEntry() const { return kind == added || kind == beside; }
        bool isRefused() const { return kind == tableFull || kind == addressFull; }
    };

    bool isEmpty() const { return m_size == 0; }
    qsizetype size() const { return m_size; }
    // In the order they were first heard.
    QList<RemoteDevice> devices() const;

    Placed put(RemoteDevice device, SteadyTime heardAt, Evidence evidence = Evidence::beacon);
    std::optional<RemoteDevice> remove(const QString &id, const QString &address);
    // Counts the entry as heard at heardAt; false when it is not listed.
    bool touch(const QString &id, const QString &address, SteadyTime heardAt);
    // Removes and returns every device silent for too long at now.
    QList<RemoteDevice> removeStale(SteadyTime now);
    void clear();

    // Sorted by the lower-case name, code unit by code unit.
    QList<RemoteDevice> snapshot() const;

    static bool isSilent(SteadyTime heardAt, SteadyTime now);

private:
    struct Entry
    {
        RemoteDevice device;
        SteadyTime heardAt;
        quint64 order; // when first listed, for the first-heard order
        bool confirmed = false;
    };

    // Removes the entry that gives its place up to a newcomer under id from address, in a full
    // table, and returns it; nothing when none may.
    std::optional<RemoteDevice> displaceFor(const QString &id, const QString &address, bool confirmedNewcomer);
    qsizetype mostCrowded() const;
    void added(const QString &address);
    void removed(const QString &address);

    QHash<QString, QList<Entry>> m_byId;
    QHash<QString, qsizetype> m_perAddress;
    qsizetype m_size = 0;
    quint64 m_nextOrder = 0;
};

} // namespace quorvel
