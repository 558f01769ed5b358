/*
 * Loads the finished transfers from a JSON file into a list in memory, keeps that list sorted and
 * capped as items are recorded, and writes it back whole. The list and the set of ids hold the
 * same items, so a change to one is made to the other too. A change by record() or clear() ends in
 * changed(), which marks the list dirty and starts the timer; flush() runs from the timer, from
 * clear() and from the destructor, and writes only a dirty list. Entries are read one by one, so a
 * bad one costs only itself.
 */
#include "state/history_store.h"

#include "core/logging/app_log.h"
#include "core/util/durable_file.h"
#include "core/util/json_text.h"
#include "state/shown_names.h"
#include "state/transfer_changes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringBuilder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"history"_s);

constexpr int formatVersion = 1;

// These names go into the file and statusNamed() compares against them, so changing one makes
// entries already written with it unreadable. The two active statuses give an empty text, which
// statusNamed() matches to nothing.
const char *statusName(TransferStatus status)
{
    switch (status) {
    case TransferStatus::completed:
        return "completed";
    case TransferStatus::declined:
        return "declined";
    case TransferStatus::failed:
        return "failed";
    case TransferStatus::awaitingApproval:
    case TransferStatus::inProgress:
        break;
    }
    return "";
}

std::optional<TransferStatus> statusNamed(const std::string &name)
{
    for (const TransferStatus status : {TransferStatus::completed, TransferStatus::declined, TransferStatus::failed}) {
        if (name == statusName(status))
            return status;
    }
    return std::nullopt; // an item under way is never kept
}

// Times are microseconds since 1970 UTC, the unit the items hold them in.
std::int64_t microsOf(Timestamp instant)
{
    return instant.time_since_epoch().count();
}

Timestamp timestampOf(std::int64_t micros)
{
    return Timestamp(std::chrono::microseconds(micros));
}

Json toJson(const TransferItem &item)
{
    Json file = {{"id", toUtf8(item.meta.id)}, {"name", toUtf8(item.meta.name)}, {"size", item.meta.size},
                 {"mime", toUtf8(item.meta.mime)}};
    // An empty optional leaves its key out rather than writing null: optionalTextAt() takes a
    // missing key as empty, but expects a text wherever the key is present.
    if (item.meta.rel)
        file["rel"] = toUtf8(*item.meta.rel);
    Json entry = {{"id", toUtf8(item.id)},
                  {"sessionId", toUtf8(item.sessionId)},
                  {"direction", toUtf8(directionName(item.direction))},
                  {"file", std::move(file)},
                  {"peerId", toUtf8(item.peerId)},
                  {"peerName", toUtf8(item.peerName)},
                  {"status", statusName(item.status)},
                  {"bytesTransferred", item.bytesTransferred},
                  {"startedAt", microsOf(item.startedAt)}};
    if (item.finishedAt)
        entry["finishedAt"] = microsOf(*item.finishedAt);
    if (item.error)
        entry["error"] = toUtf8(*item.error);
    if (item.savedPath)
        entry["savedPath"] = toUtf8(*item.savedPath);
    if (item.encryption)
        entry["encryption"] = {{"code", toUtf8(item.encryption->code)}};
    return entry;
}

// Throws on a member missing or of the wrong type; the caller skips such an entry.
QString textAt(const Json &object, const char *name)
{
    return fromUtf8(object.at(name).get<std::string>());
}

std::optional<QString> optionalTextAt(const Json &object, const char *name)
{
    const auto found = object.find(name);
    if (found == object.end())
        return std::nullopt;
    return fromUtf8(found->get<std::string>());
}

std::int64_t integerAt(const Json &object, const char *name)
{
    const std::optional<std::int64_t> value = integerOf(object.at(name));
    if (!value)
        throw std::invalid_argument(name);
    return *value;
}

