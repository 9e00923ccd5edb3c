// The property every raw-format reader owes the restoring side: a file that
// the reader accepts when encoding must come back. The Matroska side knows a
// file only by what the reader handed to the reversibility writer, and
// learns its layout by parsing the stored bytes again in header-only mode
// (the bytes before the payload; with a stored file size, those bytes, zeros
// for the payload and the bytes after it). That probe must accept them with
// the same flavour and picture size (audio: the same data size), and the
// payload the codec carries must be exactly the raw-frame layout of that
// flavour. An AVI file instead comes back from its in-data: the header-only
// walk of it must rebuild the source byte for byte.
//
// Written once for the reader tests, which run it over every fixture their
// writers make, and for the fuzz targets, which use it as their oracle. It
// does not depend on GoogleTest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class errors;
class input_base_uncompressed;

namespace restore_property
{

enum class format
{
    dpx,
    tiff,
    exr,
    psd,
    wav,
    aiff,
    avi,
};

const char* Name(format Format);
// A new reader of that format.
std::unique_ptr<input_base_uncompressed> Reader(format Format, errors* Errors = nullptr);

struct outcome
{
    bool Accepted = false; // the reader accepted the file when encoding
    std::string Failure;   // how the property broke; empty when it holds
};

// Parses the file as the encoding does (with the padding-bit check) and,
// when the reader accepts it, checks the property.
outcome Check(format Format, const uint8_t* Data, size_t Size);

// The bytes the restoring side parses in header-only mode for a file that a
// reader (parsed as in Check) handed on: the in-data of a container file,
// else the stored header as the track decoder builds it. False, with the
// reason, when the stored sizes leave no payload.
bool StoredBytes(const input_base_uncompressed& Encoded, std::vector<uint8_t>& Stored, std::string& Failure);

} // namespace restore_property
