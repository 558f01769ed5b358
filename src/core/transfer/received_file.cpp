#include "core/transfer/received_file.h"

#include "core/transfer/receive_errors.h"
#include "core/util/exclusive_file.h"
#include "core/util/file_names.h"
#include "core/util/folder_entry.h"
#include "core/util/fs_path.h"

#include <QFileInfo>

#include <filesystem>
#include <functional>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

constexpr int maxReservationAttempts = 1000;

bool isInside(const QString &path, const QString &root)
{
#if defined(Q_OS_WIN)
    constexpr Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity sensitivity = Qt::CaseSensitive;
#endif
    return path.compare(root, sensitivity) == 0 || path.startsWith(root + u'/', sensitivity);
}

// The save folder and the folders above it, made as the receive server and the user's own
// programs make them: by the ordinary form, on the path as the system reads it, which the
// "\\?\" form then names alike.
void makeFolders(const QString &path)
{
    std::error_code error;
    std::filesystem::create_directories(toFsPath(path), error);
    if (error)
        throw DiskError(u"не удалось создать папку %1: %2"_s.arg(path, describeFsError(error)));
}

// Creates the folders below root one level at a time, each looked at and made in the form the
// file in them is made in. A folder found there as a real folder, or made here just now, takes
// one look; anything else is resolved, so that a link already present among them can never
// lead a received file out of root.
QString makeDirectoriesInside(const QString &root, const QStringList &dirs, FoldersMade *made)
{
    // Keys: the root, then each folder below it after a separator no name holds.
    QString key = root;
    qsizetype known = -1; // how many of dirs are below the deepest folder made before
    QString current = root;
    if (made) {
        QString prefix = root;
        for (qsizetype i = 0; i <= dirs.size(); ++i) {
            if (const QString *folder = made->find(prefix)) {
                known = i;
                current = *folder;
                key = prefix;
            } else {
                break;
            }
            if (i < dirs.size())
                prefix += u'\0' + dirs.at(i);
        }
    }
    if (known < 0) {
        makeFolders(root);
        known = 0;
        if (made)
            made->note(root, root);
    }
    QString resolvedRoot; // looked up only once a link turns up
    for (qsizetype i = known; i < dirs.size(); ++i) {
        const QString &dir = dirs.at(i);
        key += u'\0' + dir;
        const QString next = joinPath(current, dir);
        QString error;
        EntryKind kind = entryKindAt(next, error);
        if (kind == EntryKind::missing) {
            switch (createNewFolder(next, error)) {
            case ExclusiveOutcome::done:
                current = next;
                if (made)
                    made->note(key, current);
                continue;
            case ExclusiveOutcome::failed:
                throw DiskError(u"не удалось создать папку %1: %2"_s.arg(next, error));
            case ExclusiveOutcome::pathTaken:
                // Something came to stand there meanwhile: looked at like any other entry.
                kind = entryKindAt(next, error);
                break;
            }
        }
        if (kind == EntryKind::unknown)
            throw DiskError(u"папка %1 недоступна: %2"_s.arg(next, error));
        if (kind == EntryKind::folder) {
            current = next;
            if (made)
                made->note(key, current);
            continue;
        }
        if (kind == EntryKind::other)
            throw DiskError(u"на месте папки %1 уже есть файл"_s.arg(next));
        if (resolvedRoot.isEmpty()) {
            resolvedRoot = QFileInfo(root).canonicalFilePath();
            if (resolvedRoot.isEmpty())
                throw DiskError(u"папка %1 недоступна"_s.arg(root));
        }
        const QFileInfo resolved(QFileInfo(next).canonicalFilePath());
        if (!resolved.isDir() || !isInside(resolved.filePath(), resolvedRoot))
            throw DiskError(u"путь %1 ведёт за пределы папки сохранения"_s.arg(next));
        current = resolved.filePath();
        if (made)
            made->note(key, current);
    }
    return current;
}

