// A fresh name in the temporary folder.
#pragma once

#include <string>

// Creates, empty and readable by its owner only, the first free file among
// folder + name + "." + process id + ("" or "." + n, n = 1..99) + suffix,
// where the folder is $TMPDIR when set and not empty, else "/tmp". The file is
// created exclusively without following links, so a name somebody else made
// (a file or a planted link) is passed over, never reused. Returns its path,
// or an empty string when no candidate could be created.
std::string MakeTempFileName(const std::string& name, const std::string& suffix);
