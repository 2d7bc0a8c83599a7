// SPDX-License-Identifier: GPL-2.0-or-later
// driver: start-up, the command loop and the end of a run of the gateway program.
//
// DESCRIPTION
//   driver_main prepares the arguments (KESTRAOPT, "@file", wildcards), reads the options,
//   takes the single-instance lock, finds and reads the configuration, checks the settings
//   every command needs, creates the working directories, runs the command words in order
//   (toss, scan, userinfo ADDRESS, mlinfo), writes the end-of-run report, releases the lock
//   and logs "Finished.". It is the only place that ends a run.
//
// DIAGNOSTICS
//   Start-up failures go to standard error (the log is rarely open yet), from the search for
//   the configuration on to the log as well, and end the run with its exit code: 1 Tonode
//   missing, 4 no configuration file (one line naming every file tried), a configuration
//   error (each bad line named, then "Error(s) in configfile, aborting"), missing UUCP-Uplink,
//   Nodename or Domain, lock file or memory trouble, or a stop signal, 5 program directory
//   unknown, 9 usage screen. --help and --version print on standard output and end with 0.
//   Unknown commands are logged and the run goes on; it then ends with 0.
//
// SECURITY
//   Arguments, KESTRAOPT and the configuration are the sysop's. A hang-up, interrupt or
//   termination signal is honoured between start-up steps and between commands (the spool and
//   outbound walks check it between files), so no output file is left half written by it.
#pragma once

namespace kestra {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNoTonode = 1;
inline constexpr int kExitCrash = 3;
inline constexpr int kExitConfig = 4;
inline constexpr int kExitNoProgramDir = 5;
inline constexpr int kExitUsage = 9;

// Runs the gateway with the process's arguments; returns the exit code. A delivery on
// standard input (rmail, rsmtp, rnews) ends the process itself with its code once done.
[[nodiscard]] int driver_main(int argc, char** argv);

}  // namespace kestra
