#include "app/program.h"

#include "cli/console.h"
#include "core/util/freed_memory.h"
#include "platform/autostart.h"
#include "platform/broken_pipe.h"
#include "platform/open_file_limit.h"

#include <QCoreApplication>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace quorvel {

int runProgram(int argc, char *argv[], const ProgramSeams &seams)
{
    // First, before anything opens a socket: the window and the command line both receive.
    raiseOpenFileLimit();
    ignoreBrokenPipeSignal();
    keepFreedMemoryForReuse();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // The session's own start, by the entry that starts the program with the system.
    const bool trayStart = arguments.size() == 2 && arguments[1] == QString::fromUtf16(autostart::trayArgument);
    if (trayStart || !cli::isCommandLine(arguments))
        return runWindow(argc, argv, seams.window);
    cli::useParentConsole();

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"Quorvel Send"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    return cli::runCommandLine(QCoreApplication::arguments(), seams.commandLine).value_or(0);
}

} // namespace quorvel
