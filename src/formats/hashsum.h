// Reader of MD5 list files in either line form that md5sum writes:
//   "d41d8cd98f00b204e9800998ecf8427e  name" (also " *name", " name")
//   "MD5 (name) = d41d8cd98f00b204e9800998ecf8427e"
// Every line ends with LF or CR LF. Names are relative to the list's own
// folder, spelled as md5sum -c takes them (HashList_Key). A recognised list gives its entries to a hash store and travels as
// an attachment; a file that breaks the grammar anywhere is not a list and
// leaves no entry behind.
#pragma once

#include "formats/input_base_uncompressed.h"

#include <string>

class hashes;

// The key under which a name read from a list is stored and compared:
// `folder` (the list's folder, empty or ending with '/') followed by the name
// as md5sum -c takes it, "." components and repeated '/' dropped: the names
// "./a.dpx", "./scans/./a.dpx" and "scans//a.dpx" are "a.dpx",
// "scans/a.dpx" and "scans/a.dpx" below the folder. ".." components stay: a
// name that leaves the folder names no file of it. A name that begins or ends
// with '/', or holds nothing but separators and ".", is kept as written too.
std::string HashList_Key(const std::string& folder, const std::string& name);

class hashsum : public input_base_uncompressed
{
public:
    explicit hashsum(errors* Errors = nullptr);

    std::string Flavor_String() const override { return std::string(); }

    // Set by the caller before parsing: the list's own relative name (its
    // folder is put before every name of the list) and where the entries go.
    std::string ListName;
    hashes* Store = nullptr;

protected:
    void ParseBuffer() override;
    void BufferOverflow() override {}

private:
    // Reads one line at Cursor; false when it does not parse.
    bool ParseLine(const std::string& Folder);
};
