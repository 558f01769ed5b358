#include "core/transfer/partial_file_journal.h"

#include "core/logging/app_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"server"_s);

// The first copy's journal is the path itself, so that one copy alone keeps the name it always had.
QString journalOfCopy(const QString &path, int copy)
{
    if (copy == 1)
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    return info.dir().filePath(info.completeBaseName() + u'-' + QString::number(copy) + suffix);
}

// Removes the partial files a journal lists.
void removeListedIn(const QString &journalPath)
{
    QFile journal(journalPath);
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
}

// Lines of ended files the journal may hold before it is rewritten: a rewrite per this many files
// at least, and a journal a few times the size of what is open.
qsizetype endedLinesAllowed(qsizetype open)
{
    return std::max<qsizetype>(1024, 4 * open);
}

} // namespace

PartialFileJournal::PartialFileJournal(const QString &path)
{
    if (path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    for (int copy = 1; copy <= maxCopies; ++copy) {
        const QString journal = journalOfCopy(path, copy);
        const QString lockPath = journal + u".lock"_s;
        // Once this copy has its own, only journals left on disk are worth a look.
        if (m_lock && !QFileInfo::exists(journal) && !QFileInfo::exists(lockPath))
            continue;
        auto lock = std::make_unique<QLockFile>(lockPath);
        lock->setStaleLockTime(0); // only a dead owner frees it, however long the owner runs
        if (!lock->tryLock(0))
            continue; // its copy is running
        removeListedIn(journal);
        if (m_lock) {
            QFile::remove(journal); // and the lock goes with `lock`
            continue;
        }
        m_lock = std::move(lock);
        m_file.setFileName(journal);
        save();
    }
    if (!m_lock)
        logger.debug(u"Журналы недокачанных файлов заняты другими копиями программы"_s);
}

PartialFileJournal::~PartialFileJournal() = default;

void PartialFileJournal::add(const QString &partialPath)
{
    if (!isOwned())
        return;
    m_open.insert(partialPath);
    append(partialPath);
}

void PartialFileJournal::remove(const QString &partialPath)
{
    if (!isOwned() || !m_open.remove(partialPath))
        return;
    if (++m_endedLines > endedLinesAllowed(m_open.size()))
        save();
}

void PartialFileJournal::append(const QString &partialPath)
{
    // Unbuffered: the line is on its way to the disk before the file's first byte arrives.
    if (!m_file.isOpen() && !m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        logger.debug(u"Не удалось открыть журнал недокачанных файлов"_s, m_file.errorString());
        return;
    }
    const QByteArray line = partialPath.toUtf8() + '\n';
    // Each write ends where the next begins: a look at the file's size or a seek would be a
    // system call more for every file.
    if ((m_file.pos() != m_length && !m_file.seek(m_length)) || m_file.write(line) != line.size()) {
        logger.debug(u"Не удалось записать журнал недокачанных файлов"_s, m_file.errorString());
        m_length = m_file.size();
        return;
    }
    m_length += line.size();
}

void PartialFileJournal::save()
{
    m_endedLines = 0;
    QByteArray text;
    for (const QString &path : std::as_const(m_open))
        text += path.toUtf8() + '\n';
    // Rewritten in place through a file kept open, not replaced atomically: a torn journal only
    // leaves a leftover behind.
    if (!m_file.isOpen() && !m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        logger.debug(u"Не удалось открыть журнал недокачанных файлов"_s, m_file.errorString());
        return;
    }
    if (!m_file.seek(0) || m_file.write(text) != text.size() || !m_file.resize(text.size()))
        logger.debug(u"Не удалось записать журнал недокачанных файлов"_s, m_file.errorString());
    m_length = m_file.size();
}

} // namespace quorvel
