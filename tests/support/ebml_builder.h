// Test-side EBML builder (RFC 8794): element IDs, sizes and elements as byte
// strings, for hand-made Matroska files and reversibility data. IDs are given
// as they stand in the file, with their length marker (0x1A45DFA3, 0xA3).
// Nothing here checks that the result is valid EBML: tests build broken
// files on purpose (sizes that run past their parent, unknown sizes, cut
// headers).
#pragma once

#include <cstdint>
#include <string>

namespace test_support
{

constexpr uint64_t EbmlUnknownSize = ~uint64_t(0);

// The ID's bytes, big endian, without leading zero bytes.
std::string EbmlId(uint64_t id);
// A size as an EBML variable-length number of `width` bytes (0: the shortest
// that holds it); EbmlUnknownSize gives the all-ones form of that width (8
// when 0).
std::string EbmlSize(uint64_t size, int width = 0);
// ID, size of the content, content.
std::string EbmlElement(uint64_t id, const std::string& content, int size_width = 0);
// ID, the unknown size, content.
std::string EbmlUnknownElement(uint64_t id, const std::string& content);
// An unsigned integer in `bytes` bytes (0: the fewest, at least 1).
std::string EbmlUInt(uint64_t id, uint64_t value, int bytes = 0);
// A reversibility-data payload stored as it is: the zero VINT, then the bytes.
std::string EbmlStoredPayload(const std::string& bytes);

} // namespace test_support
