#include "cli/core.h"

#include <algorithm>
#include <iostream>

// The body of one invocation. Until the option parser and the input dispatch
// exist, every argument is an input: the inputs are discovered and sorted,
// the graceful-stop span is opened and closed around the (still empty) input
// loop, and the error registry decides the result.
int core::Run(const char* const* argv, int argc)
{
    stop_requested = false;
    for (int i = 1; i < argc; ++i)
        inputs.emplace_back(argv[i]);

    int result = BuildFileList(files);
    if (result)
        return result;
    if (!std::is_sorted(files.begin(), files.end()))
        std::stable_sort(files.begin(), files.end());

    stop_armed = true;
    writer.Name = reversibility_file_name;
    writer.SystemChosenName = reversibility_file_temporary;
    writer.Answer = &answer_mode;
    writer.Prompt = ask_overwrite;
    writer.Prompt_Waiting = &progress_paused;
    writer.Prompt_Condition = &progress_condition;
    writer.Errors = &errors;
    writer.Close();
    if (stop_requested && !result)
        result = 1;
    ProgressIndicator_Stop();
    if (!display_command || stop_requested)
        writer.Remove();
    stop_armed = false;

    if (errors.HasErrors())
    {
        std::cerr << errors.ReportText() << std::endl;
        if (!result)
            result = 1;
    }
    return result;
}
