#pragma once

#include "core/models/transfer.h"
#include "core/transfer/partial_file_journal.h"

#include <QFile>
#include <QString>

#include <memory>

namespace quorvel {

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

    // Creates the missing folders and the partial file; the name as sent is tried first.
    void place(const QString &saveDirectory);
    // Open for writing once placed.
    QFile &partial() { return m_partial; }
    // Closes the partial file and gives it its final name.
    void finish();
    // Closes and removes the partial file, if this one made it; errors are ignored.
    void discard();

    // Where the file is going, and once finished, where it is.
    const QString &target() const { return m_target; }

private:
    QString m_storedName;
    QStringList m_dirs;
    std::shared_ptr<PartialFileJournal> m_journal;
    QString m_directory;
    QString m_target;
    QString m_partialPath; // set once our own partial file exists: only it may be removed
    QFile m_partial;
};

} // namespace quorvel
