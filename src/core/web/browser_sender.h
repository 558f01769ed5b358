#pragma once

#include "core/http/http_message.h"
#include "core/models/transfer.h"

#include <QByteArrayView>
#include <QString>

namespace quorvel::web {

// The peer id of every sender that is a browser. No copy of ours has it (theirs are hex), so
// nothing this program keeps for a device of its own kind can ever be given to a browser.
inline constexpr char browserPeerId[] = "browser";

// A request a browser sent from a page: browsers name the page's origin on every POST and
// tell what kind of fetch it is, which a script cannot leave out or forge. Our own sender
// sends neither.
bool comesFromBrowser(const http::HttpRequest &request);

// Whether a browser's request came from a page this server gave: its origin is the very
// host and port it was sent to. Any other site's page is refused before anyone is asked.
bool comesFromOwnPage(const http::HttpRequest &request);

// "Браузер · iPhone" and the like, from what the User-Agent says the device is.
QString browserSenderName(QByteArrayView userAgent);

// The session as from a browser: whatever the page wrote as its sender is replaced.
void nameAsBrowser(IncomingTransferSession &session, const http::HttpRequest &request);

} // namespace quorvel::web
