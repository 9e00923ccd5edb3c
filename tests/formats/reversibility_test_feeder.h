// Test-side stand-in for the Matroska reader's walk of the reversibility
// data: it feeds reversibility stores the way that reader does (one store per
// track element in document order, one for the segment element, positions
// only; mask bases decoded at once; attachments decoded directly with
// UncompressPayload; FileMD5 digests given to a hash store under the name the
// store decodes for the current frame).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/buffer.h"
#include "reversibility/reversibility.h"

class hashes;

namespace test_reversibility
{

struct fed_attachment
{
    std::string name;
    buffer in;
    std::optional<uint64_t> size;
    std::optional<std::array<uint8_t, 16>> md5;
};

struct fed_document
{
    std::vector<std::unique_ptr<reversibility>> tracks; // the n-th InkWashedTrack's store
    std::unique_ptr<reversibility> segment;             // file elements of InkWashedSegment
    std::vector<fed_attachment> attachments;
};

// Walks a whole document (version 1, or version 2 with its root) whose bytes
// stay where they are while the stores are read. md5_store may be null.
// False with a message on a malformed document or a refused element.
bool Feed(const uint8_t* data, uint64_t size, fed_document& doc, hashes* md5_store, std::string& error);

} // namespace test_reversibility
