#pragma once

#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <optional>

namespace quorvel {

// A file's MIME type from its name alone, as Qt's database gives it, but cheaply for a set of
// many files. Qt tries each of its few patterns that are not a plain "*.ext" on every name and
// compiles some of them into regular expressions each time: about 30 us for a name whose
// extension it does not know, ten times the cost of a known one. Here those patterns are
// compiled once into one expression; a name none of them can match has the type of its
// extension alone, asked of Qt once per extension. Any other name is asked of Qt itself.
//
// Building the expression reads every type's patterns, about 80 ms, so it is built only once
// the names asked of Qt have cost as much: a few files never pay for it, and many never pay
// more than twice what the better choice in hindsight would have.
class FileTypeByName
{
public:
    explicit FileTypeByName(std::chrono::nanoseconds buildAfter = std::chrono::milliseconds(80));

    // "application/octet-stream" when the name says nothing.
    QString typeOf(const QString &fileName);

private:
    QString askQt(const QString &fileName) const;

    QMimeDatabase m_database;
    std::chrono::nanoseconds m_buildAfter;
    std::chrono::nanoseconds m_spentAskingQt{0};
    std::optional<QRegularExpression> m_unusualPatterns; // may match more names than Qt's own: never fewer
    QHash<QString, QString> m_byExtension; // by the name from its last dot on, case kept
};

} // namespace quorvel
