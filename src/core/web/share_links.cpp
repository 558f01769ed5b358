/*
 * Builds the links under which a share can be reached and converts the chosen files to the form it
 * serves.
 */
#include "core/web/share_links.h"

#include "core/util/lan.h"

#include <QFileInfo>
#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel::web {

QStringList shareLinks(quint16 port, const QString &path)
{
    QStringList links;
    for (const LanInterface &interface : listIpv4Interfaces(Loopback::exclude)) {
        if (!isLanInterface(interface.name))
            continue;
        for (const QHostAddress &address : interface.addresses)
            links.append(u"http://"_s % address.toString() % u':' % QString::number(port) % path);
    }
    // With only a VPN up, for instance, no interface passes the filter. This keeps the list from
    // being empty, so a first link exists.
    if (links.isEmpty())
        links.append(u"http://127.0.0.1:"_s % QString::number(port) % path);
    return links;
}

QList<SharedFile> sharedFiles(const QList<OutgoingFile> &chosen)
{
    QList<SharedFile> files;
    // A file without a relative path is shown under its bare name, so its local folder is not
    // revealed.
    for (const OutgoingFile &file : chosen)
        files.append({file.path, file.relativePath.value_or(QFileInfo(file.path).fileName()), file.size});
    return files;
}

} // namespace quorvel::web
