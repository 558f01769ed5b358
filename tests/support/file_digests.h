#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>

namespace quorvel::test {

// Relative path → SHA-256 of every file below root.
inline QMap<QString, QByteArray> digestsBelow(const QString &root)
{
    QMap<QString, QByteArray> digests;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (file.open(QIODevice::ReadOnly) && hash.addData(&file))
            digests.insert(QDir(root).relativeFilePath(path), hash.result().toHex());
    }
    return digests;
}

} // namespace quorvel::test
