/*
 * Recognises requests made by browser pages from their headers and gives the resulting session a
 * browser's identity. The id is the same for all of them; the name depends on the first device
 * marker found in the User-Agent.
 */
#include "core/web/browser_sender.h"

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace quorvel::web {

bool comesFromBrowser(const http::HttpRequest &request)
{
    // One of the two is enough, as older browsers send an origin without the fetch metadata.
    return !request.header("origin").isEmpty() || !request.header("sec-fetch-mode").isEmpty();
}

bool comesFromOwnPage(const http::HttpRequest &request)
{
    const QByteArray origin = request.header("origin");
    const QByteArray host = request.header("host");
    return !host.isEmpty() && origin.compare("http://" + host, Qt::CaseInsensitive) == 0;
}

QString browserSenderName(QByteArrayView userAgent)
{
    // In this order: an iPhone's and an Android's agents also name "Mac OS X" and "Linux".
    static const std::array<std::pair<const char *, QString>, 7> kinds = {{
        {"iPhone", u"iPhone"_s},
        {"iPad", u"iPad"_s},
        {"Android", u"Android"_s},
        {"CrOS", u"Chromebook"_s},
        {"Windows", u"Windows"_s},
        {"Macintosh", u"Mac"_s},
        {"Linux", u"Linux"_s},
    }};
    for (const auto &[marker, kind] : kinds) {
        if (userAgent.contains(QByteArrayView(marker)))
            return u"Браузер · "_s + kind;
    }
    // An empty or unfamiliar agent gets the name without a device.
    return u"Браузер"_s;
}

void nameAsBrowser(IncomingTransferSession &session, const http::HttpRequest &request)
{
    session.peerId = QString::fromLatin1(browserPeerId);
    session.peerName = browserSenderName(request.header("user-agent"));
}

} // namespace quorvel::web
