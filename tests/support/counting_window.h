#pragma once

#include "state/taskbar_alert.h"

#include <optional>

namespace quorvel::test {

// A window that is never in front, counting what the taskbar alert does to it.
class CountingWindow : public TaskbarWindow
{
public:
    std::optional<QString> load() override { return std::nullopt; }
    bool find() override { return true; }
    bool isVisible() override { return true; }
    bool isMinimized() override { return false; }
    bool isForeground() override { return false; }
    void showMinimizedWithoutActivating() override {}
    void flash(bool start) override { (start ? starts : stops)++; }

    int starts = 0;
    int stops = 0;
};

} // namespace quorvel::test
