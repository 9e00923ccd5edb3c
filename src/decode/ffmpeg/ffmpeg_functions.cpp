/*
 * Forwards the process-wide calls to one loader, built on first use, and gives the searches the
 * real executable, system and PATH folders.
 */
#include "decode/ffmpeg/ffmpeg_functions.h"

#include "decode/ffmpeg/ffmpeg_loader.h"
#include "decode/ffmpeg/ffmpeg_search.h"

#include <cstdlib>

namespace
{

ffmpeg_loader& ProcessLoader()
{
    // The folder lists are computed inside the lambda, so at each search and not when the loader
    // is built.
    static ffmpeg_loader loader([] { return FFmpeg_Library_Candidates(Executable_Directories(), FFmpeg_SystemLibraryDirectories()); });
    return loader;
}

} // namespace

bool FFmpeg_Load(std::string* error)
{
    return ProcessLoader().Load(error);
}

void FFmpeg_Load_Reset()
{
    ProcessLoader().Reset();
}

bool FFmpeg_LibraryPath_Set(const std::string& value)
{
    return ProcessLoader().LibraryPath_Set(value);
}

const ffmpeg_functions& FFmpeg_Functions()
{
    return ProcessLoader().Functions();
}

std::string FFmpeg_Binary_Find()
{
    return FFmpeg_Binary_Find(Executable_Directories(), Path_Directories(std::getenv("PATH")));
}
