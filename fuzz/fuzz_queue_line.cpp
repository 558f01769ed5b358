// Any line of the report queue file: read or skipped; after one write and read the codec is
// stable. (Not from the first read on: a time before the year 1000 is written without
// leading zeros, as the format asks, and then no longer reads as a time.)

#include "core/reporting/error_report.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView line(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<quorvel::ErrorReport> report = quorvel::ErrorReport::fromQueueLine(line);
    if (!report)
        return 0;
    const std::optional<quorvel::ErrorReport> again = quorvel::ErrorReport::fromQueueLine(report->toQueueLine());
    if (!again)
        std::abort();
    const std::optional<quorvel::ErrorReport> third = quorvel::ErrorReport::fromQueueLine(again->toQueueLine());
    if (!third || third->toQueueLine() != again->toQueueLine())
        std::abort();
    // Redaction takes any text and is stable: masking a masked text changes nothing.
    const QString masked = quorvel::redactUserData(report->errorMessage);
    if (quorvel::redactUserData(masked) != masked)
        std::abort();
    return 0;
}
