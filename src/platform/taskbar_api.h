#pragma once

// The user32 calls behind the taskbar alert on Windows, loaded at first use.
// Plain C++ on purpose: no Qt headers, so the cross compiler checks it on its own.

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::win32 {

using WindowHandle = std::uintptr_t;

class TaskbarApi
{
public:
    static constexpr std::uint32_t flashTrayUntilForeground = 0x2 | 0xC; // FLASHW_TRAY | FLASHW_TIMERNOFG
    static constexpr std::uint32_t flashStop = 0;                          // FLASHW_STOP

    // Nothing, with the reason in error, when a library or one of the functions is missing.
    static std::unique_ptr<TaskbarApi> load(std::string &error);

    bool isVisible(WindowHandle window) const;
    bool isMinimized(WindowHandle window) const;
    bool isForeground(WindowHandle window) const;
    // SW_SHOWMINNOACTIVE: the taskbar button returns, the window stays in the background.
    void showMinimizedWithoutActivating(WindowHandle window) const;
    // One FlashWindowEx call; its result (the previous flash state) means nothing here.
    void flash(WindowHandle window, std::uint32_t flags) const;

    struct Functions;
    explicit TaskbarApi(std::unique_ptr<Functions> functions);
    ~TaskbarApi();

private:
    std::unique_ptr<Functions> m_functions;
};

} // namespace quorvel::win32
