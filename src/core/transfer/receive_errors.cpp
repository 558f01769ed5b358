/*
 * Turns a failed receive into a JSON answer with a status, or into a readable text chosen by the
 * type of the exception.
 */
#include "core/transfer/receive_errors.h"

#include "core/http/http_errors.h"
#include "core/protocol/transfer_protocol.h"
#include "core/util/fs_path.h"

#include <filesystem>

using namespace Qt::StringLiterals;

namespace quorvel {

http::HttpResponse jsonError(int status, const QString &error)
{
    return http::HttpResponse::json(status, protocol::errorAnswerBody(error));
}

QString describeReceiveError(std::exception_ptr error)
{
    // Rethrowing lets the handlers sort the error by type, so the pointer must not be null.
    // filesystem_error derives from std::exception and has to be caught before it.
    try {
        std::rethrow_exception(error);
    } catch (const http::ConnectionBroken &broken) {
        return broken.message().isEmpty() ? u"обрыв соединения"_s : broken.message();
    } catch (const DiskError &disk) {
        return u"Ошибка записи на диск: "_s + disk.message();
    } catch (const std::filesystem::filesystem_error &disk) {
        return u"Ошибка записи на диск: "_s + describeFsError(disk.code());
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return u"неизвестная ошибка"_s;
    }
}

} // namespace quorvel
