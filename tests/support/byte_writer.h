// Test-side byte builder shared by the format tests: appends integers in
// either byte order, floats, fixed-width texts and raw bytes, patches values
// at earlier offsets, and keeps a stack of open size fields so that nested
// chunks (RIFF, FORM, LIST, EBML-less containers) get their sizes filled in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support
{

class byte_writer
{
public:
    explicit byte_writer(bool big_endian = false) : big_endian_(big_endian) {}

    void SetBigEndian(bool big_endian) { big_endian_ = big_endian; }
    bool BigEndian() const { return big_endian_; }

    // In the writer's byte order.
    byte_writer& U8(uint8_t v);
    byte_writer& U16(uint16_t v) { return big_endian_ ? B16(v) : L16(v); }
    byte_writer& U32(uint32_t v) { return big_endian_ ? B32(v) : L32(v); }
    byte_writer& U64(uint64_t v) { return big_endian_ ? B64(v) : L64(v); }
    byte_writer& F32(float v);
    byte_writer& F64(double v);

    // Explicit byte order.
    byte_writer& L16(uint16_t v) { return Le(v, 2); }
    byte_writer& L32(uint32_t v) { return Le(v, 4); }
    byte_writer& L64(uint64_t v) { return Le(v, 8); }
    byte_writer& B16(uint16_t v) { return Be(v, 2); }
    byte_writer& B32(uint32_t v) { return Be(v, 4); }
    byte_writer& B64(uint64_t v) { return Be(v, 8); }
    // 80-bit IEEE 754 extended precision, big endian (the AIFF sample rate).
    byte_writer& Extended80(long double v);

    byte_writer& Bytes(const void* data, size_t size);
    byte_writer& Bytes(const std::vector<uint8_t>& data) { return Bytes(data.data(), data.size()); }
    // The text's bytes, without terminator.
    byte_writer& Text(const std::string& text) { return Bytes(text.data(), text.size()); }
    // The text cut or zero-padded to exactly width bytes.
    byte_writer& FixedText(const std::string& text, size_t width);
    byte_writer& Fill(size_t count, uint8_t value = 0);
    // Zero bytes up to the next multiple of alignment.
    byte_writer& Align(size_t alignment, uint8_t value = 0);

    // Overwrites bytes already written, in the writer's byte order.
    void PatchU16(size_t offset, uint16_t v);
    void PatchU32(size_t offset, uint32_t v);
    void PatchL32(size_t offset, uint32_t v);
    void PatchB32(size_t offset, uint32_t v);
    void PatchU64(size_t offset, uint64_t v);

    // Open a 32-bit size field in the writer's byte order (a placeholder is
    // written now); Close fills it with the number of bytes written after it.
    // With pad_odd, Close appends one zero byte when that number is odd (RIFF
    // and FORM chunks); the pad byte is not counted in the size.
    void OpenSize32();
    void CloseSize32(bool pad_odd = false);
    // A chunk: 4-character id, then a size field that covers the body.
    void OpenChunk(const char id[4]) { Text(std::string(id, 4)); OpenSize32(); }
    void CloseChunk(bool pad_odd = true) { CloseSize32(pad_odd); }

    size_t Size() const { return bytes_.size(); }
    const std::vector<uint8_t>& Data() const { return bytes_; }
    std::vector<uint8_t>& Data() { return bytes_; }
    std::string Str() const { return std::string(bytes_.begin(), bytes_.end()); }

private:
    byte_writer& Le(uint64_t v, int n);
    byte_writer& Be(uint64_t v, int n);
    void Patch(size_t offset, uint64_t v, int n, bool big_endian);

    bool big_endian_;
    std::vector<uint8_t> bytes_;
    std::vector<size_t> open_sizes_;
};

} // namespace test_support
