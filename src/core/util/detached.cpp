#include "core/util/detached.h"

#include "core/logging/app_log.h"

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"app"_s);

QCoro::Task<> awaitDetached(QCoro::Task<> task, const char *purpose)
{
    try {
        co_await task;
    } catch (const std::exception &error) {
        logger.error(u"Фоновая задача «%1» прервана ошибкой"_s.arg(QString::fromUtf8(purpose)),
                     QString::fromUtf8(error.what()));
    } catch (...) {
        logger.error(u"Фоновая задача «%1» прервана неизвестной ошибкой"_s.arg(QString::fromUtf8(purpose)));
    }
}

} // namespace

void startDetached(QCoro::Task<> task, const char *purpose)
{
    // Dropped at once: a QCoro task runs on to its end whether or not anyone awaits it.
    awaitDetached(std::move(task), purpose);
}

} // namespace quorvel