// Takes a step that must not touch anything standing at its path (creating or renaming onto
// it) at target, and at the next free name each time something took the one chosen in the
// meantime. Gives the name it was taken at.
QString atAFreeName(QString target, const QString &directory, const QString &storedName,
                    const std::function<ExclusiveOutcome(const QString &, QString &)> &step)
{
    for (int attempt = 0; attempt < maxReservationAttempts; ++attempt) {
        QString error;
        switch (step(target, error)) {
        case ExclusiveOutcome::done:
            return target;
        case ExclusiveOutcome::pathTaken:
            target = uniquePathIn(directory, storedName);
            continue;
        case ExclusiveOutcome::failed:
            throw DiskError(error);
        }
    }
    throw DiskError(u"не удалось выбрать имя для «%1»"_s.arg(storedName));
}

} // namespace

const QString *FoldersMade::find(const QString &key) const
{
    const auto found = m_folders.constFind(key);
    return found == m_folders.cend() ? nullptr : &found.value();
}

void FoldersMade::note(const QString &key, const QString &folder)
{
    m_folders.insert(key, folder);
}

ReceivedFile::ReceivedFile(const FileMeta &meta, std::shared_ptr<PartialFileJournal> journal)
    : m_size(meta.size)
    , m_storedName(sanitizeFileName(meta.name))
    , m_dirs(sanitizeRelativeDirs(meta.rel))
    , m_journal(std::move(journal))
{
}

ReceivedFile::~ReceivedFile()
{
    if (!m_partialPath.isEmpty())
        m_journal->remove(m_partialPath);
}

void ReceivedFile::place(const QString &saveDirectory, FoldersMade *made)
{
    m_directory = makeDirectoriesInside(pathAsTheSystemReadsIt(saveDirectory), m_dirs, made);
    m_target = joinPath(m_directory, m_storedName);
    // Where the system allows, a file is written without a name and named once whole: no
    // partial name to create, rename and note in the journal, and nothing left behind
    // whatever ends the program. On loopback, 20 000 files of 1 KiB sent by the command line:
    // the receiver's CPU 1.14 against 1.20 s (medians of 3 alternated runs), one system call
    // fewer per file, the time taken the same.
    // A large file keeps its partial name while it arrives, for the user to see it come.
    QString error;
    switch (m_size <= unnamedFileLimit ? createUnnamedFile(m_partial, m_directory, error) : UnnamedOutcome::unsupported) {
    case UnnamedOutcome::done:
        m_unnamed = true;
        return;
    case UnnamedOutcome::failed:
        throw DiskError(error);
    case UnnamedOutcome::unsupported:
        break;
    }
    // The name as sent is tried first with no look beforehand: the exclusive create and the
    // rename that never replaces find out whether it is free.
    // A target is reserved by creating its partial file exclusively.
    m_target = atAFreeName(joinPath(m_directory, m_storedName), m_directory, m_storedName,
                           [this](const QString &target, QString &error) {
                               return createNewFile(m_partial, target + u".part"_s, error);
                           });
    m_partialPath = m_target + u".part"_s;
    m_journal->add(m_partialPath);
}

void ReceivedFile::finish()
{
    if (m_unnamed) {
        if (m_partial.error() != QFileDevice::NoError)
            throw DiskError(m_partial.errorString());
        m_target = atAFreeName(m_target, m_directory, m_storedName, [this](const QString &target, QString &error) {
            return nameUnnamedFile(m_partial, target, error);
        });
        m_unnamed = false;
        m_partial.close();
        return;
    }
    m_partial.close();
    if (m_partial.error() != QFileDevice::NoError)
        throw DiskError(m_partial.errorString());
    // Never replaces or follows what may have come to stand at the target since it was chosen.
    m_target = atAFreeName(m_target, m_directory, m_storedName, [this](const QString &target, QString &error) {
        return renameWithoutReplacing(m_partialPath, target, error);
    });
}

void ReceivedFile::discard()
{
    m_partial.close();
    if (!m_partialPath.isEmpty())
        QFile::remove(m_partialPath);
}

} // namespace quorvel
