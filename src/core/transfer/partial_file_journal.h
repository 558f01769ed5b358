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
// One running copy owns the journal at a time (a lock file beside it, which the system's
// process check frees when its owner died); a second copy keeps no journal, so that it never
// removes files the first one is still writing.
class PartialFileJournal
{
public:
    // Without a path nothing is noted.
    explicit PartialFileJournal(const QString &path = {});
    ~PartialFileJournal();
    PartialFileJournal(const PartialFileJournal &) = delete;
    PartialFileJournal &operator=(const PartialFileJournal &) = delete;

    bool isOwned() const { return m_lock != nullptr; }

    void add(const QString &partialPath);
    void remove(const QString &partialPath);

private:
    void removeLeftovers();
    void save();

    QString m_path;
    QFile m_file;
    std::unique_ptr<QLockFile> m_lock;
    QSet<QString> m_open;
};

} // namespace quorvel
