// Ctrl+C and the termination signals: between the arming and disarming
// points of the run driver a first SIGINT, SIGTERM or SIGHUP asks for a
// graceful stop (the analysis or the restore ends after the files being
// handled, ffmpeg is stopped and waited for, the run reports the stop); a
// second one, or any outside that span, ends the process with the signal's
// default action.
//
// While ffmpeg runs, this process ignores SIGINT (Command_System): a Ctrl+C
// at the terminal reaches ffmpeg, which is in the same process group, and the
// run learns of it from ffmpeg's status. SIGTERM and SIGHUP may come to this
// process alone (kill PID) or to its whole group (a service manager, a
// closed terminal): the handler passes them on to ffmpeg, whose process id
// StopSignals_Child holds while it runs, so that ffmpeg stops either way and
// the run goes on to remove what it leaves.
#pragma once

#include <atomic>

class global;

// Installs SigInt_Handler for SIGINT, and SigTerm_Handler for SIGTERM and
// SIGHUP unless the process was started with them ignored (nohup), all with
// an empty mask and SA_RESTART, on the flags `stop_armed` and `stop_requested`
// of the run object, which must outlive every signal. 0 on success.
int StopSignals_Install(global& run);
// Puts back the actions found by StopSignals_Install (at exit, before the run
// object goes).
void StopSignals_Remove();

// The process a stopping signal is passed on to (the running ffmpeg), 0 when
// none.
std::atomic<int>& StopSignals_Child();

// The handlers. Async-signal-safe: they load and exchange lock-free atomics
// and call only write, kill, signal and raise.
void SigInt_Handler(int signal_number);
void SigTerm_Handler(int signal_number);
