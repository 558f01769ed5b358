/*
 * Lowers the soft limit on open files to 256 and checks that raiseOpenFileLimit brings it up to
 * the hard limit.
 */
#include "platform/open_file_limit.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <sys/resource.h>

#include <algorithm>

namespace {

TEST(OpenFileLimit, SoftLimitIsRaisedToTheHardOne)
{
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max <= 256)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    rlimit lowered = original;
    lowered.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    quorvel::raiseOpenFileLimit();

    rlimit raised{};
    getrlimit(RLIMIT_NOFILE, &raised);
    // Restored before the checks, so that a failure cannot leave the whole test process with a
    // changed limit.
    setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_EQ(raised.rlim_cur, original.rlim_max);
    EXPECT_EQ(raised.rlim_max, original.rlim_max);
}

} // namespace

#endif
