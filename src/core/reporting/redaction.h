#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace quorvel {

// What names this user in particular: the home (profile) folder and the login name. Reports
// are cleaned of both in every spelling, since the generic path patterns cannot know that a
// lone "/root" or an "ivan" in a device name is the user's.
class UserTraces
{
public:
    UserTraces() = default;
    // homeFolder in any form (native or with forward slashes); loginNames shorter than two
    // characters are ignored, they would mask half of every text.
    UserTraces(const QString &homeFolder, const QStringList &loginNames);

    // The folder and the login of the user running this process.
    static UserTraces ofThisUser();

    QString maskHome(const QString &text) const;
    QString maskLogin(const QString &text) const;

private:
    QRegularExpression m_home;
    QRegularExpression m_login;
};

// Masks what could name the user's files, folders and devices: anything in « », the user's
// home folder and login name, Windows paths with either slash, UNC paths, file:// URLs and
// absolute slash paths of two or more segments. A path runs on across a space when what
// follows still looks like part of it (a further folder, or a file name with an extension).
QString redactUserData(const QString &text, const UserTraces &traces = {});

} // namespace quorvel
