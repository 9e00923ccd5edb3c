// Runs a piece of a test as a user without privileges, for the tests of what
// the system refuses to such a user (a folder without write permission):
// root is refused nothing, so under root the piece runs in a child process
// that has given up its privileges (user and group 65534), and its text comes
// back through a pipe. Otherwise the piece runs in this process. The piece
// says what it found in its text and makes no test assertion: one made in
// the child would be lost with it.
#pragma once

#include <functional>
#include <string>

namespace test_support
{

// False, with why in `text`, when the privileges could not be given up or
// the child did not end normally; else true with the piece's text.
bool AsUnprivileged(const std::function<std::string()>& piece, std::string& text);

} // namespace test_support
