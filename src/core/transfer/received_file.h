#pragma once

#include "core/models/transfer.h"
#include "core/transfer/partial_file_journal.h"

#include <QFile>
#include <QHash>
#include <QString>

#include <memory>

namespace quorvel {

// The folders a session's files went into so far, each once looked at or made: the next file
// of the same folder goes there without a look at every folder above it again. Kept for one
// session; a link put in place of one of them meanwhile is the same race the look before every
// file would lose between the look and the file's creation.
class FoldersMade
{
public:
    // The folder for these folders below root, once made or looked at.
    const QString *find(const QString &key) const;
    void note(const QString &key, const QString &folder);

private:
    QHash<QString, QString> m_folders;
};

// A file being received into the save folder: a partial file of its own under the folders its
// description names (never outside the save folder, never over anything already there), noted
// in the journal while it exists, and renamed to a free final name once whole. Its steps throw
// DiskError with the file system's message.
class ReceivedFile
{
public:
    ReceivedFile(const FileMeta &meta, std::shared_ptr<PartialFileJournal> journal);
    ~ReceivedFile();
    ReceivedFile(const ReceivedFile &) = delete;
    ReceivedFile &operator=(const ReceivedFile &) = delete;

    // Creates the missing folders and the partial file; the name as sent is tried first. With
    // folders made, those of earlier files are not looked at again.
    void place(const QString &saveDirectory, FoldersMade *made = nullptr);
    // Open for writing once placed.
    QFile &partial() { return m_partial; }
    // Closes the partial file and gives it its final name.
    void finish();
    // Closes and removes the partial file, if this one made it; errors are ignored.
    void discard();

    // Where the file is going, and once finished, where it is.
    const QString &target() const { return m_target; }

    // Files at most this large are written without a name until whole, where the system allows.
    static constexpr qint64 unnamedFileLimit = 1024 * 1024;

private:
    qint64 m_size = 0;
    QString m_storedName;
    QStringList m_dirs;
    std::shared_ptr<PartialFileJournal> m_journal;
    QString m_directory;
    QString m_target;
    QString m_partialPath; // set once our own partial file exists: only it may be removed
    bool m_unnamed = false; // written without a name until finished (see place)
    QFile m_partial;
};

} // namespace quorvel
