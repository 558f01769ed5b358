#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

class QWidget;

namespace quorvel {

class AppController;

// Where the tests of the exit sequence and the crash hooks, and the window's benchmark, reach
// into the window's run; empty in the program users get.
struct WindowSeams
{
    // Replaces the controller's shut-down in the exit sequence.
    std::function<QCoro::Task<>(AppController &)> shutdown;
    // Called once, right after the window is shown.
    std::function<void(AppController &, QWidget &window)> started;
};

// The program with its window, from start-up to the end of the process. Without a display
// it says so and gives 1.
int runWindow(int argc, char *argv[], const WindowSeams &seams = {});

} // namespace quorvel
