/*
 * Turns the program's arguments into one command's run and its exit code. isCommandLine settles
 * whether there is a command at all; runCommandLine then takes the command's name out and passes
 * the remaining arguments to that command's function, which has a parser of its own. Those
 * functions refuse bad arguments before they build a CliRun or a console, so a mistyped call ends
 * with a usage error and starts nothing. A command that needs the network starts its run first,
 * and execute then drives its coroutine on the event loop until the result arrives.
 */
#include "cli/command_line.h"

#include "cli/cli_run.h"
#include "cli/console.h"
#include "core/config/app_config.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringBuilder>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace quorvel::cli {

namespace {

// The code for arguments that make no sense. The send command's help gives 2 to a declined
// transfer as well, so a script needs the message on standard error to tell the two apart.
constexpr int exitUsage = 2;

// The u prefix of the first piece and the _s suffix of the last one apply to the whole joined
// literal, so pieces added in between need neither.
const QString overview = u"Usage: quorvel-send [COMMAND] [OPTIONS]\n"
                         "       quorvel-send [PATH...]\n"
                         "\n"
                         "Without a command the window opens, with the files and folders given queued for\n"
                         "sending; when the window already runs, they go to it. Commands:\n"
                         "  receive   take transfers from other devices until Ctrl+C\n"
                         "  devices   list the devices heard on the network\n"
                         "  send      send files and folders to one device\n"
                         "  doctor    check the network: why devices may not see each other\n"
                         "  forget-key  forget the key remembered for a device\n"
                         "  share     let phones and browsers download files through a link\n"
                         "\n"
                         "quorvel-send COMMAND --help describes each one; --version prints the version.\n"_s;

void print(FILE *stream, const QString &text)
{
    writeText(stream, text.toUtf8());
}

// Gives the exit code back so that a caller can print and leave in one return. The message goes to
// standard error, which keeps it out of what a script reads from standard output.
int usageError(const QString &message)
{
    print(stderr, u"quorvel-send: "_s % message % u"\nTry --help.\n"_s);
    return exitUsage;
}

// The options every command has.
struct Common
{
    QCommandLineOption json{u"json"_s, u"Print one JSON object per event and line."_s};
    QCommandLineOption verbose{u"verbose"_s, u"Also print the log to standard error."_s};
    QCommandLineOption help{{u"h"_s, u"help"_s}, u"Show this help."_s};

    // One Common object must serve both calls: addTo before the parser parses, read after it.
    void addTo(QCommandLineParser &parser) const { parser.addOptions({json, verbose, help}); }
    CommonOptions read(const QCommandLineParser &parser) const { return {parser.isSet(json), parser.isSet(verbose)}; }
};

// Nothing for text that is not a whole number from 0 to 3600. toInt clears ok for empty text,
// "2.5" and numbers too big for an int, so "3600" passes, while "3601" and "-1" do not. Zero is
// allowed and means no waiting.
std::optional<int> seconds(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value >= 0 && value <= 3600 ? std::optional<int>(value) : std::nullopt;
}

// Carries the services of the seams into the controller's options. Only receive adds something to
// the result, its save directory.
ControllerOptions controllerOptions(const CommandLineSeams &seams)
{
    ControllerOptions options;
    options.services = seams.services;
    return options;
}

// Runs the command's coroutine on the event loop and gives its exit code.
int execute(std::function<QCoro::Task<int>()> command)
{
    // The lambdas below hold code and command by reference. That holds because exec() keeps this
    // frame alive until the loop ends.
    int code = 0;
    // Started from the loop, so that the quit below can never come before exec().
    QTimer::singleShot(0, QCoreApplication::instance(), [&command, &code] {
        // The command may suspend many times; this callback runs once, with the value it finally
        // returns, and that ends the loop.
        QCoro::connect(command(), QCoreApplication::instance(), [&code](int result) {
            code = result;
            QCoreApplication::exit(result);
        });
    });
    QCoreApplication::exec();
    return code;
}

// Like the other command functions here, it gives a code on each path. The optional only matches
// runCommandLine, where nothing stands for no command.
std::optional<int> receive(const QStringList &arguments, const CommandLineSeams &seams)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Takes transfers from other devices until Ctrl+C. Each request is shown and "
                                     "answered on the terminal (y/N) unless --yes accepts everything."_s);
    const Common common;
    common.addTo(parser);
    const QCommandLineOption dir{u"dir"_s, u"Save received files in DIR (this run only)."_s, u"DIR"_s};
    const QCommandLineOption yes{u"yes"_s, u"Accept every request without asking."_s};
    const QCommandLineOption name{u"name"_s, u"Show this device as NAME (this run only)."_s, u"NAME"_s};
    parser.addOptions({dir, yes, name});
    // parse() reports an error and returns, while process() would print and end the process
    // itself. This way the message and the exit code stay those of usageError.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Asked before the other checks, so that --help works without the arguments a command
    // otherwise requires. An unknown option next to it is still an error, as parsing comes first.
    if (parser.isSet(common.help)) {
        print(stdout, u"Usage: quorvel-send receive [--dir DIR] [--yes] [--name NAME] [--json] [--verbose]\n\n"_s
                          % parser.helpText().section(u'\n', 2));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(u"receive takes no arguments besides its options"_s);

    // Without --dir the override stays unset. A relative DIR is resolved against the current
    // directory here; whether it exists is not checked at this point.
    ControllerOptions options = controllerOptions(seams);
    if (parser.isSet(dir))
        options.saveDirectoryOverride = QFileInfo(parser.value(dir)).absoluteFilePath();
    CliRun run(common.read(parser), std::move(options));
    // Must stay ahead of start(), which initialises the controller. The name is a process-wide
    // value and not part of this run's options.
    if (parser.isSet(name))
        AppConfig::userDeviceName = parser.value(name);
    // start() has already printed the reason when it gives false, so only the code is left to
    // give.
    if (!run.start())
        return 1;
    const bool acceptAll = parser.isSet(yes);
    // The run is captured by reference: it lives in this function's frame, and execute returns
    // only after the loop has ended.
    return execute([&run, acceptAll] { return receiveCommand(run, acceptAll); });
}

