#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace quorvel {

// Creating, writing or renaming a received file failed.
class DiskError : public std::runtime_error
{
public:
    explicit DiskError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// The text of an error for answers and for the transfer service: a broken connection's
// message ("обрыв соединения" when it has none), "Ошибка записи на диск: " and the system's
// message for disk errors, and the error's own text otherwise.
QString describeReceiveError(std::exception_ptr error);

} // namespace quorvel
