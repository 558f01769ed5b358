/*
 * typeOf works in two phases. At first it passes names straight to askQt and adds up the time
 * spent; once that reaches m_buildAfter, it compiles the unusual patterns and answers names they
 * cannot match from a hash keyed by extension. Names they do match go past the hash, so a type
 * owed to a whole-name pattern is not stored for an extension. Calls change these members without
 * a lock, so one object must not serve two threads at once.
 */
#include "core/util/file_type_by_name.h"

#include <QMimeType>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

// "*.ext" with nothing special in ext: Qt looks these up by the name's last extension.
bool isPlainExtensionPattern(const QString &pattern)
{
    // A bare "*." has no extension to look up. "*.tar.gz" is refused below for its second dot: a
    // lookup by last extension would see only ".gz".
    if (!pattern.startsWith(u"*."_s) || pattern.size() == 2)
        return false;
    for (qsizetype i = 2; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'.' || c == u'*' || c == u'?' || c == u'[' || c == u'\\')
            return false;
    }
    return true;
}

QRegularExpression unusualPatternsOf(const QMimeDatabase &database)
{
    // With no alternatives the expression becomes (?!), which matches nothing; an empty one would
    // match every name and leave the hash unused.
    QStringList alternatives;
    for (const QMimeType &type : database.allMimeTypes()) {
        for (const QString &pattern : type.globPatterns()) {
            if (!isPlainExtensionPattern(pattern))
                alternatives.append(u"(?:"_s + QRegularExpression::wildcardToRegularExpression(pattern) + u')');
        }
    }
    // Matching without case is a superset of what Qt matches: a name it lets through is only
    // asked of Qt itself.
    QRegularExpression expression(alternatives.isEmpty() ? u"(?!)"_s : alternatives.join(u'|'),
                                  QRegularExpression::CaseInsensitiveOption);
    expression.optimize();
    return expression;
}

} // namespace

FileTypeByName::FileTypeByName(std::chrono::nanoseconds buildAfter) : m_buildAfter(buildAfter) {}

QString FileTypeByName::typeOf(const QString &fileName)
{
    if (!m_unusualPatterns && m_spentAskingQt >= m_buildAfter)
        m_unusualPatterns = unusualPatternsOf(m_database);
    if (!m_unusualPatterns) {
        const auto start = std::chrono::steady_clock::now();
        QString type = askQt(fileName);
        m_spentAskingQt += std::chrono::steady_clock::now() - start;
        return type;
    }
    // An expression that failed to compile proves nothing about a name, so Qt is then asked each
    // time.
    if (!m_unusualPatterns->isValid() || m_unusualPatterns->match(fileName).hasMatch())
        return askQt(fileName);
    // "a.TXT" gives the key ".TXT"; names without a dot share the empty key.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : fileName.mid(dot);
    const auto known = m_byExtension.constFind(extension);
    if (known != m_byExtension.cend())
        return *known;
    const QString type = askQt(fileName);
    m_byExtension.insert(extension, type);
    return type;
}

QString FileTypeByName::askQt(const QString &fileName) const
{
    const QMimeType type = m_database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return type.isDefault() ? u"application/octet-stream"_s : type.name();
}

} // namespace quorvel
