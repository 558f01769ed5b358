#include "ui/window_taskbar.h"

#include <QApplication>

namespace quorvel {

WindowTaskbar::WindowTaskbar(QWidget *window)
    : m_window(window)
{
}

std::optional<QString> WindowTaskbar::load()
{
    return std::nullopt;
}

bool WindowTaskbar::find()
{
    return !m_window.isNull();
}

bool WindowTaskbar::isVisible()
{
    return m_window && m_window->isVisible();
}

bool WindowTaskbar::isMinimized()
{
    return m_window && m_window->isMinimized();
}

bool WindowTaskbar::isForeground()
{
    return m_window && m_window->isActiveWindow();
}

void WindowTaskbar::showMinimizedWithoutActivating()
{
    if (!m_window)
        return;
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_window->showMinimized();
}

void WindowTaskbar::flash(bool start)
{
    // The desktop clears the request itself once the window is activated; there is nothing
    // to take back on stop.
    if (start && m_window)
        QApplication::alert(m_window, 0);
}

} // namespace quorvel
