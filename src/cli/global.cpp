#include "cli/global.h"

#include "cli/command_line.h"
#include "formats/hashes.h"

global::global()
{
    CommandLine_Defaults(*this);
}

global::~global()
{
    // No progress thread may outlive the object it draws from.
    ProgressIndicator_Stop();
    hashes.reset();
    log_text.reset();
}

prompt_channel global::PromptChannel()
{
    return {&answer_mode, ask_overwrite, &progress_paused, &progress_condition, &errors};
}
