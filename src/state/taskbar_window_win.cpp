// The taskbar alert's window on Windows: the main window found by the class under which Qt
// registers top-level windows, owned by this process.

#include "platform/taskbar_api.h"
#include "state/taskbar_alert.h"
#include "state/taskbar_window.h"

#include "core/util/message_error.h"

#include <QString>
#include <QtGlobal>

namespace quorvel {

namespace {

class Win32TaskbarWindow : public TaskbarWindow
{
public:
    std::optional<QString> load() override
    {
        std::string error;
        m_api = win32::TaskbarApi::load(error);
        if (!m_api)
            return QString::fromStdString(error);
        return std::nullopt;
    }

    bool find() override
    {
        // "Qt" + the version without dots + "QWindowIcon", as Qt's Windows platform names it.
        const QString windowClass = QLatin1String("Qt") + QString::fromLatin1(qVersion()).remove(QLatin1Char('.'))
                                    + QLatin1String("QWindowIcon");
        m_window = m_api->findOwnWindow(windowClass.toStdWString());
        return m_window != 0;
    }

    bool isVisible() override { return m_api->isVisible(m_window); }
    bool isMinimized() override { return m_api->isMinimized(m_window); }
    bool isForeground() override { return m_api->isForeground(m_window); }
    void showMinimizedWithoutActivating() override { m_api->showMinimizedWithoutActivating(m_window); }
    void flash(bool start) override
    {
        m_api->flash(m_window, start ? win32::TaskbarApi::flashTrayUntilForeground : win32::TaskbarApi::flashStop);
    }

private:
    std::unique_ptr<win32::TaskbarApi> m_api;
    win32::WindowHandle m_window = 0;
};

} // namespace

std::unique_ptr<TaskbarWindow> systemTaskbarWindow()
{
    return std::make_unique<Win32TaskbarWindow>();
}

} // namespace quorvel
