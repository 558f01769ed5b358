// The controller's part in reaching peers by address: adding, forgetting, checking.

#include "state/app_controller.h"

#include "state/remembered_devices.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const QString badAddressText = u"Введите IPv4-адрес или имя устройства, можно с портом: 192.168.1.20:53317"_s;

} // namespace

bool AppController::isAddedByAddress(const RemoteDevice &device) const
{
    return m_remembered && m_remembered->isListed(device);
}

// Returns nullopt on success and a text for the user on failure. The text is taken by value
// because the coroutine may still be suspended after the caller's string is gone.
QCoro::Task<std::optional<QString>> AppController::addDeviceByAddress(QString text)
{
    const std::optional<addressprobe::Target> target = addressprobe::parseTarget(text);
    if (!target)
        co_return badAddressText;
    if (!m_remembered)
        co_return m_startupError.value_or(u"Приложение ещё не готово"_s);

    // The controller may be destroyed while the peer is being probed. The pointer then turns null
    // and the coroutine ends without touching members that no longer exist.
    const QPointer<AppController> self(this);
    QCoro::Task<addressprobe::ProbeResult> adding = m_remembered->add(*target);
    const addressprobe::ProbeResult result = co_await adding;
    if (!self)
        co_return std::nullopt;
    if (!result.device)
        co_return addressprobe::failureText(result);
    // Listed by now (the add merged it); choose the entry as listed, for its shown name.
    const auto listed = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                     [&result](const RemoteDevice &d) { return isSameEntry(d, *result.device); });
    // A device that is already chosen is left as it is, so changed() is not emitted for a choice
    // that stays the same.
    if (listed != m_devices.cend() && !(m_chosenDevice && isSameEntry(*m_chosenDevice, *listed))) {
        m_chosenDevice = *listed;
        emit changed();
    }
    co_return std::nullopt;
}

// Probes without adding anything to the list. Nullopt means the text could not be parsed, while a
// peer that fails to answer still gives a result. No member is used after the wait, so no guard
// pointer is needed.
QCoro::Task<std::optional<addressprobe::ProbeResult>> AppController::checkAddress(QString text)
{
    const std::optional<addressprobe::Target> target = addressprobe::parseTarget(text);
    if (!target)
        co_return std::nullopt;
    QCoro::Task<addressprobe::ProbeResult> probing = addressprobe::probe(*target, selfId());
    co_return co_await probing;
}

void AppController::forgetDevice(const RemoteDevice &device)
{
    if (m_remembered)
        m_remembered->forget(device);
}

} // namespace quorvel
