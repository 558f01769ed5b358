#pragma once

#include "core/logging/app_log.h"

#include <QStringList>

namespace quorvel::test {

// The messages of the in-memory log written with tag, oldest first.
inline QStringList loggedMessages(const QString &tag)
{
    QStringList messages;
    for (const LogRecord &record : AppLog::instance().records()) {
        if (record.tag == tag)
            messages.append(record.message);
    }
    return messages;
}

} // namespace quorvel::test
