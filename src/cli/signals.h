// Ctrl+C: between the arming and disarming points of the run driver a first
// SIGINT asks for a graceful stop (the analysis ends after the files being
// parsed, the run reports the stop); a second one, or any SIGINT outside that
// span, ends the process with the signal's default action.
#pragma once

class global;

// Installs SigInt_Handler for SIGINT (empty mask, SA_RESTART) on the flags
// `stop_armed` and `stop_requested` of the run object, which must outlive
// every signal. 0 on success.
int SigInt_Install(global& run);

// The handler. Async-signal-safe: it loads and exchanges two lock-free
// atomics and calls only write, signal and raise.
void SigInt_Handler(int signal_number);
