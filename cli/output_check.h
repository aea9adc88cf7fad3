// The frame of every road of the front door: an answer that did not reach
// standard output is a failure, as it is for GNU tools ("mw fs:cat f >
// /dev/full" must not exit 0). Both programs (the lean door and the engine)
// run their main through it, so no road can skip it.
#pragma once

// Runs the program's road with descriptors 0 to 2 taken first (a closed
// one is /dev/null, read-only: platform/standard_streams.h), then ends the
// process (platform::EndProcess: no static state is torn down under the
// threads still running) with its status when every byte of standard
// output was written; otherwise "mw: write error: REASON" on standard
// error and the status of a failed line (FailedLineStatus,
// cli/resident_client.h: 2 for grep, else 1).
[[noreturn]] void RunWithOutputChecked(int (*road)(int argc, char** argv), int argc, char** argv);
