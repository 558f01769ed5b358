#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorvel {

// Member order and the integer/fraction distinction are part of every format we exchange,
// so all of them go through ordered_json.
using Json = nlohmann::ordered_json;

// Strict reading of untrusted bytes: well-formed UTF-8 without a byte-order mark, standard
// JSON, at most maxJsonDepth levels of nesting. Gives nothing instead of throwing.
inline constexpr int maxJsonDepth = 64;
std::optional<Json> parseJson(QByteArrayView bytes);

// Compact UTF-8 JSON text, non-ASCII characters written as themselves.
QByteArray toJsonBytes(const Json &value);

// The value of a JSON integer that fits 64 signed bits; nothing for fractions, other
// types and larger numbers. (nlohmann keeps non-negative parsed integers as unsigned.)
std::optional<std::int64_t> integerOf(const Json &value);

std::string toUtf8(const QString &text);
QString fromUtf8(const std::string &text);

} // namespace quorvel
