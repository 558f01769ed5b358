#include "cli/command_line.h"
#include "core/config/app_config.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace Qt::StringLiterals;
using quorvel::AppConfig;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"Quorvel Send"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));

    if (const std::optional<int> code = quorvel::cli::runCommandLine(QCoreApplication::arguments()))
        return *code;

    // The window comes with the user interface; until then the program says what it resolved.
    QTextStream out(stdout);
    out << "Quorvel Send " << QCoreApplication::applicationVersion() << '\n'
        << "  device name:        " << AppConfig::deviceName() << '\n'
        << "  device id override: " << AppConfig::deviceIdOverride().value_or(u"(none)"_s) << '\n'
        << "  HTTP port:          " << AppConfig::httpPort() << '\n'
        << "  discovery port:     " << AppConfig::discoveryPort() << '\n'
        << "  unicast only:       " << (AppConfig::forceUnicastDiscovery() ? "yes" : "no") << '\n'
        << "  save folder:        " << AppConfig::downloadDirectory() << '\n'
        << "  log folder:         " << AppConfig::logDirectory() << '\n'
        << "Commands: quorvel-send --help\n";
    return 0;
}
