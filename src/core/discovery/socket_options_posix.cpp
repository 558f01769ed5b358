/*
 * Implements the system-specific half of the socket errors with errno and setsockopt: the option
 * calls turn a failure into a SocketError at once, and the classifiers compare its code with the
 * named ones.
 */
#include "core/discovery/socket_error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace quorvel {

int lastSystemErrorCode()
{
    // Meaningful only right after a failed call, as a successful one need not reset errno.
    return errno;
}

QString systemErrorText(int code)
{
    return code == 0 ? QString() : QString::fromLocal8Bit(std::strerror(code));
}

bool isAddressInUse(const SocketError &error)
{
    return error.systemCode == EADDRINUSE;
}

bool isRoutingError(const SocketError &error)
{
    return error.systemCode == EADDRNOTAVAIL || error.systemCode == ENETUNREACH;
}

std::optional<SocketError> joinMulticastGroup(qintptr descriptor, const QHostAddress &group, int interfaceIndex)
{
    ip_mreqn request{};
    request.imr_multiaddr.s_addr = htonl(group.toIPv4Address());
    request.imr_address.s_addr = htonl(INADDR_ANY);
    request.imr_ifindex = interfaceIndex; // 0: the interface the route to the group names
    if (setsockopt(static_cast<int>(descriptor), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0)
        return std::nullopt;
    // Nothing that could change errno may come between the failed setsockopt and this line.
    return SocketError::fromLastSystemError(u"Joining the multicast group failed"_s);
}

std::optional<SocketError> setMulticastInterface(qintptr descriptor, const QHostAddress &interfaceAddress)
{
    in_addr address{};
    address.s_addr = htonl(interfaceAddress.toIPv4Address());
    if (setsockopt(static_cast<int>(descriptor), IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address) == 0)
        return std::nullopt;
    return SocketError::fromLastSystemError(u"Choosing the multicast interface failed"_s);
}

} // namespace quorvel
