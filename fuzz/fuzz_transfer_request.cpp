// Any transfer-request body: parsed or refused with a JSON error, never anything else; an
// accepted file's size is a usable byte count.

#include "core/protocol/transfer_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto parsed = quorvel::protocol::parseTransferRequest(body);
    if (const auto *session = std::get_if<quorvel::IncomingTransferSession>(&parsed)) {
        for (const quorvel::FileMeta &file : session->files) {
            if (file.size < 0)
                std::abort();
        }
        if (session->totalBytes() < 0)
            std::abort();
    }
    return 0;
}
