/*
 * Each byte is drawn separately from 0 to 255 and becomes two digits, so 8 bytes give 16
 * characters.
 */
#include "core/util/ids.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace quorvel {

QString generateId(int byteCount)
{
    QByteArray bytes(byteCount, Qt::Uninitialized);
    auto *random = QRandomGenerator::system();
    for (char &byte : bytes)
        byte = static_cast<char>(random->bounded(256));
    return QString::fromLatin1(bytes.toHex());
}

} // namespace quorvel
