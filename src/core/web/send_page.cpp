/*
 * Answers requests for the sending page from a fixed table of built-in resources. The same table
 * yields the list of paths and the answers, so the two cannot drift apart.
 */
#include "core/web/send_page.h"

#include "core/discovery/local_subnets.h"
#include "core/web/page_headers.h"

#include <QFile>

#include <array>

namespace quorvel::web {

namespace {

struct Asset
{
    const char *path;
    const char *resource;
    const char *contentType;
};

constexpr std::array assets = {
    Asset{"/", ":/web/index.html", "text/html; charset=utf-8"},
    Asset{"/web/send.js", ":/web/send.js", "text/javascript; charset=utf-8"},
    Asset{"/web/page.css", ":/web/page.css", "text/css; charset=utf-8"},
};

} // namespace

QList<QByteArray> sendPagePaths()
{
    QList<QByteArray> paths;
    for (const Asset &asset : assets)
        paths.append(asset.path);
    return paths;
}

bool isOnLocalNetwork(const QHostAddress &peer)
{
    QHostAddress address = peer;
    bool mapped = false;
    // A socket that serves both protocols can report an IPv4 peer as an address mapped into IPv6;
    // it is unwrapped to be compared as plain IPv4.
    if (const quint32 v4 = address.toIPv4Address(&mapped); mapped)
        address = QHostAddress(v4);
    LocalSubnets subnets;
    // The networks are asked for at each call and not kept, so a change of network counts from the
    // next request.
    subnets.set(LocalSubnets::current());
    return subnets.isNeighbour(address, 0);
}

http::HttpResponse sendPageAnswer(const QByteArray &path, const QHostAddress &peer, bool pageOn)
{
    if (!pageOn)
        return http::HttpResponse::text(404, "Not Found");
    // The peer is judged before the path, so a distant one gets 403 for unknown paths too.
    if (!isOnLocalNetwork(peer))
        return pageResponse(403, "text/plain; charset=utf-8", "Forbidden");
    for (const Asset &asset : assets) {
        if (path != asset.path)
            continue;
        QFile file(QString::fromLatin1(asset.resource));
        if (!file.open(QIODevice::ReadOnly))
            return http::HttpResponse::text(404, "Not Found");
        return pageResponse(200, asset.contentType, file.readAll());
    }
    return http::HttpResponse::text(404, "Not Found");
}

} // namespace quorvel::web