std::optional<int> devices(const QStringList &arguments, const CommandLineSeams &seams)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Listens for a while and lists the devices heard."_s);
    const Common common;
    common.addTo(parser);
    // The last argument is the default, so value(wait) gives "2" when the option is absent and the
    // check below handles both cases alike.
    const QCommandLineOption wait{u"wait"_s, u"Listen for SECONDS (2 by default)."_s, u"SECONDS"_s, u"2"_s};
    parser.addOption(wait);
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(common.help)) {
        print(stdout, u"Usage: quorvel-send devices [--wait SECONDS] [--json] [--verbose]\n\n"_s
                          % parser.helpText().section(u'\n', 2));
        return 0;
    }
    const std::optional<int> listen = seconds(parser.value(wait));
    if (!listen)
        return usageError(u"--wait needs a number of seconds from 0 to 3600"_s);
    if (!parser.positionalArguments().isEmpty())
        return usageError(u"devices takes no arguments besides its options"_s);

    CliRun run(common.read(parser), controllerOptions(seams));
    if (!run.start())
        return 1;
    // The conversion to milliseconds is exact: the default 2 becomes 2000.
    const std::chrono::milliseconds duration = std::chrono::seconds(*listen);
    return execute([&run, duration] { return devicesCommand(run, duration); });
}

