/*
 * Half-closes a socket through its native descriptor, without going through Qt, so bytes still in
 * Qt's write buffer are not flushed first.
 */
#include "core/http/socket_shutdown.h"

#if defined(Q_OS_WIN)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace quorvel::http {

void shutdownSending(QAbstractSocket &socket)
{
    const qintptr descriptor = socket.socketDescriptor();
    // Qt gives -1 when no native socket is open.
    if (descriptor == -1)
        return;
#if defined(Q_OS_WIN)
    ::shutdown(static_cast<SOCKET>(descriptor), SD_SEND);
#else
    ::shutdown(static_cast<int>(descriptor), SHUT_WR);
#endif
}

} // namespace quorvel::http
