#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace quorvel {

// Starts a coroutine that nobody awaits: a connection's handler, a lane of uploads, a check
// made in the background. purpose names it in the log when an exception escapes it, which is
// caught there instead of ending the process. The coroutine itself must guard everything it
// touches after a wait (a QPointer to its object), as its caller is gone by then.
void startDetached(QCoro::Task<> task, const char *purpose);

} // namespace quorvel
