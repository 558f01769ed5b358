#pragma once

#include "app/window_app.h"
#include "cli/command_line.h"

namespace quorvel {

// What a test or a benchmark may change in the program it runs. Only a program of their own
// that links the same pieces (tools/instrumented_program.cpp) sets any of it; the program users
// get leaves all of it as it is, so nothing around a user (the environment of a shortcut or a
// login script, say) can reach it.
struct ProgramSeams
{
    WindowSeams window;
    cli::CommandLineSeams commandLine;
};

// The whole program: the window without a command, the command line with one. Gives the exit
// code.
int runProgram(int argc, char *argv[], const ProgramSeams &seams = {});

} // namespace quorvel
