#pragma once

#include <QString>

#include <stdexcept>

namespace quorvel {

// An error that carries a readable message as it will be shown or logged; each kind of
// failure derives its own type from it so that callers can sort failures by kind.
class MessageError : public std::runtime_error
{
public:
    explicit MessageError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

} // namespace quorvel
