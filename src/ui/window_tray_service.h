#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace quorvel {

class AppSettings;
class MainWindow;
class TaskbarAlert;

struct ExitTimings
{
    std::chrono::milliseconds watchdog = std::chrono::seconds(8);
    std::chrono::milliseconds shutdownLimit = std::chrono::seconds(5);
    std::chrono::milliseconds lastWait = std::chrono::milliseconds(1500);
};

// Ties the window to the tray icon and owns the way the program ends: the close button hides
// the window to the tray or exits, by the setting read at each click; the exit sequence
// always ends the process, by force after 8 s at the latest.
class WindowTrayService : public QObject
{
public:
    // What the tray's menu offers beside opening and quitting; each may be left out.
    struct Actions
    {
        std::function<void()> sendFiles;
        std::function<void()> openSaveFolder;
        std::function<void(bool paused)> pauseReceiving;
    };

    using Shutdown = std::function<QCoro::Task<>()>;
    // Ends the process; the default closes the log and exits with code 0.
    using Terminate = std::function<void()>;

    WindowTrayService(MainWindow &window, AppSettings &settings, TaskbarAlert &alert, Shutdown onShutdown,
                      ExitTimings timings = {}, Terminate terminate = {}, QObject *parent = nullptr);
    ~WindowTrayService() override;

    // Before init(): the menu is made there.
    void setActions(Actions actions) { m_actions = std::move(actions); }
    void init();
    void showWindow();
    // The window was never shown (started with the session): the tray brings it up.
    void startHidden();
    QCoro::Task<> exitApplication();
    bool isHiddenToTray() const { return m_hiddenToTray; }
    bool isExiting() const { return m_exiting; }
    bool hasTray() const { return m_tray != nullptr; }
    // The tray icon's message (a balloon, or a toast on newer Windows); onClick runs when it is
    // clicked. False without a tray.
    bool showMessage(const QString &title, const QString &body, std::function<void()> onClick);
    static bool systemHasTray();

private:
    void onWindowClose();
    void setupTray();
    void terminate();

    MainWindow &m_window;
    AppSettings &m_settings;
    TaskbarAlert &m_alert;
    Shutdown m_onShutdown;
    ExitTimings m_timings;
    Terminate m_terminate;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_menu;
    std::function<void()> m_messageClicked;
    Actions m_actions;
    QTimer m_watchdog;
    bool m_hiddenToTray = false;
    bool m_exiting = false;
};

} // namespace quorvel
