// Reader of MD5 list files in either line form that md5sum writes:
//   "d41d8cd98f00b204e9800998ecf8427e  name" (also " *name", " name")
//   "MD5 (name) = d41d8cd98f00b204e9800998ecf8427e"
// Every line ends with LF or CR LF. Names are relative to the list's own
// folder. A recognised list gives its entries to a hash store and travels as
// an attachment; a file that breaks the grammar anywhere is not a list and
// leaves no entry behind.
#pragma once

#include "formats/input_base_uncompressed.h"

#include <string>

class hashes;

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
