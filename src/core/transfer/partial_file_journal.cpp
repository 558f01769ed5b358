#include "core/transfer/partial_file_journal.h"

#include "core/logging/app_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"server"_s);

} // namespace

PartialFileJournal::PartialFileJournal(const QString &path)
    : m_path(path)
    , m_file(path)
{
    if (path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto lock = std::make_unique<QLockFile>(path + u".lock"_s);
    lock->setStaleLockTime(0); // only a dead owner frees it, however long the owner runs
    if (!lock->tryLock(0)) {
        logger.debug(u"Журнал недокачанных файлов занят другой копией программы"_s);
        return;
    }
    m_lock = std::move(lock);
    removeLeftovers();
}

PartialFileJournal::~PartialFileJournal() = default;

void PartialFileJournal::add(const QString &partialPath)
{
    if (!isOwned())
        return;
    m_open.insert(partialPath);
    save();
}

void PartialFileJournal::remove(const QString &partialPath)
{
    if (isOwned() && m_open.remove(partialPath))
        save();
}

void PartialFileJournal::removeLeftovers()
{
    QFile journal(m_path);
    if (!journal.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = journal.readAll().split('\n');
    journal.close();
    for (const QByteArray &line : lines) {
        const QString path = QString::fromUtf8(line);
        const QFileInfo info(path);
        // Only what this program names partial files, and never through a link.
        if (!path.endsWith(u".part"_s) || !info.isAbsolute() || info.isSymLink() || !info.isFile())
            continue;
        if (QFile::remove(path))
            logger.info(u"Удалён недокачанный файл прошлого запуска: %1"_s.arg(path));
        else
            logger.warning(u"Не удалось удалить недокачанный файл %1"_s.arg(path));
    }
    save();
}

void PartialFileJournal::save()
{
    QByteArray text;
    for (const QString &path : std::as_const(m_open))
        text += path.toUtf8() + '\n';
    // Rewritten in place through a file kept open, not replaced atomically: this runs twice
    // for every file received, and a torn journal only leaves a leftover behind.
    if (!m_file.isOpen() && !m_file.open(QIODevice::ReadWrite)) {
        logger.debug(u"Не удалось открыть журнал недокачанных файлов"_s, m_file.errorString());
        return;
    }
    if (!m_file.seek(0) || m_file.write(text) != text.size() || !m_file.resize(text.size()))
        logger.debug(u"Не удалось записать журнал недокачанных файлов"_s, m_file.errorString());
}

} // namespace quorvel
