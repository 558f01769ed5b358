#pragma once

#include <QFile>
#include <QLockFile>
#include <QSet>
#include <QString>

#include <memory>

namespace quorvel {

// The ".part" files being written, noted on disk, so that a run that was killed mid-file has
// its leftovers removed by the next run instead of leaving them in the user's folders.
//
// Every running copy keeps a journal of its own: the one at the path, or the first free one of
// "receiving-2.journal", "receiving-3.journal"... beside it. Each is held by a lock file beside
// it, which QLockFile frees when its owner died (a process check on Unix, a handle the system
// closes on Windows). A copy that starts empties the journals of copies no longer running, and
// never touches one whose copy runs: that copy may be writing the files it lists.
//
// A file is noted by one line appended once it exists, and is not struck out when it ends: the
// journal is rewritten with only the files still open once the lines of ended ones outnumber
// them well. Naming more than is on disk is harmless, as the next start removes only partial
// files that are there; a file named too late or struck out too early would be left behind.
class PartialFileJournal
{
public:
    // More copies at once than ports the receive server tries, with room to spare; one beyond
    // them keeps no journal.
    static constexpr int maxCopies = 32;

    // Without a path nothing is noted.
    explicit PartialFileJournal(const QString &path = {});
    ~PartialFileJournal();
    PartialFileJournal(const PartialFileJournal &) = delete;
    PartialFileJournal &operator=(const PartialFileJournal &) = delete;

    // Whether it has a journal of its own to note files in.
    bool isOwned() const { return m_lock != nullptr; }

    void add(const QString &partialPath);
    void remove(const QString &partialPath);

private:
    // Rewrites the journal with the files still open.
    void save();
    void append(const QString &partialPath);

    QFile m_file;
    std::unique_ptr<QLockFile> m_lock;
    QSet<QString> m_open;
    qsizetype m_endedLines = 0; // lines of files ended since the last rewrite
    qint64 m_length = 0;        // of the journal, as written
};

} // namespace quorvel
