/*
 * Keeps autostart as one value under the user's Run key, reached through QSettings in native
 * format. Changes are followed by sync() before failureOf() reads the status, because QSettings
 * may hold writes back and report their failure only then.
 */
#include "platform/autostart.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace quorvel::autostart {

namespace {

const QString runKey = u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"_s;
// The uninstaller removes the value by this name too.
const QString valueName = u"QuorvelSend"_s;

std::optional<QString> failureOf(const QSettings &run)
{
    if (run.status() == QSettings::NoError)
        return std::nullopt;
    return run.status() == QSettings::AccessError ? u"access to the Run key denied"_s : u"the Run key cannot be written"_s;
}

} // namespace

QString location()
{
    return runKey + u'\\' + valueName;
}

std::optional<QString> enable(const QString &program)
{
    QString path = QFileInfo(program).absoluteFilePath();
    // The console build shares the folder; the session should start the window's.
    if (path.endsWith(u".com"_s, Qt::CaseInsensitive)) {
        // Dropping the four characters of ".com" turns app.com into app.exe; when no such file
        // exists, the path given is kept.
        const QString window = path.chopped(4) + u".exe"_s;
        if (QFileInfo::exists(window))
            path = window;
    }
    QSettings run(runKey, QSettings::NativeFormat);
    // The quotes keep a path with spaces together as one program name, apart from the argument.
    run.setValue(valueName, u'"' + QDir::toNativeSeparators(path) + u"\" "_s + QString::fromUtf16(trayArgument));
    run.sync();
    return failureOf(run);
}

std::optional<QString> disable()
{
    QSettings run(runKey, QSettings::NativeFormat);
    run.remove(valueName);
    run.sync();
    return failureOf(run);
}

bool isEnabled()
{
    return QSettings(runKey, QSettings::NativeFormat).contains(valueName);
}

} // namespace quorvel::autostart
