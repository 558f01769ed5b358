/*
 * Turns transfer data into the bytes two peers exchange and reads such bytes back. What a peer
 * sends is parsed, checked for type and range, and then copied into the program's own values; what
 * does not fit becomes an empty optional, an error answer or a default. A request is written by
 * transferRequestBody and read by parseTransferRequest, and the answer to it by
 * readApprovalAnswer; an upload is named by a query that uploadQuery writes and parseUploadQuery
 * reads. The functions share no changing state, so the code sets no order of calls.
 */
#include "core/protocol/transfer_protocol.h"

#include <QSet>
#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quorvel::protocol {

namespace {

const QString unknownPeerId = u"unknown"_s;
const QString unknownPeerName = u"Неизвестное устройство"_s;

// The value must already be known to be a string: get_ref throws on another type, so callers test
// is_string() first.
QString stringOf(const Json &value)
{
    return fromUtf8(value.get_ref<const std::string &>());
}

// A null member counts as absent. The pointer leads into object, so it is good only while object
// stays alive and unchanged.
const Json *member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Sizes are cut toward zero; a size no file can have makes the description unusable.
std::optional<qint64> byteCount(const Json &value)
{
    if (value.is_number_integer()) {
        const std::optional<std::int64_t> size = integerOf(value);
        return size && *size >= 0 ? size : std::nullopt;
    }
    if (value.is_number_float()) {
        const double size = std::trunc(value.get<double>());
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        // The upper bound is exclusive because 2^63 is one past the largest qint64, and casting it
        // would be undefined. A size of 12.9 arrives here as 12.
        if (!(size >= 0.0 && size < 0x1p63))
            return std::nullopt;
        return static_cast<qint64>(size);
    }
    return std::nullopt;
}

bool isTokenChar(char c)
{
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || extra.find(c) != std::string_view::npos;
}

// RFC 9110 media-type: token "/" token *( OWS ";" OWS token "=" ( token / quoted-string ) ).
class MediaTypeReader
{
public:
    // Keeps a view, not a copy, so the text must outlive the reader.
    explicit MediaTypeReader(std::string_view text) : m_text(text) {}

    // Reads forward from m_pos and never rewinds, so a reader serves a single call. In
    // "text/plain; charset=utf-8" the first check takes "text/plain", one turn of the loop takes
    // the parameter, and the next turn finds the end.
    bool valid()
    {
        if (!token() || !take('/') || !token())
            return false;
        while (true) {
            // Skipped before the end check, so trailing blanks pass. After a ";" a parameter must
            // follow, so "text/plain;" is refused.
            spaces();
            if (atEnd())
                return true;
            if (!take(';'))
                return false;
            spaces();
            if (!token() || !take('='))
                return false;
            // A failed token() leaves m_pos where it was, so quoted() starts at the same
            // character.
            if (!token() && !quoted())
                return false;
        }
    }

private:
    bool atEnd() const { return m_pos == m_text.size(); }

