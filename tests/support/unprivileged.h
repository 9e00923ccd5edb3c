// Tests of what the system refuses to a user without privileges (a folder
// without write permission, a file without write permission): root is
// refused nothing, so under root such a test gives up its privileges (user
// and group 65534, no supplementary groups) in a child process. This is the
// one place that does so.
//
// AsUnprivileged runs a piece of a test that way, and its text comes back
// through a pipe; otherwise the piece runs in this process. The piece says
// what it found in its text and makes no test assertion: one made in the
// child would be lost with it.
//
// A test that runs a program as that user (GiveUpRoot between fork and exec)
// runs it through a reachable_program: the program's own folder may be one
// that only root can enter (a checkout in root's home, mode 700).
#pragma once

#include "support/temp_dir.h"

#include <functional>
#include <memory>
#include <string>

namespace test_support
{

// False, with why in `text`, when the privileges could not be given up or
// the child did not end normally; else true with the piece's text.
bool AsUnprivileged(const std::function<std::string()>& piece, std::string& text);

// In a child process made by fork, when it runs as root: gives up root for
// user and group 65534. Allocates nothing, so it may run between fork and
// exec. True when the process does not run as root (any more).
bool GiveUpRoot();

// A program that a process which gave up root can run: under root, a copy
// of it in a temporary folder of its own that every user may enter and run
// from, removed with this object; otherwise the program itself.
class reachable_program
{
public:
    explicit reachable_program(const std::string& program);

    // Empty when the copy could not be made.
    const std::string& Path() const { return path_; }

private:
    std::unique_ptr<temp_dir> folder_;
    std::string path_;
};

} // namespace test_support
