// The inkwashed executable: one process, one run object.
#include "cli/core.h"
#include "cli/prompts.h"
#include "cli/signals.h"

#include <cstdlib>
#include <new>

namespace
{

// The run object lives in static storage of its own, built by the first
// module initialiser of the program (before the shared tables of the other
// subsystems, which may report into it) and destroyed by the last exit-time
// callback (exit callbacks run in the reverse order of their registration).
alignas(core) unsigned char RunObject_Storage[sizeof(core)];
core* RunObject = nullptr;

} // namespace

void AtExit_Global()
{
    // The handlers read flags of the object about to go.
    StopSignals_Remove();
    RunObject->~core();
    RunObject = nullptr;
}

__attribute__((constructor(101))) void StaticInit_Global()
{
    RunObject = new (RunObject_Storage) core;
    std::atexit(AtExit_Global);
}

int main(int argc, char* argv[])
{
    core& run = *RunObject;
    run.ask_overwrite = Ask_Overwrite;
    run.ask_yes_no = Ask_YesNo;
    StopSignals_Install(run);
    return run.Run(argv, argc);
}
