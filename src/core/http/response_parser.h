#pragma once

#include "core/http/http_message.h"

#include <QByteArray>

#include <memory>

namespace quorvel::http {

struct ClientResponse
{
    int status = 0;
    HeaderList headers;
    QByteArray body;
    bool keepAlive = false;
};

// Incremental HTTP/1.1 response parsing (Boost.Beast underneath). One parser per response;
// bodies beyond bodyLimit bytes are an error.
class ResponseParser
{
public:
    enum class State { reading, done, malformed, tooLarge };

    explicit ResponseParser(qsizetype bodyLimit);
    ~ResponseParser();
    ResponseParser(const ResponseParser &) = delete;
    ResponseParser &operator=(const ResponseParser &) = delete;

    // As RequestParser::feed; the body collects inside the parser.
    qsizetype feed(const QByteArray &input);
    // The server closed the connection: a body that runs until the close ends here.
    void finishAtEof();

    State state() const;
    QString errorText() const;
    // Complete once the state is done.
    const ClientResponse &response() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace quorvel::http
