#include "cli/peer_target.h"

#include <QHostAddress>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvel::cli {

namespace {

constexpr int defaultPort = 53317;

RemoteDevice deviceAt(const QHostAddress &address, int port)
{
    const QString text = address.toString();
    return RemoteDevice{text, text, text, port, u"unknown"_s, {}};
}

} // namespace

std::optional<RemoteDevice> deviceAtAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    QHostAddress address;
    if (address.setAddress(trimmed))
        return deviceAt(address, defaultPort); // a bare IPv4 or IPv6 address

    // host:port, with IPv6 in brackets.
    const qsizetype colon = trimmed.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    QString host = trimmed.left(colon);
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

std::optional<RemoteDevice> findDevice(const QList<RemoteDevice> &devices, const QString &peer)
{
    auto it = std::find_if(devices.cbegin(), devices.cend(), [&peer](const RemoteDevice &d) { return d.id == peer; });
    if (it == devices.cend()) {
        it = std::find_if(devices.cbegin(), devices.cend(), [&peer](const RemoteDevice &d) {
            return d.name.compare(peer.trimmed(), Qt::CaseInsensitive) == 0;
        });
    }
    return it == devices.cend() ? std::nullopt : std::optional<RemoteDevice>(*it);
}

} // namespace quorvel::cli
