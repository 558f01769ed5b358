/*
 * Resolves five user32 functions at run time and forwards the window calls to them. load() fills
 * the function table and builds the object only when every lookup succeeded, so the methods call
 * the pointers without testing them. Window handles travel as plain integers and become HWND just
 * before each call.
 */
#include "platform/taskbar_api.h"

#include <windows.h>

namespace quorvel::win32 {

struct TaskbarApi::Functions
{
    using FlashWindowExFn = BOOL(WINAPI *)(PFLASHWINFO);
    using GetForegroundWindowFn = HWND(WINAPI *)();
    using IsWindowVisibleFn = BOOL(WINAPI *)(HWND);
    using IsIconicFn = BOOL(WINAPI *)(HWND);
    using ShowWindowFn = BOOL(WINAPI *)(HWND, int);

    FlashWindowExFn flashWindowEx = nullptr;
    GetForegroundWindowFn getForegroundWindow = nullptr;
    IsWindowVisibleFn isWindowVisible = nullptr;
    IsIconicFn isIconic = nullptr;
    ShowWindowFn showWindow = nullptr;
};

namespace {

template<typename Function>
bool lookUp(HMODULE library, const char *name, Function &function, std::string &error)
{
    // The step through void * keeps compilers from warning about a cast between unlike function
    // types.
    function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(library, name)));
    if (!function)
        error = std::string("missing function ") + name;
    return function != nullptr;
}

HWND handleOf(WindowHandle window)
{
    return reinterpret_cast<HWND>(window);
}

} // namespace

TaskbarApi::TaskbarApi(std::unique_ptr<Functions> functions)
    : m_functions(std::move(functions))
{
}

// Defaulted here, not in the header: deleting Functions through unique_ptr needs its full
// definition.
TaskbarApi::~TaskbarApi() = default;

std::unique_ptr<TaskbarApi> TaskbarApi::load(std::string &error)
{
    // No FreeLibrary follows, because the pointers looked up below must stay valid for as long as
    // the object uses them.
    const HMODULE user32 = LoadLibraryW(L"user32.dll");
    if (!user32) {
        error = "cannot load user32.dll, error " + std::to_string(GetLastError());
        return nullptr;
    }
    auto functions = std::make_unique<Functions>();
    // The chain stops at the first missing function, so error names that one. With IsIconic
    // missing, ShowWindow is not looked up and the half-filled table is dropped.
    const bool complete = lookUp(user32, "FlashWindowEx", functions->flashWindowEx, error)
                          && lookUp(user32, "GetForegroundWindow", functions->getForegroundWindow, error)
                          && lookUp(user32, "IsWindowVisible", functions->isWindowVisible, error)
                          && lookUp(user32, "IsIconic", functions->isIconic, error)
                          && lookUp(user32, "ShowWindow", functions->showWindow, error);
    if (!complete)
        return nullptr;
    return std::make_unique<TaskbarApi>(std::move(functions));
}

bool TaskbarApi::isVisible(WindowHandle window) const
{
    return m_functions->isWindowVisible(handleOf(window)) != 0;
}

bool TaskbarApi::isMinimized(WindowHandle window) const
{
    return m_functions->isIconic(handleOf(window)) != 0;
}

bool TaskbarApi::isForeground(WindowHandle window) const
{
    return m_functions->getForegroundWindow() == handleOf(window);
}

void TaskbarApi::showMinimizedWithoutActivating(WindowHandle window) const
{
    m_functions->showWindow(handleOf(window), SW_SHOWMINNOACTIVE);
}

void TaskbarApi::flash(WindowHandle window, std::uint32_t flags) const
{
    FLASHWINFO info{}; // cbSize 32 on 64-bit Windows; uCount and dwTimeout 0: the default rate
    // Windows recognises the structure by its size, so this must be set before the call.
    info.cbSize = sizeof info;
    info.hwnd = handleOf(window);
    info.dwFlags = flags;
    m_functions->flashWindowEx(&info);
}

} // namespace quorvel::win32
