#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace quorvel {

// The program's main window as the taskbar sees it. Each call may throw MessageError, which
// the alert turns into the log line for that step.
class TaskbarWindow
{
public:
    virtual ~TaskbarWindow() = default;

    // Nothing when the system's functions are there; otherwise why not.
    virtual std::optional<QString> load() = 0;
    // Finds the program's own window; false when there is none (yet).
    virtual bool find() = 0;
    virtual bool isVisible() = 0;
    virtual bool isMinimized() = 0;
    virtual bool isForeground() = 0;
    // Puts the taskbar button of a window hidden to the tray back, minimized and not activated.
    virtual void showMinimizedWithoutActivating() = 0;
    // Starts flashing the taskbar button until the window comes to the front, or stops it.
    virtual void flash(bool start) = 0;
};

// Draws the user's attention to an incoming transfer when the window is not in front: puts
// the taskbar button back if the window was hidden to the tray, and flashes it. Without a
// window (the command line) it does nothing.
class TaskbarAlert
{
public:
    explicit TaskbarAlert(std::unique_ptr<TaskbarWindow> window = nullptr);
    // The window arrives after the alert was made; a new window is loaded and found afresh.
    void setWindow(std::unique_ptr<TaskbarWindow> window);

    void alert(const QString &reason);
    void stop();
    bool isFlashing() const { return m_flashing; }

private:
    bool load();
    bool findWindow();
    bool flash(bool start);

    std::unique_ptr<TaskbarWindow> m_window;
    bool m_loaded = false;
    bool m_loadFailed = false;
    bool m_found = false;
    bool m_flashing = false;
};

} // namespace quorvel
