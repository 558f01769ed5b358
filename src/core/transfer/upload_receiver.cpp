// The upload handler of ReceiveServer: checks an upload against its session, streams the body
// into a partial file under the save folder and renames it once every byte has arrived.

#include "core/http/http_errors.h"
#include "core/logging/app_log.h"
#include "core/transfer/receive_errors.h"
#include "core/transfer/receive_server.h"
#include "core/transfer/transfer_protocol.h"
#include "core/util/exclusive_file.h"
#include "core/util/file_names.h"
#include "core/util/fs_path.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <filesystem>

using namespace Qt::StringLiterals;
using quorvel::http::HttpExchange;
using quorvel::http::HttpResponse;

namespace quorvel {

namespace {

const Log logger(u"server"_s);
const QString incompleteText = u"соединение прервано, файл получен не целиком"_s;
constexpr int maxReservationAttempts = 1000;
constexpr qint64 progressIntervalMs = 100;

bool isInside(const QString &path, const QString &root)
{
#if defined(Q_OS_WIN)
    constexpr Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity sensitivity = Qt::CaseSensitive;
#endif
    return path.compare(root, sensitivity) == 0 || path.startsWith(root + u'/', sensitivity);
}

void makeFolders(const QString &path)
{
    std::error_code error;
    std::filesystem::create_directories(toFsPath(path), error);
    if (error)
        throw DiskError(u"не удалось создать папку %1: %2"_s.arg(path, describeFsError(error)));
}

// Creates the folders below root one level at a time. A folder found there as a real folder,
// or made here just now, takes one look; anything else is resolved, so that a link already
// present among them can never lead a received file out of root.
QString makeDirectoriesInside(const QString &root, const QStringList &dirs)
{
    makeFolders(root);
    QString current = root;
    QString resolvedRoot; // looked up only once a link turns up
    for (const QString &dir : dirs) {
        const QString next = joinPath(current, dir);
        const std::filesystem::path native = toFsPath(next);
        std::error_code error;
        const std::filesystem::file_type type = std::filesystem::symlink_status(native, error).type();
        if (type == std::filesystem::file_type::not_found) {
            const bool made = std::filesystem::create_directory(native, error);
            if (error)
                throw DiskError(u"не удалось создать папку %1: %2"_s.arg(next, describeFsError(error)));
            if (made) {
                current = next;
                continue;
            }
            // Something came to stand there meanwhile: resolved below like any other entry.
        } else if (error) {
            throw DiskError(u"папка %1 недоступна: %2"_s.arg(next, describeFsError(error)));
        } else if (type == std::filesystem::file_type::directory) {
            current = next;
            continue;
        } else if (type != std::filesystem::file_type::symlink) {
            throw DiskError(u"на месте папки %1 уже есть файл"_s.arg(next));
        }
        if (resolvedRoot.isEmpty()) {
            resolvedRoot = QFileInfo(root).canonicalFilePath();
            if (resolvedRoot.isEmpty())
                throw DiskError(u"папка %1 недоступна"_s.arg(root));
        }
        const QFileInfo resolved(QFileInfo(next).canonicalFilePath());
        if (!resolved.isDir() || !isInside(resolved.filePath(), resolvedRoot))
            throw DiskError(u"путь %1 ведёт за пределы папки сохранения"_s.arg(next));
        current = resolved.filePath();
    }
    return current;
}

// Reserves a target by creating its partial file exclusively, trying target first; a name
// another upload took in the meantime makes the next free name the choice.
QString openPartialFile(QFile &partial, QString target, const QString &directory, const QString &storedName)
{
    for (int attempt = 0; attempt < maxReservationAttempts; ++attempt) {
        QString error;
        switch (createNewFile(partial, target + u".part"_s, error)) {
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

// Gives the complete file its name without ever replacing or following what may have come to
// stand at the chosen target since it was chosen; such a newcomer makes the next free name the
// choice. Gives the name the file has in the end.
QString moveIntoPlace(const QString &partialPath, QString target, const QString &directory, const QString &storedName)
{
    for (int attempt = 0; attempt < maxReservationAttempts; ++attempt) {
        QString error;
        switch (renameWithoutReplacing(partialPath, target, error)) {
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

QString secondsText(qint64 milliseconds)
{
    return QString::number(static_cast<double>(milliseconds) / 1000.0, 'f', 1);
}

} // namespace

QCoro::Task<HttpResponse> ReceiveServer::handleUpload(HttpExchange &exchange)
{
    const http::HttpRequest &request = exchange.request();
    const protocol::UploadQuery query = protocol::parseUploadQuery(request.query);
    if (!query.session || !query.file)
        co_return jsonError(400, u"session and file are required"_s);

    // Only the device that asked for the session may upload into it: the identifier alone
    // travels in the clear and would let any listener write files here.
    const SessionPtr entry = findSession(*query.session);
    if (!entry || !entry->accepted || entry->session.peerAddress != exchange.peerAddress().toString())
        co_return jsonError(403, u"session is not accepted"_s);

    const IncomingTransferSession session = entry->session;
    const auto listed = entry->fileIndex.constFind(*query.file);
    if (listed == entry->fileIndex.cend())
        co_return jsonError(404, u"unknown file"_s);
    const FileMeta meta = session.files.at(*listed);
    if (entry->receivedIds.contains(meta.id) || entry->activeIds.contains(meta.id))
        co_return jsonError(409, u"duplicate upload"_s);
    const QString peer = session.peerAddress;
    if (m_uploadsByPeer.value(peer) >= maxUploadsPerPeer)
        co_return jsonError(429, u"too many uploads at once"_s);
    entry->activeIds.insert(meta.id);
    entry->lastActivity = m_timings.clock();

    const QPointer<ReceiveServer> self(this);
    ++m_uploadsByPeer[peer];
    const auto uploadEnded = qScopeGuard([self, peer] {
        if (self && --self->m_uploadsByPeer[peer] <= 0)
            self->m_uploadsByPeer.remove(peer);
    });
    const ReceiveServerCallbacks callbacks = m_callbacks;
    const QString shownName = escapeControlCharacters(meta.name);
    const QString storedName = sanitizeFileName(meta.name);
    const QStringList dirs = sanitizeRelativeDirs(meta.rel);
    const QString saveDirectory = m_saveDirectory;
    const auto clock = m_timings.clock;

    QElapsedTimer stopwatch;
    stopwatch.start();
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 received = 0;
    QFile partial;
    QString target;
    QString partialPath; // set once our own partial file exists: only it may be removed on failure
    const std::shared_ptr<PartialFileJournal> journal = m_partials;
    const auto forgetPartial = qScopeGuard([&] {
        if (!partialPath.isEmpty())
            journal->remove(partialPath);
    });

    std::exception_ptr failure;
    try {
        // A declared length that cannot match the listed size would only fill the disk. A file
        // listed as empty takes an empty body: any other would be a body without a bound.
        if (request.contentLength && *request.contentLength != static_cast<quint64>(meta.size))
            throw http::ConnectionBroken(incompleteText);
        const QString directory = makeDirectoriesInside(saveDirectory, dirs);
        // The name as sent is tried first with no look beforehand: the exclusive create and the
        // rename that never replaces find out whether it is free.
        target = openPartialFile(partial, joinPath(directory, storedName), directory, storedName);
        partialPath = target + u".part"_s;
        journal->add(partialPath);
        logger.info(u"Приём «%1» (%2) → %3"_s.arg(shownName, formatBytes(static_cast<double>(meta.size)), target));
        if (callbacks.onStarted)
            callbacks.onStarted(session, meta);

        while (true) {
            QCoro::Task<std::optional<qint64>> next = exchange.appendChunkTo(partial);
            std::optional<qint64> appended;
            try {
                appended = co_await next;
            } catch (const http::ConnectionBroken &broken) {
                // A sender that died or fell silent: the file is short, whatever the socket said.
                logger.debug(u"Обрыв при приёме «%1» на %2 байт"_s.arg(shownName).arg(received), broken.message());
                throw http::ConnectionBroken(incompleteText);
            } catch (const http::FileWriteFailed &failed) {
                throw DiskError(failed.message());
            }
            if (!self)
                throw http::ConnectionBroken(u"сервер приёма остановлен"_s);
            if (!appended)
                break;
            received += *appended;
            // Only a body without a declared length can run past the listed size.
            if (received > meta.size)
                throw http::ConnectionBroken(incompleteText);
            if (sinceTick.elapsed() >= progressIntervalMs) {
                sinceTick.restart();
                if (callbacks.onProgress)
                    callbacks.onProgress(session, meta, received);
            }
        }
        partial.close();
        if (partial.error() != QFileDevice::NoError)
            throw DiskError(partial.errorString());
        if (received != meta.size)
            throw http::ConnectionBroken(incompleteText);
        target = moveIntoPlace(partialPath, target, directory, storedName);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        const QString reason = describeReceiveError(failure);
        logger.error(u"Приём «%1» оборвался на %2 из %3"_s.arg(shownName, formatBytes(static_cast<double>(received)),
                                                             formatBytes(static_cast<double>(meta.size))),
                     reason);
        entry->activeIds.remove(meta.id);
        partial.close();
        if (!partialPath.isEmpty())
            QFile::remove(partialPath);
        if (self && callbacks.onFailed)
            callbacks.onFailed(session, meta, reason);
        co_return jsonError(500, reason);
    }

    entry->activeIds.remove(meta.id);
    entry->receivedIds.insert(meta.id);
    entry->lastActivity = clock();
    const qint64 elapsed = stopwatch.elapsed();
    const double rate = elapsed > 0 ? static_cast<double>(received) * 1000.0 / static_cast<double>(elapsed) : 0.0;
    logger.info(u"Принято «%1»: %2 за %3 с (%4/с)"_s.arg(shownName, formatBytes(static_cast<double>(received)),
                                                         secondsText(elapsed), formatBytes(rate)));
    if (self) {
        if (callbacks.onProgress)
            callbacks.onProgress(session, meta, received);
        if (callbacks.onCompleted)
            callbacks.onCompleted(session, meta, target);
        if (entry->receivedIds.size() >= session.files.size())
            removeSession(entry);
    }
    co_return HttpResponse::json(200, protocol::uploadSavedAnswer(QFileInfo(target).fileName()));
}

} // namespace quorvel
