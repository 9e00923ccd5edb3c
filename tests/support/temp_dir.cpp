/*
 * Gives a test its own folder, plus helpers that run shell commands, read files and leave a socket
 * behind. Commands reach the shell as given, so callers must quote paths themselves.
 */
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support
{

temp_dir::temp_dir()
{
    // An unset or empty TMPDIR means /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/inkwashed_test_XXXXXX";
    // mkdtemp replaces the X characters in place, so the path is kept only afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir()
{
    // With an error code, a failed removal does not throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string temp_dir::Write(const std::string& name, const void* data, size_t size) const
{
    std::string path = File(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return path;
}

int Run(const std::string& command)
{
    int status = std::system(command.c_str());
    // A command ended by a signal gives -1, which callers testing for non-zero count as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Capture(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), p)) > 0)
        out.append(chunk, n);
    // The exit status is dropped: a failed command looks like one that printed little or nothing.
    pclose(p);
    return out;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Empty lines are kept, but a final line feed adds none.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool HaveProgram(const std::string& name)
{
    return Run("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

bool MakeUnixSocket(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating null.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor == -1)
        return false;
    bool bound = bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    // Closing leaves the socket's file in place.
    close(descriptor);
    return bound;
}

} // namespace test_support