std::optional<TransferItem> itemFromJson(const Json &entry)
{
    // A member that throws drops the entry as a whole. An unknown direction, a status that is not
    // a finished one and an empty id are refused without a throw.
    try {
        TransferItem item;
        item.id = textAt(entry, "id");
        item.sessionId = textAt(entry, "sessionId");
        const QString direction = textAt(entry, "direction");
        if (direction == directionName(TransferDirection::incoming))
            item.direction = TransferDirection::incoming;
        else if (direction == directionName(TransferDirection::outgoing))
            item.direction = TransferDirection::outgoing;
        else
            return std::nullopt;
        const Json &file = entry.at("file");
        item.meta = {textAt(file, "id"), textAt(file, "name"), integerAt(file, "size"), textAt(file, "mime"),
                     optionalTextAt(file, "rel")};
        item.peerId = textAt(entry, "peerId");
        item.peerName = textAt(entry, "peerName");
        const std::optional<TransferStatus> status = statusNamed(entry.at("status").get<std::string>());
        if (!status || item.id.isEmpty())
            return std::nullopt;
        item.status = *status;
        item.bytesTransferred = integerAt(entry, "bytesTransferred");
        item.startedAt = timestampOf(integerAt(entry, "startedAt"));
        if (entry.contains("finishedAt"))
            item.finishedAt = timestampOf(integerAt(entry, "finishedAt"));
        item.error = optionalTextAt(entry, "error");
        item.savedPath = optionalTextAt(entry, "savedPath");
        if (const auto encryption = entry.find("encryption"); encryption != entry.end())
            item.encryption = Encryption{textAt(*encryption, "code")};
        // Names come from peers, and the file from whoever could write it.
        return shownItem(std::move(item));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The order for lower_bound in record(): strictly greater, so the search stops at the first kept
// item that started at the same time or earlier.
bool newerFirst(const TransferItem &kept, Timestamp startedAt)
{
    return kept.startedAt > startedAt;
}

} // namespace

HistoryStore::HistoryStore(QString path, std::chrono::milliseconds writeDelay, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
{
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(writeDelay);
    connect(&m_writeTimer, &QTimer::timeout, this, &HistoryStore::flush);
    load();
}

HistoryStore::~HistoryStore()
{
    flush();
}

void HistoryStore::load()
{
    QFile file(m_path);
    if (!file.exists())
        return;
    const auto setAside = [this](const QString &why) {
        // Kept for whoever wants to look; the next write starts a fresh file.
        const QString copy = m_path + u".damaged"_s;
        // QFile::rename() does not overwrite an existing file, so an older copy has to go first.
        // Only the latest damaged file is kept.
        QFile::remove(copy);
        const bool moved = QFile::rename(m_path, copy);
        logger.warning(u"История передач не прочитана, начинаем с пустой"_s,
                       why % (moved ? u"; файл сохранён как "_s % copy : QString()));
    };
    if (!file.open(QIODevice::ReadOnly)) {
        logger.warning(u"История передач не прочитана, начинаем с пустой"_s, file.errorString());
        return;
    }
    const std::optional<Json> document = parseJson(file.readAll());
    // Closed before setAside() can run: Windows does not rename a file that is held open like
    // this.
    file.close();
    const Json *entries = nullptr;
    if (document && document->is_object()) {
        const auto found = document->find("items");
        if (found != document->end() && found->is_array())
            entries = &*found;
    }
    if (!entries) {
        setAside(u"не JSON-документ истории"_s);
        return;
    }
    qsizetype skipped = 0;
    for (const Json &entry : *entries) {
        const std::optional<TransferItem> item = itemFromJson(entry);
        // Of two entries with one id the first in the file wins, before any sorting. The later one
        // counts as skipped, along with the unreadable ones.
        if (!item || m_ids.contains(item->id)) {
            ++skipped;
            continue;
        }
        m_ids.insert(item->id);
        m_items.append(*item);
    }
    // Written newest first, but the file may have been touched: the order and the cap hold anyway.
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const TransferItem &a, const TransferItem &b) { return a.startedAt > b.startedAt; });
    // Sorted newest first, the last item is the oldest: 1003 entries lose their three oldest. The
    // ids go with them, since an id left behind would send record() looking for an item that is
    // not in the list.
    while (m_items.size() > capacity)
        m_ids.remove(m_items.takeLast().id);
    if (skipped > 0)
        logger.warning(u"В истории передач пропущены непрочитанные записи: "_s % QString::number(skipped));
    logger.info(u"История передач: записей "_s % QString::number(m_items.size()));
}

bool HistoryStore::record(const TransferItem &item)
{
    if (isActive(item.status))
        return false;
    if (m_ids.contains(item.id)) {
        const auto kept = std::find_if(m_items.begin(), m_items.end(),
                                       [&item](const TransferItem &k) { return k.id == item.id; });
        if (showSameValues(*kept, item))
            return false;
        m_items.erase(kept);
        m_ids.remove(item.id);
    }
    // With kept starts 50, 40 and 30, a new start of 40 goes to index 1, ahead of the equal one,
    // and 20 goes to the end. At the cap, the end means older than all that is kept, so the item
    // is turned away. A replacement cannot end that way: the removal above has already made room.
    const auto place = std::lower_bound(m_items.begin(), m_items.end(), item.startedAt, newerFirst);
    if (place == m_items.end() && m_items.size() >= capacity)
        return false;
    m_items.insert(place, item);
    m_ids.insert(item.id);
    if (m_items.size() > capacity)
        m_ids.remove(m_items.takeLast().id);
    changed();
    return true;
}

void HistoryStore::clear()
{
    // With nothing kept but a file on disk, the clearing goes on: the file may still hold entries
    // that load() skipped, and flush() replaces them with an empty list.
    if (m_items.isEmpty() && !QFile::exists(m_path))
        return;
    m_items.clear();
    m_ids.clear();
    logger.info(u"История передач очищена"_s);
    changed();
    flush(); // at once: the user asked for it, and expects it gone should the program end now
}

void HistoryStore::changed()
{
    m_dirty = true;
    // A running timer is not restarted, so the delay counts from the first unwritten change. At
    // 500 ms, changes at 0, 200 and 450 ms go out in one write at 500; restarting would put the
    // write off for as long as changes kept coming.
    if (!m_writeTimer.isActive())
        m_writeTimer.start();
}

void HistoryStore::flush()
{
    m_writeTimer.stop();
    if (!m_dirty)
        return;
    m_dirty = false;
    Json entries = Json::array();
    for (const TransferItem &item : std::as_const(m_items))
        entries.push_back(toJson(item));
    const Json document = {{"version", formatVersion}, {"items", std::move(entries)}};
    // A failed write ends as a warning in the log. The destructor comes through here too, and an
    // exception must not leave it.
    try {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        replaceFileDurably(m_path, m_path + u".tmp"_s, toJsonBytes(document) + '\n');
    } catch (const std::exception &error) {
        logger.warning(u"История передач не сохранена"_s, QString::fromUtf8(error.what()));
    }
}

} // namespace quorvel
