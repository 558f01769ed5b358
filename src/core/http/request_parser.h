#pragma once

#include "core/http/http_message.h"

#include <QByteArray>
#include <QByteArrayView>

#include <limits>
#include <memory>
#include <optional>

namespace quorvel::http {

// Incremental HTTP/1.1 request parsing (Boost.Beast underneath). One parser per request.
class RequestParser
{
public:
    static constexpr quint32 headerLimit = 16 * 1024;
    // The largest body a declared length may announce: what a file can hold.
    static constexpr qint64 maxBodyLength = std::numeric_limits<qint64>::max();

    enum class State { head, body, done, headerTooLarge, bodyTooLarge, unsupportedCoding, malformed };

    RequestParser();
    ~RequestParser();
    RequestParser(const RequestParser &) = delete;
    RequestParser &operator=(const RequestParser &) = delete;

    // Parses as much of input as it can and gives how many bytes it used; the caller keeps
    // the rest and offers it again together with the next bytes. Body bytes are appended
    // to body; when all of input is body, body shares input's data instead of copying it.
    qsizetype feed(const QByteArray &input, QByteArray &body);

    // Body bytes not yet fed while the length was declared; nothing for a chunked body.
    std::optional<quint64> bodyBytesLeft() const;
    // Counts length bytes of a declared-length body as arrived without being fed: the caller
    // took them from the connection itself. No more than bodyBytesLeft().
    void skipBody(quint64 length);

    State state() const;
    // Valid once the state is past head.
    const HttpRequest &request() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace quorvel::http
