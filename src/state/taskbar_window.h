#pragma once

#include "state/taskbar_alert.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace quorvel {

// Windows only: the system's own taskbar access for the main window, whose native handle
// nativeHandle gives (the window's own winId(), asked at each use since Qt may recreate the
// native window). The other systems get theirs from the window layer, and the command line
// has none.
std::unique_ptr<TaskbarWindow> systemTaskbarWindow(std::function<std::uintptr_t()> nativeHandle);

} // namespace quorvel
