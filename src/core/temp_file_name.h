// Fresh names: for the reversibility data in the temporary folder, and for a
// restored file while it is written beside its real name.
#pragma once

#include <string>

// Creates, empty and readable by its owner only, the first free file among
// folder + name + "." + process id + ("" or "." + n, n = 1..99) + suffix,
// where the folder is $TMPDIR when set and not empty, else "/tmp". The file is
// created exclusively without following links, so a name somebody else made
// (a file or a planted link) is passed over, never reused. Returns its path,
// or an empty string when no candidate could be created.
std::string MakeTempFileName(const std::string& name, const std::string& suffix);

// Suffix of a restored file not yet complete: a name the user can recognise
// when a process killed at once left one behind.
extern const char PartialSuffix[]; // ".inkwashed_partial"

// Candidate n (0 to 99) of the temporary name of a file whose last path
// component is `name`: name + "." + process id + ("" or "." + n) +
// PartialSuffix. A name too long for a folder entry is cut (at a character
// boundary of UTF-8) so that the candidate stays within 255 bytes.
std::string PartialFileName(const std::string& name, unsigned n);
