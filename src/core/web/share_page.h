#pragma once

#include "core/web/share_server.h"

#include <QByteArray>
#include <QList>

namespace quorvel::web {

// The page listing a share's files: each a link to download it, with its size. Names are
// text, never markup.
QByteArray sharePageHtml(const QList<SharedFile> &files);

// What Content-Disposition says to have a file saved as name: a plain fallback for old
// browsers and the UTF-8 name for everyone else.
QByteArray attachmentDisposition(const QString &name);

} // namespace quorvel::web
