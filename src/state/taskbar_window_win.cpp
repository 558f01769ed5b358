// The taskbar alert's window on Windows: the main window by the handle it gives itself. A search
// by window class would also find the program's other top-level windows (the log window).

#include "platform/taskbar_api.h"
#include "state/taskbar_alert.h"
#include "state/taskbar_window.h"

#include <QString>

namespace quorvel {

namespace {

class Win32TaskbarWindow : public TaskbarWindow
{
public:
    explicit Win32TaskbarWindow(std::function<std::uintptr_t()> nativeHandle)
        : m_nativeHandle(std::move(nativeHandle))
    {
    }

    std::optional<QString> load() override
    {
        std::string error;
        m_api = win32::TaskbarApi::load(error);
        if (!m_api)
            return QString::fromStdString(error);
        return std::nullopt;
    }

    bool find() override { return handle() != 0; }
    bool isVisible() override { return m_api->isVisible(handle()); }
    bool isMinimized() override { return m_api->isMinimized(handle()); }
    bool isForeground() override { return m_api->isForeground(handle()); }
    void showMinimizedWithoutActivating() override { m_api->showMinimizedWithoutActivating(handle()); }
    void flash(bool start) override
    {
        m_api->flash(handle(), start ? win32::TaskbarApi::flashTrayUntilForeground : win32::TaskbarApi::flashStop);
    }

private:
    win32::WindowHandle handle() const { return m_nativeHandle ? m_nativeHandle() : 0; }

    std::function<std::uintptr_t()> m_nativeHandle;
    std::unique_ptr<win32::TaskbarApi> m_api;
};

} // namespace

std::unique_ptr<TaskbarWindow> systemTaskbarWindow(std::function<std::uintptr_t()> nativeHandle)
{
    return std::make_unique<Win32TaskbarWindow>(std::move(nativeHandle));
}

} // namespace quorvel