std::optional<int> send(const QStringList &arguments, const CommandLineSeams &seams)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Sends files and folders to one device. PEER is a device's name or id as `devices` lists it, or "
        "ADDRESS[:PORT] to reach a receiver directly. A name or id is settled after one round of announces "
        "(about 2 s); when it is heard from two addresses nothing is sent, and the addresses are listed to choose "
        "from. Exit codes: 0 every file arrived, 1 something failed, 2 the receiver declined (or bad arguments, "
        "or no single device has that name), 130 interrupted."_s);
    const Common common;
    common.addTo(parser);
    const QCommandLineOption to{u"to"_s, u"The receiving device."_s, u"PEER"_s};
    const QCommandLineOption wait{u"wait"_s, u"Look for a named PEER for up to SECONDS (5 by default)."_s,
                                  u"SECONDS"_s, u"5"_s};
    parser.addOptions({to, wait});
    parser.addPositionalArgument(u"PATH"_s, u"Files and folders to send."_s, u"PATH..."_s);
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(common.help)) {
        print(stdout, u"Usage: quorvel-send send --to PEER [--wait SECONDS] [--json] [--verbose] PATH...\n\n"_s
                          % parser.helpText().section(u'\n', 2));
        return 0;
    }
    // The parser has no notion of a required option, so this is checked by hand. Trimming serves
    // the check only: a PEER of blanks is refused, but any other is passed on as typed.
    if (!parser.isSet(to) || parser.value(to).trimmed().isEmpty())
        return usageError(u"send needs --to PEER"_s);
    const std::optional<int> lookFor = seconds(parser.value(wait));
    if (!lookFor)
        return usageError(u"--wait needs a number of seconds from 0 to 3600"_s);
    QStringList paths = parser.positionalArguments();
    if (paths.isEmpty())
        return usageError(u"send needs at least one PATH"_s);
    // Each path is replaced in place by its full form. The first one missing ends the command
    // before the controller starts, so a wrong name among several means that nothing is sent.
    for (QString &path : paths) {
        const QFileInfo info(path);
        if (!info.exists())
            return usageError(u"no such file or directory: "_s % Console::shown(path));
        path = info.absoluteFilePath();
    }

    CliRun run(common.read(parser), controllerOptions(seams));
    if (!run.start())
        return 1;
    // Keeps the size of a session between one file and the controller's selection limit: 0 becomes
    // 1, and a value above the limit becomes the limit.
    const qsizetype partFiles = std::clamp<qsizetype>(seams.sendPartFiles, 1, AppController::selectionLimit);
    const QString peer = parser.value(to);
    const std::chrono::milliseconds duration = std::chrono::seconds(*lookFor);
    // The lambda owns copies of the peer and the paths, and sendCommand takes both by value, so
    // its coroutine keeps its own across suspensions.
    return execute([&run, peer, paths, duration, partFiles] { return sendCommand(run, peer, paths, duration, partFiles); });
}

std::optional<int> forgetKey(const QStringList &arguments, const CommandLineSeams &seams)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Forgets the key remembered for the device with identifier ID (as `devices` lists it). A device's first "
        "encrypted contact pins its key, and from then on a device showing another key under that identifier, or "
        "answering without encryption, gets nothing. After a device was reinstalled (and made a new key), forget "
        "its old one: its next contact is taken as a first one. Exit code 1 when no key was remembered for ID."_s);
    const Common common;
    common.addTo(parser);
    parser.addPositionalArgument(u"ID"_s, u"The device's identifier."_s, u"ID"_s);
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(common.help)) {
        print(stdout, u"Usage: quorvel-send forget-key [--json] [--verbose] ID\n\n"_s % parser.helpText().section(u'\n', 2));
        return 0;
    }
    if (parser.positionalArguments().size() != 1)
        return usageError(u"forget-key needs exactly one ID"_s);
    // There is no start() and no event loop here: forgetKeyCommand is a plain function that works
    // on the run's stored keys, and the controller is never initialised.
    CliRun run(common.read(parser), controllerOptions(seams));
    return forgetKeyCommand(run, parser.positionalArguments().first());
}

std::optional<int> doctor(const QStringList &arguments, const CommandLineSeams &seams)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Lists the network interfaces, what discovery bound and joined, the receive port, who was heard and how, "
        "and hints on what blocks discovery. With ADDRESS[:PORT] it also tries that peer step by step. Exit code 1 "
        "when the ADDRESS did not answer."_s);
    const Common common;
    common.addTo(parser);
    const QCommandLineOption wait{u"wait"_s, u"Listen for SECONDS first (3 by default)."_s, u"SECONDS"_s, u"3"_s};
    parser.addOption(wait);
    parser.addPositionalArgument(u"ADDRESS"_s, u"A peer to try."_s, u"[ADDRESS]"_s);
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(common.help)) {
        print(stdout, u"Usage: quorvel-send doctor [ADDRESS] [--wait SECONDS] [--json] [--verbose]\n\n"_s
                          % parser.helpText().section(u'\n', 2));
        return 0;
    }
    const std::optional<int> listen = seconds(parser.value(wait));
    if (!listen)
        return usageError(u"--wait needs a number of seconds from 0 to 3600"_s);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return usageError(u"doctor takes at most one ADDRESS"_s);

    CliRun run(common.read(parser), controllerOptions(seams));
    if (!run.start())
        return 1;
    // No ADDRESS becomes an empty optional, which leaves out the trial of a peer. The explicit
    // std::optional gives both branches of the conditional a common type.
    const std::optional<QString> address = positional.isEmpty() ? std::nullopt : std::optional(positional.first());
    const std::chrono::milliseconds duration = std::chrono::seconds(*listen);
    return execute([&run, address, duration] { return doctorCommand(run, address, duration); });
}

