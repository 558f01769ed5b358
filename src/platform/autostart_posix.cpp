/*
 * Keeps autostart as one desktop entry file whose presence is the whole state: enable() writes it,
 * disable() removes it, and isEnabled() checks that it exists without reading it. The program's
 * path goes in twice, as a quoted argument for Exec and as a plain string for TryExec, and each
 * needs its own escaping.
 */
#include "platform/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace quorvel::autostart {

namespace {

// A value of the string type escapes its backslashes; inside Exec, an argument in double quotes
// escapes `"`, `` ` ``, `$` and `\` again, and a literal "%" is doubled.
QString stringValue(const QString &text)
{
    QString escaped = text;
    escaped.replace(u'\\', u"\\\\"_s);
    return escaped;
}

// Escapes in two layers, and the order matters: first the characters special inside double quotes,
// then stringValue() doubles every backslash, including those just added. A dollar sign so ends up
// behind two backslashes, and a single backslash becomes four.
QString execArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'%', u"%%"_s);
    return stringValue(u'"' + quoted + u'"');
}

} // namespace

QString location()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(u"autostart/quorvel-send.desktop"_s);
}

std::optional<QString> enable(const QString &program)
{
    const QString path = location();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return u"cannot create the folder of "_s + path;
    // A relative path would depend on the working directory, which is another one when the session
    // starts.
    const QString absolute = QFileInfo(program).absoluteFilePath();
    const QString entry = u"[Desktop Entry]\n"
                          u"Type=Application\n"
                          u"Name=Quorvel Send\n"
                          u"Comment=Receive files on the local network from the start of the session\n"
                          u"Comment[ru]=Принимать файлы в локальной сети с начала сеанса\n"
                          u"Exec="_s
                          + execArgument(absolute) + u' ' + QString::fromUtf16(trayArgument)
                          + u"\n"
                            u"TryExec="_s
                          + stringValue(absolute)
                          + u"\n"
                            u"Icon=quorvel-send\n"
                            u"Terminal=false\n"
                            u"X-GNOME-Autostart-enabled=true\n"_s;
    // QSaveFile writes to a temporary file and replaces the entry only in commit(), so a failure
    // at any step leaves the previous entry whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entry.toUtf8()) < 0 || !file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> disable()
{
    QFile file(location());
    if (!file.exists() || file.remove())
        return std::nullopt;
    return file.errorString();
}

bool isEnabled()
{
    return QFileInfo::exists(location());
}

} // namespace quorvel::autostart
