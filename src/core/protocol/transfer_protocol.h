#pragma once

#include "core/models/transfer.h"
#include "core/protocol/capabilities.h"
#include "core/util/json_text.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <variant>

// Everything that crosses the wire between a sender and a receiver: paths, headers, JSON
// bodies and the query of an upload.
namespace quorvel::protocol {

inline constexpr char infoPath[] = "/api/info";
inline constexpr char transferRequestPath[] = "/api/transfer-request";
inline constexpr char uploadPath[] = "/api/upload";

inline constexpr char deviceIdHeader[] = "x-quorvel-device-id";
inline constexpr char deviceNameHeader[] = "x-quorvel-device-name";
inline constexpr char sessionHeader[] = "x-quorvel-session";
inline constexpr char fileIdHeader[] = "x-quorvel-file-id";

inline constexpr char jsonContentType[] = "application/json; charset=utf-8";
inline constexpr char defaultMime[] = "application/octet-stream";
inline constexpr char appName[] = "Quorvel Send";
inline constexpr char protocolVersion[] = "1";

Json fileMetaToJson(const FileMeta &file);
// Nothing when a member has the wrong JSON type or the size is not a usable byte count.
std::optional<FileMeta> fileMetaFromJson(const Json &value);

// A JSON error answer: the status and the "error" text.
struct ErrorAnswer
{
    int status = 500;
    QString error;

    friend bool operator==(const ErrorAnswer &, const ErrorAnswer &) = default;
};

QByteArray transferRequestBody(const QString &sessionId, const QString &selfId, const QString &selfName,
                               const QList<FileMeta> &files);
// The receiver's reading of a transfer request. The session comes back without peerAddress,
// which only the connection knows.
// Twice what a sender lists in one request at most (the selection holds 5000 files): a request
// waiting for the user's answer then holds a bounded list, whatever its body's size.
inline constexpr qsizetype maxFilesPerRequest = 10000;

std::variant<IncomingTransferSession, ErrorAnswer> parseTransferRequest(QByteArrayView body);

// The five members of the plain protocol, then what this copy speaks beyond it.
QByteArray infoAnswer(const QString &id, const QString &name, const QString &os, const Capabilities &capabilities = {});
QByteArray decisionAnswer(bool accepted);
QByteArray uploadSavedAnswer(const QString &savedName);
QByteArray errorAnswerBody(const QString &error);

enum class ApprovalAnswer { accepted, declined, notAnObject, notJson };
ApprovalAnswer readApprovalAnswer(QByteArrayView body);
// The "error" string of an answer object, if there is one.
std::optional<QString> extractError(QByteArrayView body);

// UTF-8, with every byte but letters, digits and - _ . ! ~ * ' ( ) written as %XX.
QByteArray encodeUriComponent(const QString &text);

struct UploadQuery
{
    std::optional<QString> session;
    std::optional<QString> file;
};
QByteArray uploadQuery(const QString &sessionId, const QString &fileId);
// Form-style decoding ("+" is a space); a repeated key keeps its last value.
UploadQuery parseUploadQuery(QByteArrayView query);

// mime when it is a well-formed media type (type/subtype with optional parameters),
// otherwise application/octet-stream.
QByteArray contentTypeFor(const QString &mime);

} // namespace quorvel::protocol
