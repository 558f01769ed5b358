#pragma once

#include "state/app_services.h"

#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace quorvel::cli {

// Where tests reach into a command's run; as it is in the program users get.
struct CommandLineSeams
{
    // The files one send of the window may hold.
    static constexpr qsizetype windowSendLimit = 5000;
    // Files in one session of `send` at most, up to the window's own limit: smaller, a test
    // sends several parts of a few files each.
    qsizetype sendPartFiles = windowSendLimit;
    // What every command's controller runs on.
    AppServices services = {};
};

// Whether the arguments are for the command line: a command, an option, or a first word that
// names nothing on disk (a mistyped command, which the command line then reports). The rest
// starts the window: no arguments, or paths to queue for sending (what a desktop entry's %F
// passes). Needs no application object: it decides which one to make.
bool isCommandLine(const QStringList &arguments);

// Runs `quorvel-send receive|devices|send …` to its end and gives the exit code; nothing when
// the arguments name no command (the window's start). Needs a QCoreApplication.
std::optional<int> runCommandLine(const QStringList &arguments, const CommandLineSeams &seams = {});

} // namespace quorvel::cli
