#include "core/discovery/socket_error.h"

#include <QNetworkInterface>

#include <winsock2.h>
#include <ws2tcpip.h>

using namespace Qt::StringLiterals;

namespace quorvel {

int lastSystemErrorCode()
{
    return WSAGetLastError();
}

QString systemErrorText(int code)
{
    if (code == 0)
        return {};
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(code), 0,
                                        reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    const QString result = QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed();
    LocalFree(text);
    return result;
}

bool isAddressInUse(const SocketError &error)
{
    return error.systemCode == WSAEADDRINUSE;
}

bool isRoutingError(const SocketError &error)
{
    return error.systemCode == WSAEADDRNOTAVAIL || error.systemCode == WSAENETUNREACH;
}

namespace {

// The interface to join on, as ip_mreq names it: by one of its IPv4 addresses. Windows also
// reads an address in 0.0.0.0/8 as an interface index, but Wine hands that to its host system
// as an address, which fails; an address of the interface means the same everywhere.
in_addr membershipInterface(int interfaceIndex)
{
    in_addr result{};
    result.s_addr = htonl(INADDR_ANY); // the system chooses
    if (interfaceIndex == 0)
        return result;
    for (const QNetworkAddressEntry &entry : QNetworkInterface::interfaceFromIndex(interfaceIndex).addressEntries()) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
            result.s_addr = htonl(entry.ip().toIPv4Address());
            return result;
        }
    }
    result.s_addr = htonl(static_cast<u_long>(interfaceIndex));
    return result;
}

} // namespace

std::optional<SocketError> joinMulticastGroup(qintptr descriptor, const QHostAddress &group, int interfaceIndex)
{
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(group.toIPv4Address());
    request.imr_interface = membershipInterface(interfaceIndex);
    if (setsockopt(static_cast<SOCKET>(descriptor), IPPROTO_IP, IP_ADD_MEMBERSHIP,
                   reinterpret_cast<const char *>(&request), sizeof request) == 0)
        return std::nullopt;
    return SocketError::fromLastSystemError(u"Joining the multicast group failed"_s);
}

std::optional<SocketError> setMulticastInterface(qintptr descriptor, const QHostAddress &interfaceAddress)
{
    in_addr address{};
    address.s_addr = htonl(interfaceAddress.toIPv4Address());
    if (setsockopt(static_cast<SOCKET>(descriptor), IPPROTO_IP, IP_MULTICAST_IF,
                   reinterpret_cast<const char *>(&address), sizeof address) == 0)
        return std::nullopt;
    return SocketError::fromLastSystemError(u"Choosing the multicast interface failed"_s);
}

} // namespace quorvel
