#pragma once

#include <QStringList>

#include <optional>

namespace quorvel::cli {

// Runs `quorvel-send receive|devices|send …` to its end and gives the exit code; nothing when
// the arguments name no command (the window's start). Needs a QCoreApplication.
std::optional<int> runCommandLine(const QStringList &arguments);

} // namespace quorvel::cli
