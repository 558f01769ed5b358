#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <optional>

namespace quorvel::test {

// Makes a symbolic link at link to target (a folder link when target is a folder); gives
// nothing when the link now stands there, or why not. Windows makes them only in developer
// mode or with the privilege, and Wine's CreateSymbolicLinkW does nothing at all.
std::optional<QString> makeSymlink(const QString &target, const QString &link);

// Where links may be refused for want of a privilege, a test that needs them is skipped.
#if defined(_WIN32)
inline constexpr bool linksMayBeRefused = true;
#else
inline constexpr bool linksMayBeRefused = false;
#endif

} // namespace quorvel::test

// In a test body: the link, or the test skipped (Windows) or failed (elsewhere) with the reason.
#define QUORVEL_LINK_OR_SKIP(target, link)                                                   \
    do {                                                                                     \
        if (const std::optional<QString> refused = quorvel::test::makeSymlink(target, link)) { \
            if (quorvel::test::linksMayBeRefused)                                            \
                GTEST_SKIP() << refused->toStdString();                                      \
            FAIL() << refused->toStdString();                                                \
        }                                                                                    \
    } while (false)
