#pragma once

#include "core/util/message_error.h"

#include <QString>

#include <stdexcept>

namespace quorvel::http {

// The peer went away, or the connection failed, while a request was being read.
// The message may be empty when the system gave none.
class ConnectionBroken : public MessageError
{
    using MessageError::MessageError;
};

// A file refused body bytes written into it for a handler; the message is the system's.
class FileWriteFailed : public MessageError
{
    using MessageError::MessageError;
};

// A request body that did not arrive whole in the time its handler gives it.
class BodyTimedOut : public std::runtime_error
{
public:
    BodyTimedOut() : std::runtime_error("request body too slow") {}
};

// A request body larger than its handler accepts.
class BodyTooLarge : public std::runtime_error
{
public:
    BodyTooLarge() : std::runtime_error("request body too large") {}
};

} // namespace quorvel::http
