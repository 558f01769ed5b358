/*
 * Parsing turns both library errors and excessive nesting into an empty result, while writing
 * replaces invalid UTF-8 instead of throwing.
 */
#include "core/util/json_text.h"

#include <limits>

namespace quorvel {

namespace {

struct TooDeep
{
};

} // namespace

std::optional<Json> parseJson(QByteArrayView bytes)
{
    // The parser itself would skip a byte-order mark, so it has to be refused beforehand.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return std::nullopt;
    // Throwing abandons the parse at once; returning false would merely discard the value and read
    // on.
    const auto limitDepth = [](int depth, Json::parse_event_t, Json &) {
        if (depth > maxJsonDepth)
            throw TooDeep{};
        return true;
    };
    try {
        return Json::parse(bytes.begin(), bytes.end(), limitDepth);
    } catch (const Json::exception &) {
        return std::nullopt;
    } catch (const TooDeep &) {
        return std::nullopt;
    }
}

QByteArray toJsonBytes(const Json &value)
{
    // Our strings come from QString and are valid UTF-8; replace keeps a stray byte from
    // ever turning into an exception.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<std::int64_t> integerOf(const Json &value)
{
    // Unsigned comes first because is_number_integer is true for it as well. 9223372036854775807
    // passes; one more is refused, where a bare cast would turn it negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::string toUtf8(const QString &text)
{
    return text.toStdString();
}

QString fromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace quorvel
