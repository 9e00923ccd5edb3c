// A small, strict reader of the reversibility data, written independently of
// the writer for the tests: it walks the EBML elements, decodes payloads
// (VINT length, zlib or stored), adds the mask bases back and groups the
// files by track the way the Matroska side binds them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_reversibility
{

using bytes = std::vector<uint8_t>;

struct element
{
    uint64_t id = 0;       // as written, marker included (0x1A45DFA3, 0x90)
    uint64_t offset = 0;   // of the content, from the start of the parsed range
    uint64_t size = 0;
    std::vector<element> children; // masters only
};

// Parses the elements of a range; masters (EBML, root, segment, track,
// attached file, block) are parsed recursively. Returns false on any
// malformed element (bad VINT, unknown size, size past the parent's end).
bool ParseElements(const uint8_t* data, uint64_t size, std::vector<element>& out, std::string* error = nullptr);

// Reads an EBML variable-length number at data[pos]; false when malformed.
bool ReadVint(const uint8_t* data, uint64_t size, uint64_t& pos, uint64_t& value);

// Decodes one payload (VINT U, then zlib when U > 0, else the bytes).
bool DecodePayload(const uint8_t* data, uint64_t size, bytes& out);

struct file
{
    std::string name;
    bytes before, after, in;
    std::optional<std::array<uint8_t, 16>> md5;
    std::optional<uint64_t> size;
    bool masked_name = false, masked_before = false, masked_after = false;
};

struct track
{
    bool attached = false;       // InkWashedAttachedFile
    bool single = false;         // file elements directly in the track element
    bytes base_name, base_before, base_after;
    std::vector<file> files;
};

struct document
{
    uint64_t version = 0;         // DocTypeVersion
    uint64_t read_version = 0;    // DocTypeReadVersion
    std::string doc_type;
    std::string library_name, library_version;
    uint64_t segment_count = 0;
    std::optional<file> segment_file;  // file elements inside InkWashedSegment
    std::vector<track> tracks;         // track and attached-file elements in document order
    bool root_crc = false;             // version 2: the root began with a CRC-32, and it matched
};

// Reads a whole document (version 1, or version 2 with its root). False with
// a message on any malformed or undecodable element.
bool ReadDocument(const uint8_t* data, uint64_t size, document& doc, std::string& error);

// Success when the bytes read as a version-2 document of one track holding
// the given number of files; the failure says what differs.
::testing::AssertionResult Version2_OneTrack(const std::string& bytes, size_t files);

} // namespace test_reversibility
