#include "core/reporting/redaction.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

// Without UseUnicodePropertiesOption, \s and \w keep their ASCII meaning.
const QString pathBody = uR"([^\s«»"\x27]*)"_s;
// A path does not end at a space when the next word still holds a separator ("My Documents/a")
// or, within three words, one ends in an extension ("taxes 2024.pdf"); a plain word after it
// ("failed") ends it.
const QString pathTail = uR"((?: [^\s«»"\x27]*[\\/][^\s«»"\x27]*| (?:[^\s«»"\x27\\/]+ ){0,2}[^\s«»"\x27\\/]+\.[A-Za-z0-9]{1,8}\b)*)"_s;

QRegularExpression pattern(const QString &text, QRegularExpression::PatternOptions options = {})
{
    return QRegularExpression(text, options);
}

bool looksLikeWindowsPath(const QString &folder)
{
    static const QRegularExpression drive(uR"(^[A-Za-z]:)"_s);
    return folder.contains(u'\\') || drive.match(folder).hasMatch() || folder.startsWith(u"//"_s);
}

} // namespace

UserTraces::UserTraces(const QString &homeFolder, const QStringList &loginNames)
{
    static const QRegularExpression separators(uR"([\\/]+)"_s);
    const QString home = homeFolder.trimmed();
    const QStringList segments = home.split(separators, Qt::SkipEmptyParts);
    if (!segments.isEmpty()) {
        qsizetype leading = 0;
        while (leading < home.size() && (home[leading] == u'/' || home[leading] == u'\\'))
            ++leading;
        QStringList escaped;
        for (const QString &segment : segments)
            escaped.append(QRegularExpression::escape(segment));
        // Either slash, doubled ones as in escaped text, and any case where the system ignores it.
        const QString prefix = leading == 0 ? QString() : uR"([\\/]{%1,%2})"_s.arg(leading).arg(leading * 2);
        QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
        if (looksLikeWindowsPath(home))
            options |= QRegularExpression::CaseInsensitiveOption;
        m_home = pattern(uR"((?<![\w\\/]))"_s + prefix + escaped.join(uR"([\\/]+)"_s) + uR"((?!\w)(?:[\\/])"_s
                             + pathBody + u')' + u'?' + pathTail,
                         options);
    }
    QStringList names;
    for (const QString &name : loginNames) {
        const QString trimmed = name.trimmed();
        if (trimmed.size() >= 2 && !names.contains(trimmed, Qt::CaseInsensitive))
            names.append(QRegularExpression::escape(trimmed));
    }
    if (!names.isEmpty()) {
        m_login = pattern(uR"((?<![\p{L}\p{N}_])(?:)"_s + names.join(u'|') + uR"()(?![\p{L}\p{N}_]))"_s,
                          QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    }
}

UserTraces UserTraces::ofThisUser()
{
    const QString home = QDir::homePath();
    QStringList logins;
    for (const char *variable : {"USERNAME", "USER", "LOGNAME"}) {
        const QString name = qEnvironmentVariable(variable).trimmed();
        if (!name.isEmpty())
            logins.append(name);
    }
    // The profile folder is often named after the user even when the login is not.
    if (home != QDir::rootPath())
        logins.append(QFileInfo(home).fileName());
    return UserTraces(QDir::toNativeSeparators(home), logins);
}

QString UserTraces::maskHome(const QString &text) const
{
    if (m_home.pattern().isEmpty())
        return text;
    return QString(text).replace(m_home, u"…"_s);
}

QString UserTraces::maskLogin(const QString &text) const
{
    if (m_login.pattern().isEmpty())
        return text;
    return QString(text).replace(m_login, u"…"_s);
}

QString redactUserData(const QString &text, const UserTraces &traces)
{
    if (text.isEmpty())
        return text;
    static const QRegularExpression quoted(u"«[^»]*»"_s);
    static const QRegularExpression fileUrl(uR"((?<!\w)file:/)"_s + pathBody + pathTail,
                                            QRegularExpression::CaseInsensitiveOption);
    // \\server\share and //server/share; the look-behind keeps the "//" of other URLs.
    static const QRegularExpression uncPath(uR"((?<![\w\\/:])[\\/]{2}[^\s«»"\x27\\/]+[\\/])"_s + pathBody + pathTail);
    // A drive with either slash: Qt and its file dialogs write C:/Users/….
    static const QRegularExpression windowsPath(uR"((?<!\w)[A-Za-z]:[\\/])"_s + pathBody + pathTail);
    static const QRegularExpression slashPath(uR"((?<![\w:/])/(?:[^\s/«»"\x27]+/)+)"_s + pathBody + pathTail);
    QString redacted = text;
    redacted.replace(quoted, u"«…»"_s);
    redacted = traces.maskHome(redacted);
    redacted.replace(fileUrl, u"…"_s);
    redacted.replace(uncPath, u"…"_s);
    redacted.replace(windowsPath, u"…"_s);
    redacted.replace(slashPath, u"…"_s);
    return traces.maskLogin(redacted);
}

} // namespace quorvel
