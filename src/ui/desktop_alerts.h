#pragma once

#include "core/models/transfer.h"

#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

namespace quorvel {

class AppController;
class DesktopNotifier;
struct UiNotice;

// Tells the user, outside the window, of a request that waits for an answer and of files that
// arrived, while the window is out of sight (in the tray, minimised, or behind other windows):
// the desktop's notification where it has a service for it, else the tray icon's message.
// A click on a request brings the window up with its dialog; on arrived files it opens the
// folder they went to.
class DesktopAlerts : public QObject
{
public:
    struct Seams
    {
        std::function<bool()> windowInSight;
        std::function<void()> bringUp;
        std::function<void(const QString &)> openFolder;
        // Shows the tray's message, calling the function given when it is clicked; false
        // without a tray.
        std::function<bool(const QString &, const QString &, std::function<void()>)> trayMessage;
    };

    DesktopAlerts(AppController &controller, std::unique_ptr<DesktopNotifier> notifier, Seams seams,
                  QObject *parent = nullptr);
    ~DesktopAlerts() override;

    // "{summary}" and, below it, the first names of the files.
    static QString requestBody(const IncomingTransferSession &request);

private:
    void onChanged();
    void onNotice(const UiNotice &notice);
    void show(const QString &title, const QString &body, const QString &actionLabel, const QString &key);
    void showInTray(const QString &title, const QString &body, const QString &key);
    void onClicked(const QString &key);

    AppController &m_controller;
    std::unique_ptr<DesktopNotifier> m_notifier;
    Seams m_seams;
    QSet<quint64> m_announced;
};

} // namespace quorvel
