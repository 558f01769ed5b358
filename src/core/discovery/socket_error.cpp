/*
 * Builds socket errors from a message and a system code, and words them; code 0 means the system
 * gave none, and then Qt's message stands alone.
 */
#include "core/discovery/socket_error.h"

#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel {

QString SocketError::toString() const
{
    if (systemCode == 0)
        return message;
    return message % u" ("_s % systemMessage % u", code "_s % QString::number(systemCode) % u')';
}

QString SocketError::detail() const
{
    return systemMessage.isEmpty() ? message : systemMessage;
}

SocketError SocketError::fromLastSystemError(QString message)
{
    // The code is read here, so call this before anything else can overwrite it.
    return fromSystemCode(std::move(message), lastSystemErrorCode());
}

SocketError SocketError::fromSystemCode(QString message, int code)
{
    return SocketError{std::move(message), code, systemErrorText(code)};
}

} // namespace quorvel