    bool take(char c)
    {
        if (atEnd() || m_text[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }

    void spaces()
    {
        while (!atEnd() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t'))
            ++m_pos;
    }

    bool token()
    {
        const size_t start = m_pos;
        while (!atEnd() && isTokenChar(m_text[m_pos]))
            ++m_pos;
        return m_pos > start;
    }

    bool quoted()
    {
        if (!take('"'))
            return false;
        while (!atEnd()) {
            // Unsigned, because a UTF-8 byte above 0x7F may be negative as a char and would then
            // be taken for a control character.
            const auto c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"')
                return true;
            if (c == '\\') {
                if (atEnd())
                    return false;
                ++m_pos;
            } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
                return false;
            }
        }
        return false;
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

QString decodeFormComponent(QByteArray component)
{
    // Must come before the percent decoding, or a plus sent as %2B would turn into a space as
    // well: "a+b%2Bc" gives "a b+c".
    component.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(component));
}

} // namespace

Json fileMetaToJson(const FileMeta &file)
{
    Json object;
    object["id"] = toUtf8(file.id);
    object["name"] = toUtf8(file.name);
    object["size"] = file.size;
    object["mime"] = toUtf8(file.mime);
    if (file.rel)
        object["rel"] = toUtf8(*file.rel);
    return object;
}

std::optional<FileMeta> fileMetaFromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto id = value.find("id");
    const auto name = value.find("name");
    const auto size = value.find("size");
    // A null id or name fails the string test, so these members, unlike mime and rel below, cannot
    // be null.
    if (id == value.end() || !id->is_string() || name == value.end() || !name->is_string() || size == value.end())
        return std::nullopt;
    const std::optional<qint64> bytes = byteCount(*size);
    if (!bytes)
        return std::nullopt;

    // Filled by position, so the order must follow the fields of FileMeta. The default type stands
    // when mime is absent or null.
    FileMeta file{stringOf(*id), stringOf(*name), *bytes, QString::fromLatin1(defaultMime), std::nullopt};
    if (const Json *mime = member(value, "mime")) {
        if (!mime->is_string())
            return std::nullopt;
        file.mime = stringOf(*mime);
    }
    if (const Json *rel = member(value, "rel")) {
        if (!rel->is_string())
            return std::nullopt;
        const QString trimmed = stringOf(*rel).trimmed();
        // A blank path is dropped, which leaves the file like one sent without a folder.
        if (!trimmed.isEmpty())
            file.rel = trimmed;
    }
    return file;
}

// The keys are fixed text, but each value passes through toJsonBytes, which quotes and escapes it.
// An empty list gives "files":[], which parseTransferRequest answers with 400.
QByteArray transferRequestBody(const QString &sessionId, const QString &selfId, const QString &selfName,
                               const QList<FileMeta> &files)
{
    Json from;
    from["id"] = toUtf8(selfId);
    from["name"] = toUtf8(selfName);
    // Written piece by piece: a session of many thousands of files would otherwise hold a
    // whole JSON tree of them in memory next to its text.
    QByteArray body = R"({"sessionId":)" + toJsonBytes(Json(toUtf8(sessionId))) + R"(,"from":)" + toJsonBytes(from)
                      + R"(,"files":[)";
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (i > 0)
            body += ',';
        body += toJsonBytes(fileMetaToJson(files[i]));
    }
    body += "]}";
    return body;
}

std::variant<IncomingTransferSession, ErrorAnswer> parseTransferRequest(QByteArrayView body)
{
    const std::optional<Json> parsed = parseJson(body);
    if (!parsed || !parsed->is_object())
        return ErrorAnswer{400, u"bad json"_s};
    const Json &object = *parsed;

    // A member of the wrong type is a fault of the sender's program, not a malformed
    // request, and is answered like any other fault while handling.
    const Json *sessionId = member(object, "sessionId");
    if (sessionId && !sessionId->is_string())
        return ErrorAnswer{500, u"\"sessionId\" is not a string"_s};
    const Json *from = member(object, "from");
    if (from && !from->is_object())
        return ErrorAnswer{500, u"\"from\" is not an object"_s};
    const Json *files = member(object, "files");
    if (files && !files->is_array())
        return ErrorAnswer{500, u"\"files\" is not an array"_s};
    // Wrong types are answered above, so what fails here is absent, null or an empty list.
    if (!sessionId || !from || !files || files->empty())
        return ErrorAnswer{400, u"bad request"_s};
    // Checked before room is reserved or an entry decoded, so an oversized list costs no more than
    // its parsing.
    if (files->size() > static_cast<size_t>(maxFilesPerRequest))
        return ErrorAnswer{413, u"too many files"_s};

    IncomingTransferSession session;
    session.sessionId = stringOf(*sessionId);
    session.files.reserve(static_cast<qsizetype>(files->size()));
    // One id names one upload; a list that repeats one would let two rows claim the same file.
    QSet<QString> ids;
    ids.reserve(static_cast<qsizetype>(files->size()));
    for (const Json &element : *files) {
        // One unusable or repeated entry refuses the whole request; a partial session is never
        // returned.
        std::optional<FileMeta> file = fileMetaFromJson(element);
        if (!file || ids.contains(file->id))
            return ErrorAnswer{400, u"bad files"_s};
        // Must come before the move below, which takes the id out of *file.
        ids.insert(file->id);
        session.files.append(std::move(*file));
    }

    const Json *peerId = member(*from, "id");
    if (peerId && !peerId->is_string())
        return ErrorAnswer{500, u"\"from.id\" is not a string"_s};
    const Json *peerName = member(*from, "name");
    if (peerName && !peerName->is_string())
        return ErrorAnswer{500, u"\"from.name\" is not a string"_s};
    // The fallback is for an absent or null member; an empty string is kept as sent.
    session.peerId = peerId ? stringOf(*peerId) : unknownPeerId;
    session.peerName = peerName ? stringOf(*peerName) : unknownPeerName;
    // The fields the body does not tell, such as ticket and peerKey, still hold their defaults
    // here.
    return session;
}

QByteArray infoAnswer(const QString &id, const QString &name, const QString &os, const Capabilities &capabilities)
{
    Json object;
    object["id"] = toUtf8(id);
    object["name"] = toUtf8(name);
    object["version"] = protocolVersion;
    object["app"] = appName;
    object["os"] = toUtf8(os);
    writeCapabilities(object, capabilities);
    return toJsonBytes(object);
}

QByteArray decisionAnswer(bool accepted)
{
    Json object;
    object["accepted"] = accepted;
    // The member is written either way: null when accepted, "declined" otherwise.
    object["reason"] = accepted ? Json(nullptr) : Json("declined");
    return toJsonBytes(object);
}

QByteArray uploadSavedAnswer(const QString &savedName)
{
    Json object;
    object["ok"] = true;
    object["saved"] = toUtf8(savedName);
    return toJsonBytes(object);
}

QByteArray errorAnswerBody(const QString &error)
{
    Json object;
    object["error"] = toUtf8(error);
    return toJsonBytes(object);
}

ApprovalAnswer readApprovalAnswer(QByteArrayView body)
{
    const std::optional<Json> parsed = parseJson(body);
    if (!parsed)
        return ApprovalAnswer::notJson;
    if (!parsed->is_object())
        return ApprovalAnswer::notAnObject;
    const Json *accepted = member(*parsed, "accepted");
    // Only the JSON boolean true accepts; a missing member, 1 or "true" is read as declined.
    return accepted && *accepted == true ? ApprovalAnswer::accepted : ApprovalAnswer::declined;
}

std::optional<QString> extractError(QByteArrayView body)
{
    const std::optional<Json> parsed = parseJson(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json *error = member(*parsed, "error");
    if (!error || !error->is_string())
        return std::nullopt;
    return stringOf(*error);
}

QByteArray encodeUriComponent(const QString &text)
{
    // toPercentEncoding keeps letters, digits and -._~ as they are; add the rest of the set.
    return QUrl::toPercentEncoding(text, "!*'()");
}

QByteArray uploadQuery(const QString &sessionId, const QString &fileId)
{
    // Both values are escaped, so an & or = inside an id cannot split a pair. A plus goes out as
    // %2B, which parseUploadQuery turns back into a plus.
    return "session=" + encodeUriComponent(sessionId) + "&file=" + encodeUriComponent(fileId);
}

UploadQuery parseUploadQuery(QByteArrayView query)
{
    UploadQuery result;
    // Split while still encoded: decoding first would let an escaped & inside a value start a new
    // pair.
    const QList<QByteArray> pairs = query.toByteArray().split('&');
    for (const QByteArray &pair : pairs) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        const QString key = decodeFormComponent(pair.left(equals < 0 ? pair.size() : equals));
        // Only the first = divides, so "file=a=b" gives "a=b". A key without = yields an empty
        // string, which still sets its field; an absent key leaves the field without a value.
        const QString value = equals < 0 ? QString() : decodeFormComponent(pair.mid(equals + 1));
        if (key == u"session"_s)
            result.session = value;
        else if (key == u"file"_s)
            result.file = value;
    }
    return result;
}

QByteArray contentTypeFor(const QString &mime)
{
    const QByteArray text = mime.trimmed().toUtf8();
    // The reader looks into text, which lives until the return. "image" has no slash, so it gets
    // the default type.
    if (MediaTypeReader(std::string_view(text.constData(), static_cast<size_t>(text.size()))).valid())
        return text;
    return defaultMime;
}

} // namespace quorvel::protocol
