#pragma once

#include <QDir>
#include <QProcessEnvironment>
#include <QString>

namespace quorvel::test {

// The environment of one run of quorvel-send as a user of its own: its home (settings, log,
// journal) in home, made if missing, its device name, and none of the variables that would
// steer it from this machine's own environment.
inline QProcessEnvironment programEnvironment(const QString &home, const QString &name)
{
    QDir().mkpath(home);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("LOCALAPPDATA"), home);
    environment.insert(QStringLiteral("QUORVEL_SETTINGS_FILE"), home + QStringLiteral("/settings.ini"));
    environment.insert(QStringLiteral("QUORVEL_DEVICE_NAME"), name);
    for (const char *variable : {"QUORVEL_DEVICE_ID", "QUORVEL_HTTP_PORT", "QUORVEL_DISCOVERY_PORT",
                                 "QUORVEL_FORCE_UNICAST", "QUORVEL_REPORT_HOST", "QUORVEL_STALL_SECONDS",
                                 "QUORVEL_SEND_PART_FILES"})
        environment.remove(QString::fromLatin1(variable));
    return environment;
}

} // namespace quorvel::test
