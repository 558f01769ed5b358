#pragma once

#include "state/taskbar_alert.h"

#include <memory>

namespace quorvel {

// Windows only: the system's own taskbar access for the main window. The other systems get theirs
// from the window layer, and the command line has none.
std::unique_ptr<TaskbarWindow> systemTaskbarWindow();

} // namespace quorvel
