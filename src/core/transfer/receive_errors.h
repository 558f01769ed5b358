#pragma once

#include "core/http/http_message.h"
#include "core/util/message_error.h"

#include <QString>

#include <exception>
#include <stdexcept>

namespace quorvel {

// Creating, writing or renaming a received file failed.
class DiskError : public MessageError
{
    using MessageError::MessageError;
};

// A JSON error answer: {"error": text} with the status.
http::HttpResponse jsonError(int status, const QString &error);

// The text of an error for answers and for the transfer service: a broken connection's
// message ("обрыв соединения" when it has none), "Ошибка записи на диск: " and the system's
// message for disk errors, and the error's own text otherwise.
QString describeReceiveError(std::exception_ptr error);

} // namespace quorvel
