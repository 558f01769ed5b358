#pragma once

#include "state/taskbar_alert.h"

#include <QPointer>
#include <QWidget>

namespace quorvel {

// The taskbar alert's window through Qt, for the systems without the Win32 calls: the
// desktop's attention request (the urgency hint on X11, the bouncing icon on macOS).
class WindowTaskbar : public TaskbarWindow
{
public:
    explicit WindowTaskbar(QWidget *window);

    std::optional<QString> load() override;
    bool find() override;
    bool isVisible() override;
    bool isMinimized() override;
    bool isForeground() override;
    void showMinimizedWithoutActivating() override;
    void flash(bool start) override;

private:
    QPointer<QWidget> m_window;
};

} // namespace quorvel
