// Any bytes on a connection to the receive server: the request parser consumes them in
// pieces of any size without crashing, and ends in one of its states.

#include "core/http/request_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the piece size, as the network would cut the stream.
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    quorvel::http::RequestParser parser;
    QByteArray pending;
    for (qsizetype at = 0; at < input.size(); at += piece) {
        pending += input.mid(at, piece);
        QByteArray body;
        const qsizetype used = parser.feed(pending, body);
        if (used < 0 || used > pending.size())
            std::abort();
        pending.remove(0, used);
        using State = quorvel::http::RequestParser::State;
        const State state = parser.state();
        if (state == State::done || state == State::malformed || state == State::headerTooLarge
            || state == State::bodyTooLarge)
            break;
    }
    return 0;
}
