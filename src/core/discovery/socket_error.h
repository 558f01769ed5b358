#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QString>

#include <optional>

namespace quorvel {

// A failed socket call: Qt's own description and, when the system gave one, its error code
// and text. The code decides how discovery reacts; the texts go to the log and the user.
struct SocketError
{
    QString message;
    int systemCode = 0;
    QString systemMessage;

    // "message (systemMessage, code N)", or just the message without a system code.
    QString toString() const;
    // The system's text when there is one, else Qt's.
    QString detail() const;

    // The error the calling thread's last failed system call left behind.
    static SocketError fromLastSystemError(QString message);
    static SocketError fromSystemCode(QString message, int code);
};

// The code the calling thread's last failed system call left, and the system's text for a code.
int lastSystemErrorCode();
QString systemErrorText(int code);

// Classification by the operating system's own named codes.
bool isAddressInUse(const SocketError &error);
// Address not available or network unreachable: the route to the group has gone away.
bool isRoutingError(const SocketError &error);

// Raw socket options Qt does not offer per interface. Each gives nothing on success.
std::optional<SocketError> joinMulticastGroup(qintptr descriptor, const QHostAddress &group, int interfaceIndex);
std::optional<SocketError> setMulticastInterface(qintptr descriptor, const QHostAddress &interfaceAddress);

} // namespace quorvel
