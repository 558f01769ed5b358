/*
 * Prepares the process, then opens the window when there are no arguments and runs the command
 * line otherwise.
 */
#include "app/window_app.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "core/util/freed_memory.h"
#include "platform/broken_pipe.h"
#include "platform/open_file_limit.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    // First, before anything opens a socket: the window and the command line both receive.
    quorvel::raiseOpenFileLimit();
    quorvel::ignoreBrokenPipeSignal();
    quorvel::keepFreedMemoryForReuse();
    if (argc < 2)
        return quorvel::runWindow(argc, argv);
    quorvel::cli::useParentConsole();

    // Created on the command-line path only; QCoreApplication::arguments() below needs a living
    // application object.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"Quorvel Send"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    // A command line that gives no exit code ends the process with 0.
    return quorvel::cli::runCommandLine(QCoreApplication::arguments()).value_or(0);
}
