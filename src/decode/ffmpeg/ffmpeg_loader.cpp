/*
 * Opens libavcodec with dlopen, fills the function table from that handle and remembers the
 * outcome. Load holds the mutex during the whole search, so other callers block until it ends and
 * then get the stored result. Functions() reads the table without the mutex, which is why Load has
 * to return true first.
 */
#include "decode/ffmpeg/ffmpeg_loader.h"

#include "core/trace.h"
#include "decode/ffmpeg/ffmpeg_build.h"

#include <dlfcn.h>
#include <unistd.h>

bool FFmpeg_Functions_Resolve(void* handle, const std::string& path, ffmpeg_functions& table, std::string& error)
{
    const char* missing = nullptr;
#define INKWASHED_FFMPEG_FUNCTION_LOOKUP(name)                                 \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(handle, #name)); \
    if (!table.name)                                                           \
        missing = #name;
    // dlsym on a handle also searches the library's dependencies, so the libavutil names are found
    // through libavcodec.
    INKWASHED_FFMPEG_FUNCTIONS(INKWASHED_FFMPEG_FUNCTION_LOOKUP)
#undef INKWASHED_FFMPEG_FUNCTION_LOOKUP
    if (missing)
    {
        error = "FFmpeg library " + path + " has no function " + missing;
        // The caller closes the handle after a failure, and pointers kept in the table would then
        // dangle.
        FFmpeg_Functions_Clear(table);
        return false;
    }
    // Calls through the table, so it has to come after the test for missing names.
    if (AV_VERSION_MAJOR(table.avutil_version()) != ffmpeg_build::AvutilMajor || AV_VERSION_MAJOR(table.avcodec_version()) != ffmpeg_build::AvcodecMajor)
    {
        error = "FFmpeg library " + path + " has an incompatible version";
        FFmpeg_Functions_Clear(table);
        return false;
    }
    return true;
}

void FFmpeg_Functions_Clear(ffmpeg_functions& table)
{
    table = ffmpeg_functions();
}

std::string FFmpeg_NotFound_Text()
{
    std::string folders;
    const auto& system = ffmpeg_build::SystemLibraryDirectories;
    const size_t count = std::size(system);
    for (size_t i = 0; i < count; i++)
    {
        // With three folders this gives "a, b or c".
        if (i)
            folders += i + 1 == count ? " or " : ", ";
        folders += system[i];
    }
    return std::string("FFmpeg libraries ") + ffmpeg_build::AvcodecName + " and " + ffmpeg_build::AvutilName + " (or " + ffmpeg_build::AvcodecQzName + " and " +
           ffmpeg_build::AvutilQzName + " of ffmpeg-qz) are not found in the directory of the executable, in its ffmpeg, ffmpeg/lib or ffmpeg/bin subdirectory, in " +
           folders;
}

ffmpeg_loader::ffmpeg_loader(candidates_source candidates) : Candidates(std::move(candidates))
{
}

bool ffmpeg_loader::FFmpeg_Load_Libraries(std::string& error)
{
    // An empty text after the loop means that no candidate left a reason, and selects the
    // not-found texts below.
    error.clear();
    std::vector<std::string> candidates;
    if (!LibraryPath.empty())
        candidates.push_back(LibraryPath);
    else
        candidates = Candidates();

    for (const std::string& candidate : candidates)
    {
        // A name without '/' goes to the system's own library search as it is.
        const bool has_folder = candidate.find('/') != std::string::npos;
        // An absent file is skipped without a text, so it can't hide the reason of a candidate
        // that exists.
        if (has_folder && access(candidate.c_str(), F_OK))
            continue;
        // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps
        // the library's names out of the lookups of libraries loaded later.
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
        {
            if (has_folder)
            {
                const char* reason = dlerror();
                error = "FFmpeg library " + candidate + " can not be loaded, " + (reason ? reason : "unknown error");
            }
            continue;
        }
        if (FFmpeg_Functions_Resolve(handle, candidate, Functions_, error))
            return true; // the handle stays open for the life of the process
        dlclose(handle);
    }

    if (error.empty() && !LibraryPath.empty())
        error = "FFmpeg library " + LibraryPath + " is not found";
    if (error.empty())
        error = FFmpeg_NotFound_Text();
    return false;
}

bool ffmpeg_loader::Load(std::string* error)
{
    std::lock_guard<std::mutex> lock(Mutex);
    if (!Attempted)
    {
        trace::scope span("FFmpeg load");
        Loaded = FFmpeg_Load_Libraries(LastError);
        Attempted = true;
    }
    if (!Loaded && error)
        *error = LastError;
    return Loaded;
}

void ffmpeg_loader::Reset()
{
    std::lock_guard<std::mutex> lock(Mutex);
    LibraryPath.clear();
    // After a success both are true and no new search runs; after a failure both are false and the
    // next Load searches again.
    Attempted = Loaded;
}

bool ffmpeg_loader::LibraryPath_Set(const std::string& value)
{
    size_t slash = value.rfind('/');
    std::string_view file_name(value);
    if (slash != std::string::npos)
        file_name.remove_prefix(slash + 1);
    if (!ffmpeg_build::IsAvcodecFileName(file_name))
        return false;
    std::lock_guard<std::mutex> lock(Mutex);
    // Attempted is not touched, so the path matters only to a search that has not run yet.
    LibraryPath = value;
    return true;
}
