#include "core/util/coroutine_waker.h"

#include "support/wait.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <vector>

using namespace quorvel;
using namespace std::chrono_literals;
using quorvel::test::waitUntil;

namespace {

// Waits once per limit, in turn, noting for each wait whether it was woken or timed out.
QCoro::Task<> waitRounds(CoroutineWaker &waker, std::vector<std::chrono::milliseconds> limits, std::vector<bool> &woken)
{
    for (const std::chrono::milliseconds limit : limits)
        woken.push_back(co_await waker.wait(limit));
}

} // namespace

// Many reasons to look again within one turn of the event loop make one resumption; the
// waits after it are woken by their own calls alone.
TEST(CoroutineWaker, WakeUpsWithinOneTurnShareOneResumption)
{
    CoroutineWaker waker;
    std::vector<bool> woken;
    QCoro::Task<> waiting = waitRounds(waker, {60s, 300ms, 60s}, woken);
    ASSERT_TRUE(waker.isWaiting());

    waker.wakeLater();
    waker.wakeLater();
    waker.wakeLater();
    ASSERT_TRUE(waitUntil([&] { return woken.size() == 2; }));
    EXPECT_EQ(woken, (std::vector<bool>{true, false})) << "a second call woke the next wait";

    waker.wakeLater(); // still heard after the shared one was spent
    ASSERT_TRUE(waitUntil([&] { return woken.size() == 3; }));
    EXPECT_TRUE(woken.back());
}
