#pragma once

#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

namespace quorvel {

// What the views ask of the desktop: the system's pickers, the browser and the notice strip.
// The window passes the real ones; tests pass their own.
struct DesktopHooks
{
    // Several files; empty when cancelled.
    // Both start in start: the folder the last pick was in, the home folder at first.
    std::function<QStringList(QWidget *parent, const QString &start)> pickFiles;
    // One folder, with the confirm button labelled acceptLabel; nothing when cancelled.
    std::function<std::optional<QString>(QWidget *parent, const QString &acceptLabel, const QString &start)> pickFolder;
    // True when the system opened the address.
    std::function<bool(const QUrl &url)> openUrl;
    // A plain notice strip with the text.
    std::function<void(const QString &text)> notify;

    static DesktopHooks system();
};

} // namespace quorvel
