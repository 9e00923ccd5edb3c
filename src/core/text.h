// Small text repairs for names and command lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Leaves valid UTF-8 (RFC 3629, strict: no overlong forms, no surrogates,
// nothing above U+10FFFF) unchanged and returns false; otherwise reads every
// byte as Windows-1252 (WHATWG table: the five undefined bytes are C1
// controls), rewrites the string in UTF-8 and returns true.
bool FixUtf8(std::string& text);
inline void FixFileNameUtf8(std::string& name) { FixUtf8(name); }
// Every '\' becomes '/'.
void ReplaceBackslashes(std::string& text);
// The components of a path, split at every '/', the empty ones kept: "a//b/"
// gives "a", "", "b" and "".
std::vector<std::string> PathComponents(const std::string& path);
// The text between double quotes, with '"', '$', '\' and '`' escaped by a
// backslash: one word for a POSIX shell, taken literally.
std::string QuoteForShell(const std::string& text);
// True when the bytes are strict UTF-8.
bool IsValidUtf8(const std::string& text);

// "1 file", "2 files".
std::string FilesCount(uint64_t count);
// The names under a message, each on a line of its own after a line break
// and six blanks: at most the first ten, then a line "..." when `total` (the
// names there are, whether given or not) is more than those shown.
std::string NameLines(const std::vector<std::string>& names, uint64_t total);
