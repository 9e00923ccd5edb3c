#include "cli/signals.h"

#include "cli/global.h"

#include <csignal>
#include <unistd.h>

namespace
{

std::atomic<bool>* StopArmed = nullptr;
std::atomic<bool>* StopRequested = nullptr;

static_assert(std::atomic<bool>::is_always_lock_free, "the SIGINT handler needs lock-free flags");

const char StopMessage[] = "\nStopping, press Ctrl+C again for terminating now.\n";

} // namespace

void SigInt_Handler(int signal_number)
{
    if (StopArmed && StopArmed->load() && !StopRequested->exchange(true))
    {
        ssize_t written = write(2, StopMessage, sizeof(StopMessage) - 1);
        (void)written;
        return;
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

int SigInt_Install(global& run)
{
    StopArmed = &run.stop_armed;
    StopRequested = &run.stop_requested;
    struct sigaction action = {};
    action.sa_handler = SigInt_Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 ? 0 : 1;
}