std::optional<int> share(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Serves files and folders for download to browsers on this network until Ctrl+C or the time limit, at a "
        "link with a secret token, shown with a QR code. Anyone on the network with the link can download; the "
        "link is plain HTTP."_s);
    const Common common;
    common.addTo(parser);
    const QCommandLineOption minutes{u"minutes"_s, u"Stop sharing after MINUTES (60 by default, at most 1440)."_s,
                                     u"MINUTES"_s, u"60"_s};
    parser.addOption(minutes);
    parser.addPositionalArgument(u"PATH"_s, u"Files and folders to share."_s, u"PATH..."_s);
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(common.help)) {
        print(stdout, u"Usage: quorvel-send share [--minutes MINUTES] [--json] [--verbose] PATH...\n\n"_s
                          % parser.helpText().section(u'\n', 2));
        return 0;
    }
    // toInt gives 0 on failure, and ok tells that apart from a typed 0; both are refused. The
    // default "60" goes through the same check.
    bool ok = false;
    const int limit = parser.value(minutes).toInt(&ok);
    if (!ok || limit < 1 || limit > 1440)
        return usageError(u"--minutes needs a number of minutes from 1 to 1440"_s);
    QStringList paths = parser.positionalArguments();
    if (paths.isEmpty())
        return usageError(u"share needs at least one PATH"_s);
    for (QString &path : paths) {
        const QFileInfo info(path);
        if (!info.exists())
            return usageError(u"no such file or directory: "_s % Console::shown(path));
        path = info.absoluteFilePath();
    }
    // With no CliRun here, its handling of --json and --verbose is repeated by hand. The log
    // subscription is tied to the application object and so lasts for the whole command.
    const CommonOptions options = common.read(parser);
    Console console(options.json);
    if (options.verbose)
        printLogTo(stderr, QCoreApplication::instance());
    return execute([&console, paths, limit] { return shareCommand(console, paths, std::chrono::minutes(limit)); });
}

} // namespace

// Looks at the first argument alone. An existing "photo.jpg" gives false and goes to the window;
// "send" is a command even if a file has that name. A misspelt "recieve" that names no file gives
// true, so the user gets an error and not a window. It is called before any application object
// exists and must not need one.
bool isCommandLine(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return false;
    const QString &first = arguments[1];
    static const QStringList commands = {u"receive"_s, u"devices"_s, u"send"_s, u"doctor"_s, u"forget-key"_s, u"share"_s, u"help"_s};
    return commands.contains(first) || first.startsWith(u'-') || !QFileInfo::exists(first);
}

// The seams state the window's limit separately from the controller; the build stops if one of
// them changes alone.
static_assert(CommandLineSeams::windowSendLimit == AppController::selectionLimit);

std::optional<int> runCommandLine(const QStringList &arguments, const CommandLineSeams &seams)
{
    if (arguments.size() < 2)
        return std::nullopt;
    // From "quorvel-send send --to Phone a.txt" the rest is "quorvel-send --to Phone a.txt". Left
    // in, the command's name would count as a positional argument: send would look for a file
    // called "send", and devices would refuse it.
    const QString command = arguments[1];
    // The parser wants the program's name first.
    const QStringList rest = QStringList{arguments[0]} + arguments.mid(2);
    if (command == u"receive"_s)
        return receive(rest, seams);
    if (command == u"devices"_s)
        return devices(rest, seams);
    if (command == u"send"_s)
        return send(rest, seams);
    if (command == u"doctor"_s)
        return doctor(rest, seams);
    if (command == u"forget-key"_s)
        return forgetKey(rest, seams);
    if (command == u"share"_s)
        return share(rest);
    // Matches only in first place; "send --help" has gone to the command's own parser by now.
    if (command == u"--help"_s || command == u"-h"_s || command == u"help"_s) {
        print(stdout, overview);
        return 0;
    }
    if (command == u"--version"_s) {
        // The version is empty unless the caller has set it on the application first, as
        // runProgram does.
        print(stdout, u"Quorvel Send "_s % QCoreApplication::applicationVersion() % u'\n');
        return 0;
    }
    // Also reached by a path that does not exist and by an unknown option in first place, since
    // isCommandLine counts both as a command line.
    return usageError(u"unknown command: "_s % Console::shown(command));
}

} // namespace quorvel::cli
