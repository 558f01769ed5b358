/*
 * Turns what a user gives as a peer into devices to send to, by address or by a match among
 * devices already known. An address is parsed without any network traffic into a device with
 * placeholder details, which describedAt can then fill in by asking the host itself. Matching by
 * identifier or name works only on the list passed in and may give none, one or several devices,
 * leaving the choice to the caller.
 */
#include "cli/peer_target.h"

#include "core/discovery/info_probe.h"

#include <QHostAddress>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvel::cli {

namespace {

constexpr int defaultPort = 53317;

// The address text stands in for the identifier and the name until the host describes itself; the
// empty fingerprint marks the device as one without encryption.
RemoteDevice deviceAt(const QHostAddress &address, int port)
{
    const QString text = address.toString();
    return RemoteDevice{text, text, text, port, u"unknown"_s, {}};
}

} // namespace

QCoro::Task<RemoteDevice> describedAt(RemoteDevice device, QString selfId)
{
    const infoprobe::Limits limits{std::chrono::seconds(2), std::chrono::seconds(3)};
    QCoro::Task<std::optional<QByteArray>> fetching =
        infoprobe::fetchInfo(QHostAddress(device.address), static_cast<quint16>(device.port), limits);
    const std::optional<QByteArray> received = co_await fetching;
    const std::optional<infoprobe::InfoReply> reply =
        received ? infoprobe::parseInfoReply(*received, selfId) : std::nullopt;
    // No answer and an answer that does not parse end alike: the device goes back unchanged.
    if (!reply)
        co_return device;
    device.id = reply->id;
    // The system is taken over only along with a name; without one, both keep their earlier
    // values, while the identifier and capabilities are replaced regardless.
    if (reply->name) {
        device.name = *reply->name;
        device.os = reply->os;
    }
    device.tlsFingerprint = reply->capabilities.tlsFingerprint;
    device.pipelinedUploads = reply->capabilities.pipelinedUploads;
    co_return device;
}

std::optional<RemoteDevice> deviceAtAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    QHostAddress address;
    // Tried before any split at a colon: "fe80::1" is a whole address, not host "fe80:" with port
    // 1.
    if (address.setAddress(trimmed))
        return deviceAt(address, defaultPort); // a bare IPv4 or IPv6 address

    // host:port, with IPv6 in brackets.
    const qsizetype colon = trimmed.lastIndexOf(u':');
    // Refuses text without a colon (-1) and text with nothing before it, such as ":53317" (0).
    if (colon <= 0)
        return std::nullopt;
    QString host = trimmed.left(colon);
    // "[fe80::1]:53317" gives the host "fe80::1". Without brackets a host that still holds a colon
    // is refused, as its end and the port cannot be told apart.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        return std::nullopt;
    bool numeric = false;
    const int port = trimmed.mid(colon + 1).toInt(&numeric);
    if (!numeric || port < 1 || port > 65535 || !address.setAddress(host))
        return std::nullopt;
    return deviceAt(address, port);
}

QList<RemoteDevice> devicesNamed(const QList<RemoteDevice> &devices, const QString &peer)
{
    // Identifiers must match exactly, case and surrounding spaces included; only the name
    // comparison trims the text and ignores case.
    const auto byId = [&peer](const RemoteDevice &d) { return d.id == peer; };
    const auto byName = [name = peer.trimmed()](const RemoteDevice &d) {
        return d.name.compare(name, Qt::CaseInsensitive) == 0;
    };
    // Decided once for the whole list: if one device has the identifier "desk", another merely
    // named "Desk" is left out.
    const bool anyId = std::any_of(devices.cbegin(), devices.cend(), byId);
    QList<RemoteDevice> named;
    for (const RemoteDevice &device : devices) {
        if (!(anyId ? byId(device) : byName(device)))
            continue;
        // One receiver heard under two identifiers (restarted with another) is still one place to send to.
        const bool samePlace = std::any_of(named.cbegin(), named.cend(), [&device](const RemoteDevice &d) {
            return d.address == device.address && d.port == device.port;
        });
        // The first device in list order stands for its place; later ones at the same address and
        // port are dropped.
        if (!samePlace)
            named.append(device);
    }
    return named;
}

} // namespace quorvel::cli
