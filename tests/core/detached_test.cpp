#include "core/logging/app_log.h"
#include "core/util/detached.h"

#include "support/logged.h"
#include "support/wait.h"

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

QCoro::Task<> failsAfterAWait(bool *resumed)
{
    QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(1));
    co_await pause;
    *resumed = true;
    throw std::runtime_error("disk went away");
}

// What escapes a coroutine nobody awaits is logged under the name of what it was for, and the
// process goes on.
TEST(StartDetached, AnErrorEscapingAfterAWaitIsLoggedWithWhatTheTaskWasFor)
{
    AppLog::instance().clear();
    bool resumed = false;
    startDetached(failsAfterAWait(&resumed), "проверка");
    ASSERT_TRUE(test::waitUntil([&resumed] { return resumed; }));
    EXPECT_TRUE(test::waitUntil([] {
        return test::loggedMessages(u"app"_s).contains(u"Фоновая задача «проверка» прервана ошибкой"_s);
    }));
}

} // namespace
