// Where the FFmpeg libraries and the ffmpeg executable are looked for: the
// tool's own folder and its ffmpeg subfolders, the PATH folders and the
// system library folders. Pure functions of their inputs (apart from the file
// tests), so that the search order is tested with folders of a test's own.
#pragma once

#include <string>
#include <vector>

// The folder of the executable, resolved through symbolic links, then the
// same + "/ffmpeg", "/ffmpeg/lib" and "/ffmpeg/bin". Empty when the path has
// no '/' (the folder is "" when the path's only '/' is its first character).
// A path that cannot be resolved is used as it is.
std::vector<std::string> Executable_Directories(const std::string& executable_path);
// The same for the running executable (platform::ExecutablePath).
std::vector<std::string> Executable_Directories();

// The folders of a PATH value, in order: entries split at ':', empty and
// relative entries skipped, trailing '/' removed ("/" itself becomes "", so
// that joining a name with "/" names a file of the root). None for null.
std::vector<std::string> Path_Directories(const char* path_value);

// directory + "/" + name when it is a regular file (links followed) that
// this process may execute; `out` receives it and the result is true.
bool Executable_Find_In(const std::string& directory, const char* name, std::string& out);

// "ffmpeg-qz" in the executable folders, then in the PATH folders; else
// "ffmpeg" in the executable folders only. Empty when none is there.
std::string FFmpeg_Binary_Find(const std::vector<std::string>& executable_directories, const std::vector<std::string>& path_directories);

// The libavcodec files to try, in order: the qz name in every executable
// folder, then in every system folder; then the plain name the same way.
std::vector<std::string> FFmpeg_Library_Candidates(const std::vector<std::string>& executable_directories, const std::vector<std::string>& system_directories);
// The system library folders of this build (ffmpeg_build.h).
std::vector<std::string> FFmpeg_SystemLibraryDirectories();
