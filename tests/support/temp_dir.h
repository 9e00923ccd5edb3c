// A temporary folder for a test, removed with everything in it at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support
{

class temp_dir
{
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file (creating its parent folders) and returns its path.
    std::string Write(const std::string& name, const void* data, size_t size) const;
    std::string Write(const std::string& name, const std::string& text) const { return Write(name, text.data(), text.size()); }

private:
    std::string path_;
};

// Runs a shell command and returns its exit status (0 on success).
int Run(const std::string& command);
// Runs a shell command and returns what it printed on stdout.
std::string Capture(const std::string& command);
// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// The lines of a text, without their line feeds.
std::vector<std::string> Lines(const std::string& text);
// True when the named program is found on the PATH.
bool HaveProgram(const std::string& name);
// Leaves a Unix socket at the path (bound, then closed), as a server that
// went away does; true on success.
bool MakeUnixSocket(const std::string& path);

} // namespace test_support
