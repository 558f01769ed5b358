#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <optional>

namespace quorvel::bench {

// The answer to request on a connection from `from` to 127.0.0.1:port, read up to the end of
// its body; what came when limitMs passed without more.
QByteArray exchange(const QHostAddress &from, quint16 port, const QByteArray &request, int limitMs = 30000);

// One session as a sender of ours makes it, from 127.0.0.2: the request, then each of `files`
// files of `bytes` uploaded in turn. Its milliseconds, or nothing when it was not accepted or
// an upload failed.
std::optional<double> timedSession(quint16 port, qint64 bytes, int files = 1);

// The resident memory of a process now, in MiB.
double residentMib(qint64 pid);

// Accepted sessions whose files never come: `addresses` neighbours (127.0.0.21 on) each list
// filesPerAddress files, in requests of filesPerRequest with names of nameLength characters
// (at least about 15), and upload nothing. Prints one markdown table: the server's memory and
// the time of a 300 KB session (`runs` times) when idle and once they have listed everything.
int waitingFiles(quint16 port, qint64 server, int addresses, int filesPerAddress, int filesPerRequest,
                 int nameLength, int runs);

// Constant load for `seconds`: every second `normalPerSecond` ordinary sessions of two small
// files from 127.0.0.2 and `failingPerSecond` sessions from eight other neighbours that list
// 100 files, upload the first, cut the second in the middle and never send the rest, each
// session begun once the one before has ended. Prints a markdown row every sampleSeconds: the
// server's CPU (in all and per session) and memory and the ordinary sessions' times over that
// span.
int soak(quint16 port, qint64 server, int seconds, int sampleSeconds, int normalPerSecond, int failingPerSecond);

} // namespace quorvel::bench
