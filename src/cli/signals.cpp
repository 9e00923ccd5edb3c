/*
 * Turns the first stopping signal of an armed span into a raised flag, and any other into the end
 * of the process. StopSignals_Install sets the two flag pointers before it registers a handler.
 * Both handlers go through Stop, which finds the flags and the child's process id in file-level
 * variables, since a handler receives nothing but the signal number.
 */
#include "cli/signals.h"

#include "cli/global.h"

#include <csignal>
#include <iterator>

#include <unistd.h>

namespace
{

std::atomic<bool>* StopArmed = nullptr;
std::atomic<bool>* StopRequested = nullptr;
std::atomic<int> Child{0};

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handlers need lock-free flags");
static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers need a lock-free process id");

const char InterruptMessage[] = "\nStopping, press Ctrl+C again for terminating now.\n";
const char TerminateMessage[] = "\nStopping on a termination signal, a second one terminates now.\n";

// The signals handled, and their actions before.
const int Handled[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction Before[3];
bool Installed[3] = {};

void PassOn(int signal_number)
{
    const int child = Child.load();
    // Zero or a negative id would make kill address a whole process group or more, so only a
    // positive one is used.
    if (child > 0)
        kill(child, signal_number);
}

// A first signal in the armed span asks for the stop; any other ends the
// process (ffmpeg first, so that it does not outlive it).
void Stop(int signal_number, const char* message, size_t size)
{
    // The exchange returns the former value, so of several signals only one sees false and takes
    // the graceful path. Outside the armed span the test stops earlier and leaves the request flag
    // untouched.
    if (StopArmed && StopArmed->load() && !StopRequested->exchange(true))
    {
        ssize_t written = write(2, message, size);
        (void)written;
        PassOn(signal_number);
        return;
    }
    PassOn(signal_number);
    signal(signal_number, SIG_DFL);
    // The signal is blocked while its own handler runs: the raised one stays pending and ends the
    // process when the handler returns.
    raise(signal_number);
}

} // namespace

void SigInt_Handler(int signal_number)
{
    Stop(signal_number, InterruptMessage, sizeof(InterruptMessage) - 1);
}

void SigTerm_Handler(int signal_number)
{
    Stop(signal_number, TerminateMessage, sizeof(TerminateMessage) - 1);
}

std::atomic<int>& StopSignals_Child()
{
    return Child;
}

int StopSignals_Install(global& run)
{
    StopArmed = &run.stop_armed;
    StopRequested = &run.stop_requested;
    int result = 0;
    for (size_t i = 0; i < std::size(Handled); ++i)
    {
        // On a repeated call, reading the action again would save our own handler in Before and
        // lose the original.
        if (Installed[i])
            continue;
        const int signal_number = Handled[i];
        if (sigaction(signal_number, nullptr, &Before[i]))
        {
            result = 1;
            continue;
        }
        // Started with the signal ignored (nohup): it stays ignored.
        if (signal_number != SIGINT && Before[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = signal_number == SIGINT ? SigInt_Handler : SigTerm_Handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (sigaction(signal_number, &action, nullptr))
            result = 1;
        else
            Installed[i] = true;
    }
    return result;
}

void StopSignals_Remove()
{
    for (size_t i = 0; i < std::size(Handled); ++i)
        if (Installed[i])
        {
            sigaction(Handled[i], &Before[i], nullptr);
            Installed[i] = false;
        }
}
