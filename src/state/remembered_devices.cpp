/*
 * Keeps the addresses a user added by hand, asks them on a timer whether a device answers, and
 * holds the last result of each. The addresses are stored in the settings, the results only in
 * memory. Results reach the entries through record(), which emits changed(). The probing
 * coroutines can outlast the object, so after a wait they test a QPointer before touching a
 * member. m_open counts the probes under way, and stop() waits for it to reach zero.
 */
#include "state/remembered_devices.h"

#include "core/logging/app_log.h"
#include "core/util/coroutine_waker.h"
#include "core/util/detached.h"
#include "core/util/visible_text.h"
#include "state/app_settings.h"

#include <QPointer>
#include <QStringBuilder>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"discovery"_s);

} // namespace

RememberedDevices::RememberedDevices(AppSettings &settings, QString selfId, std::chrono::milliseconds interval,
                                     QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_selfId(std::move(selfId))
{
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, [this] { startDetached(probeAll(), "опрос устройств, добавленных по адресу"); });
    loadTargets();
}

RememberedDevices::~RememberedDevices() = default;

void RememberedDevices::loadTargets()
{
    const QStringList stored = m_settings.rememberedAddresses();
    for (const QString &text : stored) {
        const std::optional<addressprobe::Target> target = addressprobe::parseTarget(text);
        // Compared as parsed targets, not as texts, so two spellings that parse to the same target
        // give one entry.
        const bool known = target && std::any_of(m_entries.cbegin(), m_entries.cend(),
                                                 [&target](const Entry &e) { return e.target == *target; });
        if (target && !known)
            m_entries.append({*target, std::nullopt});
        else if (!target)
            logger.warning(u"Сохранённый адрес устройства не распознан: "_s % escapeControlCharacters(text));
    }
}

void RememberedDevices::saveTargets()
{
    QStringList texts;
    for (const Entry &entry : std::as_const(m_entries))
        texts.append(entry.target.toString());
    m_settings.setRememberedAddresses(texts);
}

void RememberedDevices::start()
{
    m_stopped = false;
    m_timer.start();
    startDetached(probeAll(), "опрос устройств, добавленных по адресу");
}

QCoro::Task<> RememberedDevices::stop()
{
    // Set before the waiting: no new round begins, and a round under way counts off its probes
    // without recording them. The loop looks every 20 ms and also ends when the object is gone.
    m_stopped = true;
    m_timer.stop();
    const QPointer<RememberedDevices> self(this);
    CoroutineWaker waker;
    while (self && m_open > 0)
        co_await waker.wait(std::chrono::milliseconds(20));
}

QCoro::Task<> RememberedDevices::probeAll()
{
    // A round that lasts longer than the interval meets the next tick here, and m_round turns that
    // tick away.
    if (m_round || m_stopped || m_entries.isEmpty())
        co_return;
    m_round = true;
    const QPointer<RememberedDevices> self(this);
    // A few addresses at most, typed by hand: all of them at once, so one that times out does
    // not hold up the others.
    std::vector<QCoro::Task<addressprobe::ProbeResult>> probes;
    for (const Entry &entry : std::as_const(m_entries)) {
        ++m_open;
        // A QCoro task runs as soon as it is created, so this loop sets the probes going and the
        // next one collects them: probes of 1, 5 and 1 seconds take about 5 together, not 7.
        // Nothing is awaited here, so m_entries cannot change under the loop.
        probes.push_back(addressprobe::probe(entry.target, m_selfId));
    }
    for (QCoro::Task<addressprobe::ProbeResult> &probing : probes) {
        const addressprobe::ProbeResult result = co_await probing;
        if (!self)
            co_return;
        --m_open;
        if (!m_stopped)
            record(result);
    }
    m_round = false;
}

void RememberedDevices::record(const addressprobe::ProbeResult &result)
{
    const auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&result](const Entry &e) { return e.target == result.target; });
    if (entry == m_entries.end())
        return; // forgotten while it was being asked
    // Read before the last result is overwritten. Only a change is logged: answer, answer,
    // failure, failure gives one line at the first and one at the third, while changed() is
    // emitted all four times.
    const bool wasListed = entry->last && entry->last->device;
    if (result.device && !wasListed) {
        logger.info(u"Устройство по адресу "_s % result.target.toString() % u" отвечает: «"_s
                    % escapeControlCharacters(result.device->name) % u'»');
    } else if (!result.device && wasListed) {
        logger.info(u"Устройство по адресу "_s % result.target.toString() % u" не отвечает: "_s
                    % addressprobe::failureText(result));
    }
    entry->last = result;
    emit changed();
}

QCoro::Task<addressprobe::ProbeResult> RememberedDevices::add(addressprobe::Target target)
{
    const QPointer<RememberedDevices> self(this);
    ++m_open;
    QCoro::Task<addressprobe::ProbeResult> probing = addressprobe::probe(target, m_selfId);
    addressprobe::ProbeResult result = co_await probing;
    if (!self)
        co_return result;
    --m_open;
    if (!result.device) {
        logger.info(u"Устройство по адресу не добавлено: "_s % addressprobe::failureText(result));
        co_return result;
    }
    // Checked after the wait, as the same target may have been added in the meantime. The entry
    // has to be in the list before record() runs, or the result would find no place.
    const bool known = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                   [&target](const Entry &e) { return e.target == target; });
    if (!known) {
        m_entries.append({target, std::nullopt});
        saveTargets();
    }
    record(result);
    co_return result;
}

// Removes each entry whose last answer came from this device, so a name and an address that lead
// to the same place go together.
bool RememberedDevices::forget(const RemoteDevice &device)
{
    const qsizetype removed = m_entries.removeIf([&device](const Entry &e) {
        return e.last && e.last->device && isSameEntry(*e.last->device, device);
    });
    if (removed == 0)
        return false;
    logger.info(u"Устройство по адресу забыто: «"_s % escapeControlCharacters(device.name) % u"» ("_s
                % device.address % u':' % QString::number(device.port) % u')');
    saveTargets();
    emit changed();
    return true;
}

QList<RemoteDevice> RememberedDevices::devices() const
{
    QList<RemoteDevice> listed;
    for (const Entry &entry : m_entries) {
        // A device leaves this list with its first failed probe, since record() replaces the last
        // result; its entry stays and is asked again in the next round.
        if (!entry.last || !entry.last->device)
            continue;
        const RemoteDevice &device = *entry.last->device;
        // Two spellings of one place (a name and its address) list it once.
        const bool twice = std::any_of(listed.cbegin(), listed.cend(), [&device](const RemoteDevice &d) {
            return isSameEntry(d, device);
        });
        if (!twice)
            listed.append(device);
    }
    return listed;
}

bool RememberedDevices::isListed(const RemoteDevice &device) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [&device](const Entry &e) {
        return e.last && e.last->device && isSameEntry(*e.last->device, device);
    });
}

QList<addressprobe::Target> RememberedDevices::targets() const
{
    QList<addressprobe::Target> all;
    for (const Entry &entry : m_entries)
        all.append(entry.target);
    return all;
}

// Failures are included, unlike in devices(); an address with no result yet is left out.
QList<addressprobe::ProbeResult> RememberedDevices::lastResults() const
{
    QList<addressprobe::ProbeResult> results;
    for (const Entry &entry : m_entries) {
        if (entry.last)
            results.append(*entry.last);
    }
    return results;
}

} // namespace quorvel
