// The one way a stored name becomes a path below an output folder. Names come
// from files (the reversibility data, Matroska attachments) and may have been
// written by anyone: whatever they hold, the path made from them stays inside
// the folder.
#pragma once

#include <string>

// Makes a stored name a safe relative path, in place:
// 1. the name ends at its first NUL byte, and every '\' becomes '/' (names
//    written on Windows use it as separator);
// 2. every component that is exactly ".." is removed with one separator next
//    to it; other components stay where they are (a/../b gives a/b, a..b is
//    kept);
// 3. every leading '/' is removed.
// The result holds no ".." component and does not start with '/', so it can
// not leave the folder it is joined to. It may be empty (the name was only
// separators and ".."), which names no file: callers refuse such a name.
void SafeRelativeName(std::string& name);

// The one form of a stored name (from the reversibility data or a Matroska
// attachment) used both as the restored file's path and as its key in the
// hash stores: repaired to UTF-8 (a name that is not valid UTF-8 is read as
// Windows-1252), then made a safe relative path.
void SafeStoredName(std::string& name);

// Why a restore would not give a stored name back as it is, or empty when it
// would: the reason, a phrase that follows the name in a message ("holds a
// '\', which a restore reads as a folder separator", "is not valid UTF-8, a
// restore reads it as Windows-1252 text", and so on). Each component of the
// name (split at '/') is asked whether SafeStoredName leaves it as it is, so
// that the packing side refuses exactly what the reading side changes.
// Separators alone (repeated, or leading) are not counted: dropping them
// changes no file or folder name.
std::string StoredName_Change(const std::string& name);
