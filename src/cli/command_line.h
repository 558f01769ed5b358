#pragma once

#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace quorvel::cli {

// Where tests reach into a command's run; as it is in the program users get.
struct CommandLineSeams
{
    // Files in one session of `send` at most, up to the window's own limit: smaller, a test
    // sends several parts of a few files each.
    qsizetype sendPartFiles = 5000;
};

// Runs `quorvel-send receive|devices|send …` to its end and gives the exit code; nothing when
// the arguments name no command (the window's start). Needs a QCoreApplication.
std::optional<int> runCommandLine(const QStringList &arguments, const CommandLineSeams &seams = {});

} // namespace quorvel::cli
