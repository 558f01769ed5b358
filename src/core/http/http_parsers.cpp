// Both parsers live in this one file: Boost.Beast costs seconds of compile time wherever it is
// included.

#include "core/http/request_parser.h"
#include "core/http/response_parser.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <algorithm>
#include <limits>

namespace quorvel::http {

namespace beast = boost::beast;

namespace {

QByteArray bytesOf(beast::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

struct RequestParser::Impl final : beast::http::basic_parser<true>
{
    Impl()
    {
        // In Boost 1.74 body_limit(none) rejects every body; the largest value means no limit.
        body_limit(std::numeric_limits<std::uint64_t>::max());
        header_limit(headerLimit);
        eager(true);
    }

    void on_request_impl(beast::http::verb, beast::string_view method, beast::string_view target, int version,
                         beast::error_code &) override
    {
        request.method = bytesOf(method);
        request.target = bytesOf(target);
        request.version = version;
        const qsizetype question = request.target.indexOf('?');
        request.path = question < 0 ? request.target : request.target.left(question);
        request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
    }

    void on_response_impl(int, beast::string_view, int, beast::error_code &) override {}

    void on_field_impl(beast::http::field field, beast::string_view name, beast::string_view value,
                       beast::error_code &ec) override
    {
        // Only chunked is undone here; a body in any other coding would be stored still coded.
        if (field == beast::http::field::transfer_encoding && !onlyChunked(value)) {
            unsupportedCoding = true;
            ec = beast::http::error::bad_transfer_encoding;
            return;
        }
        if (field == beast::http::field::transfer_encoding)
            sawTransferEncoding = true;
        else if (field == beast::http::field::content_length)
            sawContentLength = true;
        request.headers.append({bytesOf(name), bytesOf(value)});
    }

    static bool onlyChunked(beast::string_view codings)
    {
        const beast::http::token_list list{codings};
        return std::all_of(list.begin(), list.end(),
                           [](beast::string_view coding) { return beast::iequals(coding, "chunked"); });
    }

    void on_header_impl(beast::error_code &ec) override
    {
        // Framing a body two ways, or naming chunked in a way this parser does not take as
        // chunked ("chunked, chunked"), leaves the body's end in doubt: what one reader takes for
        // body another runs as the next request. Only one clear framing is read.
        if (sawTransferEncoding && (!chunked() || sawContentLength)) {
            ec = beast::http::error::bad_transfer_encoding;
            return;
        }
        // No file can hold more; a length beyond it is refused before any of it is read.
        if (const auto length = content_length(); length && *length > static_cast<std::uint64_t>(maxBodyLength)) {
            bodyTooLarge = true;
            ec = beast::http::error::body_limit;
            return;
        }
        request.chunked = chunked();
        request.keepAlive = keep_alive();
        request.expectContinue = request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0;
        if (const auto length = content_length())
            request.contentLength = *length;
        else if (!request.chunked)
            request.contentLength = 0; // a request without either has no body
    }

    void on_body_init_impl(const boost::optional<std::uint64_t> &, beast::error_code &) override {}

    std::size_t on_body_impl(beast::string_view chunk, beast::error_code &) override
    {
        if (!sink)
            return chunk.size(); // skipped: already taken from the connection by the caller
        // Most reads of a large upload are body from the first byte to the last: share them.
        const bool wholeInput = chunk.data() == input->constData() && chunk.size() == static_cast<size_t>(input->size());
        if (wholeInput && sink->isEmpty())
            *sink = *input;
        else
            sink->append(chunk.data(), static_cast<qsizetype>(chunk.size()));
        return chunk.size();
    }

    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code &) override {}

    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view chunk, beast::error_code &ec) override
    {
        return on_body_impl(chunk, ec);
    }

    void on_finish_impl(beast::error_code &) override {}

    // Parses as much of data as it can and gives how many bytes it used.
    qsizetype parse(const char *data, qsizetype size)
    {
        qsizetype used = 0;
        while (state == State::head || state == State::body) {
            beast::error_code error;
            const std::size_t consumed =
                put(boost::asio::const_buffer(data + used, static_cast<std::size_t>(size - used)), error);
            used += static_cast<qsizetype>(consumed);
            if (error == beast::http::error::need_more) {
                if (is_header_done() && state == State::head)
                    state = State::body;
                break;
            }
            if (error) {
                state = error == beast::http::error::header_limit ? State::headerTooLarge
                        : unsupportedCoding                       ? State::unsupportedCoding
                        : bodyTooLarge                            ? State::bodyTooLarge
                                                                  : State::malformed;
                break;
            }
            if (is_done())
                state = State::done;
            else if (is_header_done())
                state = State::body;
            if (consumed == 0)
                break;
        }
        return used;
    }

