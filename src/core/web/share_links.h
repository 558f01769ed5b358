#pragma once

#include "core/models/transfer.h"
#include "core/web/share_server.h"

#include <QList>
#include <QStringList>

namespace quorvel::web {

// The first port a share listens on; the window's and the command line's alike.
inline constexpr quint16 firstSharePort = 53380;

// The link of a share at port on every LAN address this host has, the first the one to show;
// on loopback only when it has none.
QStringList shareLinks(quint16 port, const QString &path);

// The files chosen, as a share serves them: a folder's under their path inside it.
QList<SharedFile> sharedFiles(const QList<OutgoingFile> &chosen);

} // namespace quorvel::web
