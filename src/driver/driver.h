// driver: start-up, the command loop and the end of a run.
#pragma once

namespace kestra {

// Runs the gateway with the process's arguments; returns the exit code.
int driver_main(int argc, char** argv);

}  // namespace kestra
