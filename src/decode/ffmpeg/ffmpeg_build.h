// What this build expects of the FFmpeg libraries it opens at run time.
//
// The tool reads and writes fields of libavcodec and libavutil structures,
// so it only works with the major versions whose headers it was compiled
// against: the expected majors, and the versioned file names derived from
// them, come from the installed headers. The folders searched and the file
// name pattern are those of the system's shared libraries (macOS: ".dylib"
// files beside Homebrew and MacPorts; Linux: ".so.N" files in the local and
// the multiarch library folders).
#pragma once

#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/version.h>
}

#ifndef INKWASHED_LIBRARY_ARCHITECTURE
#define INKWASHED_LIBRARY_ARCHITECTURE "x86_64-linux-gnu"
#endif

namespace ffmpeg_build
{

inline constexpr unsigned AvcodecMajor = LIBAVCODEC_VERSION_MAJOR;
inline constexpr unsigned AvutilMajor = LIBAVUTIL_VERSION_MAJOR;

// Library file names, libavcodec and libavutil, of the dedicated "qz" FFmpeg
// build and of a plain build. Only the libavcodec names are searched:
// libavutil comes in as its dependency.
#ifdef __APPLE__
inline constexpr const char* AvcodecQzName = "libavcodec-qz." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR) ".dylib";
inline constexpr const char* AvutilQzName = "libavutil-qz." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR) ".dylib";
inline constexpr const char* AvcodecName = "libavcodec." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR) ".dylib";
inline constexpr const char* AvutilName = "libavutil." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR) ".dylib";
inline constexpr const char* SystemLibraryDirectories[] = {"/opt/homebrew/lib", "/usr/local/lib", "/opt/local/lib"};
#else
inline constexpr const char* AvcodecQzName = "libavcodec-qz.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
inline constexpr const char* AvutilQzName = "libavutil-qz.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
inline constexpr const char* AvcodecName = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
inline constexpr const char* AvutilName = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
inline constexpr const char* SystemLibraryDirectories[] = {"/usr/local/lib", "/usr/lib/" INKWASHED_LIBRARY_ARCHITECTURE, "/usr/lib"};
#endif

// Whether a file name (without folder) given with --bin-name names a
// libavcodec library rather than an executable. macOS: "libavcodec" ... ".dylib",
// longer than the two together (so "libavcodec.dylib" itself is refused).
// Linux: "libavcodec", then ".so" at the end or followed by '.', longer than
// "libavcodec.so" (refused the same way), so "libavcodec.so.59" and
// "libavcodec-qz.so.59" are taken.
inline bool IsAvcodecFileName(std::string_view name)
{
    constexpr std::string_view prefix = "libavcodec";
    if (name.substr(0, prefix.size()) != prefix)
        return false;
#ifdef __APPLE__
    constexpr std::string_view suffix = ".dylib";
    return name.size() > prefix.size() + suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
#else
    constexpr std::string_view so = ".so";
    if (name.size() <= prefix.size() + so.size())
        return false;
    for (size_t pos = name.find(so, prefix.size()); pos != std::string_view::npos; pos = name.find(so, pos + 1))
    {
        size_t after = pos + so.size();
        if (after == name.size() || name[after] == '.')
            return true;
    }
    return false;
#endif
}

// libavcodec versions at or below this one crash when a Vulkan decoder that
// failed is freed: such a decoder is dropped without being freed.
inline constexpr unsigned AvcodecUnsafeVulkanFreeLast = AV_VERSION_INT(63, 7, 255);
// The ffmpeg executable's libavcodec below this version takes the slice count
// of older encoders.
inline constexpr unsigned ExecutableAvcodecOlderBelow = AV_VERSION_INT(62, 1, 100);

} // namespace ffmpeg_build
