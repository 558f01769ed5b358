/*
 * Runs a real ReceiveServer inside the test and speaks raw HTTP to it, so a test can compare what
 * the peer is answered with what the service is told. Callbacks append to shared lists, while
 * decide settles each approval request. A typical test calls askTransfer to open a session, then
 * upload with the same session id, and finally reads the events and the files on disk.
 */
#pragma once

#include "core/config/app_config.h"
#include "core/logging/app_log.h"
#include "core/transfer/receive_server.h"
#include "core/protocol/transfer_protocol.h"

#include "support/qt_printers.h"
#include "support/raw_http.h"
#include "support/scoped_env.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorvel::test {

// A receive server on an ephemeral loopback port that records what it tells the service.
class ReceiveServerTest : public testing::Test
{
protected:
    // One shape for all callbacks: fields that a kind has no value for stay empty or zero.
    struct Event
    {
        QString kind; // started, progress, completed, failed, forgotten
        QString fileId;
        qint64 bytes = 0;
        QString text; // saved path, error, or the forgotten session
    };

    void SetUp() override
    {
        AppLog::instance().clear();
        startServer({});
    }

    // SetUp has already started a server with default timings; a test that needs others calls this
    // again, which replaces that server and its port but keeps the events recorded so far.
    void startServer(ReceiveServerTimings timings)
    {
        ReceiveServerCallbacks callbacks;
        callbacks.onApprovalRequested = [this](const IncomingTransferSession &session) {
            requests.append(session);
            // decide is looked up at each request, so a test may replace it while the server runs.
            // The request is recorded first and is there even if the answer comes late.
            return decide(session);
        };
        callbacks.onStarted = [this](const IncomingTransferSession &, const FileMeta &file) {
            events.append({QStringLiteral("started"), file.id, 0, {}});
        };
        callbacks.onProgress = [this](const IncomingTransferSession &, const FileMeta &file, qint64 bytes) {
            events.append({QStringLiteral("progress"), file.id, bytes, {}});
        };
        callbacks.onCompleted = [this](const IncomingTransferSession &, const FileMeta &file, const QString &path) {
            events.append({QStringLiteral("completed"), file.id, 0, path});
        };
        callbacks.onFailed = [this](const IncomingTransferSession &, const FileMeta &file, const QString &error) {
            events.append({QStringLiteral("failed"), file.id, 0, error});
        };
        callbacks.onSessionForgotten = [this](const IncomingTransferSession &session) {
            // Forgetting concerns a whole session, so there is no file id and the session id
            // travels in text, where forgottenSessions() reads it.
            events.append({QStringLiteral("forgotten"), {}, 0, session.sessionId});
        };
        server = std::make_unique<ReceiveServer>(QStringLiteral("Приёмник"), callbacks, QStringLiteral("self-id"),
                                                 std::move(timings));
        server->setSaveDirectory(saveDir());
        port = server->start();
    }

    // One level below the temporary folder, so that allFiles(), which walks from the folder
    // itself, also shows a file written outside the save directory.
    QString saveDir() const { return m_save.filePath(QStringLiteral("save")); }
    // As the server writes paths: in the system's own separators.
    QString saved(const QString &relative) const
    {
        return QDir::toNativeSeparators(QDir(saveDir()).filePath(relative));
    }

    static RawResponse one(QCoro::Task<QList<RawResponse>> &&task)
    {
        // Waiting runs the event loop, which lets callbacks arrive before the answer is returned.
        const QList<RawResponse> answers = QCoro::waitFor(std::move(task));
        // A connection that brought no answer gives a default RawResponse, since first() needs a
        // non-empty list.
        return answers.isEmpty() ? RawResponse{} : answers.first();
    }

    RawResponse askTransfer(const QList<FileMeta> &files, const QString &sessionId = QStringLiteral("s1"),
                            RawOptions options = {})
    {
        const QByteArray body = protocol::transferRequestBody(sessionId, QStringLiteral("peer"),
                                                              QStringLiteral("Отправитель"), files);
        return one(sendRaw(port, post(protocol::transferRequestPath, body), options));
    }

    RawResponse upload(const QString &fileId, const QByteArray &body, RawOptions options = {},
                       const QString &sessionId = QStringLiteral("s1"))
    {
        // The session and file ids go in the query; the body is the file's bytes alone.
        const QByteArray target = protocol::uploadPath + QByteArray("?") + protocol::uploadQuery(sessionId, fileId);
        return one(sendRaw(port, post(target, body), options));
    }

    QStringList eventKinds(const QString &fileId) const
    {
        QStringList kinds;
        for (const Event &event : events) {
            if (event.fileId == fileId)
                kinds.append(event.kind);
        }
        return kinds;
    }

    QStringList forgottenSessions() const
    {
        QStringList sessions;
        for (const Event &event : events) {
            if (event.kind == QStringLiteral("forgotten"))
                sessions.append(event.text);
        }
        return sessions;
    }

    // Every file below the temporary folder, relative to it.
    QStringList allFiles() const
    {
        QStringList files;
        const QDir root(m_save.path());
        for (const QFileInfo &info : QDir(m_save.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            collect(root, info, files);
        // Folder listings come in no order a test could rely on, so results are sorted before
        // being compared.
        files.sort();
        return files;
    }

    // By default the result is completed before it is returned, so every transfer is accepted at
    // once.
    std::function<std::shared_ptr<OneShotResult>(const IncomingTransferSession &)> decide =
        [](const IncomingTransferSession &) {
            auto result = std::make_shared<OneShotResult>();
            result->complete(true);
            return result;
        };

    QList<IncomingTransferSession> requests;
    QList<Event> events;
    // Declared after the lists and decide, so it is destroyed before them and a callback made
    // during its shutdown still finds them alive.
    std::unique_ptr<ReceiveServer> server;
    quint16 port = 0;

private:
    static void collect(const QDir &root, const QFileInfo &info, QStringList &files)
    {
        // A link to a folder is listed as an entry and not followed, which keeps the walk inside
        // the tree and free of loops. Real folders are only descended into, so an empty one leaves
        // no trace in the list.
        if (info.isDir() && !info.isSymLink()) {
            for (const QFileInfo &child :
                 QDir(info.filePath()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                collect(root, child, files);
            return;
        }
        files.append(root.relativeFilePath(info.filePath()));
    }

    // Set while the fixture is constructed, before SetUp starts the server; port 0 lets the system
    // choose a free one, which start() returns.
    ScopedEnv m_port{"QUORVEL_HTTP_PORT", "0"};
    QTemporaryDir m_save;
};

// size is only what the request announces; a test may upload a body of another length.
inline FileMeta meta(const QString &id, const QString &name, qint64 size, std::optional<QString> rel = std::nullopt)
{
    return FileMeta{id, name, size, QStringLiteral("application/octet-stream"), std::move(rel)};
}

} // namespace quorvel::test
