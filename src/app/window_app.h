#pragma once

namespace quorvel {

// The program with its window, from start-up to the end of the process. Without a display
// it says so and gives 1.
int runWindow(int argc, char *argv[]);

} // namespace quorvel