    HttpRequest request;
    QByteArray *sink = nullptr; // nothing: the body bytes are only counted
    const QByteArray *input = nullptr;
    State state = State::head;
    bool unsupportedCoding = false;
    bool bodyTooLarge = false;
    bool sawTransferEncoding = false;
    bool sawContentLength = false;
};

RequestParser::RequestParser() : d(std::make_unique<Impl>()) {}

RequestParser::~RequestParser() = default;

qsizetype RequestParser::feed(const QByteArray &input, QByteArray &body)
{
    d->sink = &body;
    d->input = &input;
    const qsizetype used = d->parse(input.constData(), input.size());
    d->sink = nullptr;
    d->input = nullptr;
    return used;
}

std::optional<quint64> RequestParser::bodyBytesLeft() const
{
    if (d->state != State::body)
        return d->state == State::done ? std::optional<quint64>(0) : std::nullopt;
    const boost::optional<std::uint64_t> left = d->content_length_remaining();
    return left ? std::optional<quint64>(*left) : std::nullopt;
}

void RequestParser::skipBody(quint64 length)
{
    // The parser counts what it is shown; these bytes, never looked at, stand in for the body.
    static const char standIn[64 * 1024] = {};
    while (length > 0 && d->state == State::body) {
        const qsizetype piece = static_cast<qsizetype>(std::min<quint64>(length, sizeof standIn));
        const qsizetype used = d->parse(standIn, piece);
        if (used == 0)
            break;
        length -= static_cast<quint64>(used);
    }
}

RequestParser::State RequestParser::state() const
{
    return d->state;
}

const HttpRequest &RequestParser::request() const
{
    return d->request;
}

struct ResponseParser::Impl final : beast::http::basic_parser<false>
{
    explicit Impl(qsizetype limit) : bodyLimit(limit)
    {
        body_limit(static_cast<std::uint64_t>(limit));
        header_limit(RequestParser::headerLimit);
        eager(true);
    }

    void on_request_impl(beast::http::verb, beast::string_view, beast::string_view, int, beast::error_code &) override
    {
    }

    void on_response_impl(int code, beast::string_view, int, beast::error_code &) override { response.status = code; }

    void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value,
                       beast::error_code &) override
    {
        response.headers.append({bytesOf(name), bytesOf(value)});
    }

    void on_header_impl(beast::error_code &) override { response.keepAlive = keep_alive(); }

    void on_body_init_impl(const boost::optional<std::uint64_t> &, beast::error_code &) override {}

    std::size_t on_body_impl(beast::string_view chunk, beast::error_code &) override
    {
        response.body.append(chunk.data(), static_cast<qsizetype>(chunk.size()));
        return chunk.size();
    }

    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code &) override {}

    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view chunk, beast::error_code &ec) override
    {
        return on_body_impl(chunk, ec);
    }

    void on_finish_impl(beast::error_code &) override {}

    void fail(const beast::error_code &error)
    {
        state = error == beast::http::error::body_limit ? State::tooLarge : State::malformed;
        errorText = QString::fromStdString(error.message());
    }

    qsizetype bodyLimit;
    ClientResponse response;
    State state = State::reading;
    QString errorText;
};

ResponseParser::ResponseParser(qsizetype bodyLimit) : d(std::make_unique<Impl>(bodyLimit)) {}

ResponseParser::~ResponseParser() = default;

qsizetype ResponseParser::feed(const QByteArray &input)
{
    qsizetype used = 0;
    while (d->state == State::reading) {
        beast::error_code error;
        const std::size_t consumed =
            d->put(boost::asio::const_buffer(input.data() + used, static_cast<std::size_t>(input.size() - used)), error);
        used += static_cast<qsizetype>(consumed);
        if (error == beast::http::error::need_more)
            break;
        if (error) {
            d->fail(error);
            break;
        }
        if (d->is_done()) {
            // An interim answer (100 Continue) is followed by the real one.
            if (d->response.status / 100 == 1) {
                d.reset(new Impl(d->bodyLimit));
                continue;
            }
            d->state = State::done;
        }
        if (consumed == 0)
            break;
    }
    return used;
}

void ResponseParser::finishAtEof()
{
    // A connection closed before the first byte of an answer leaves nothing to finish (and
    // Beast must not be told of an end it never saw the start of).
    if (d->state != State::reading || !d->got_some())
        return;
    beast::error_code error;
    d->put_eof(error);
    if (error)
        d->fail(error);
    else if (d->is_done())
        d->state = State::done;
}

ResponseParser::State ResponseParser::state() const
{
    return d->state;
}

QString ResponseParser::errorText() const
{
    return d->errorText;
}

const ClientResponse &ResponseParser::response() const
{
    return d->response;
}

} // namespace quorvel::http
