#pragma once

#include <QString>

#include <stdexcept>

namespace quorvel::http {

// The peer went away, or the connection failed, while a request was being read.
// The message may be empty when the system gave none.
class ConnectionBroken : public std::runtime_error
{
public:
    explicit ConnectionBroken(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// A request body larger than its handler accepts.
class BodyTooLarge : public std::runtime_error
{
public:
    BodyTooLarge() : std::runtime_error("request body too large") {}
};

} // namespace quorvel::http
