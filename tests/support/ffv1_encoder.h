// Test-side FFV1 entropy encoders, written from RFC 9043 to produce streams
// for the decoder's round trips: a range encoder (decisions, unsigned and
// signed symbols, the termination FFV1 encoders use), an MSB-first bit writer,
// and a Golomb-Rice residual encoder with run mode that mirrors the slice
// decoder's call order.
//
// They depend on no decoder code: the caller passes the state transition
// table and the run-length table, so a wrong table in the decoder shows up
// as a mismatch instead of being shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support
{

class range_encoder
{
public:
    // one_state: the state transition table after a 1 (256 entries).
    explicit range_encoder(const uint8_t one_state[256]);

    void Put(uint8_t& state, int bit);
    // RFC 9043 unsigned and signed symbols with a 32-state context array.
    void PutU(uint8_t* states, uint32_t value);
    void PutS(uint8_t* states, int32_t value);
    // A symbol whose exponent bits are all 1 for count steps (no end): what
    // a corrupt stream looks like to the decoder.
    void PutExponentOnes(uint8_t* states, int count);

    // Ends the range-coded part as FFV1 encoders do: the position of the
    // code is rounded up to a whole byte and only the bytes before the
    // rounded-off byte are kept. Returns the length of the coded part.
    // Put a 0 with state 129 first when the decoder is to find that length
    // with Offset_Get.
    size_t Terminate();

    std::vector<uint8_t> bytes;

private:
    void Shift();
    void Emit(uint32_t byte_and_carry);

    uint32_t low_ = 0;
    uint32_t range_ = 0xFF00;
    uint8_t zero_[256];
    uint8_t one_[256];
};

class bit_writer
{
public:
    void Put(uint32_t value, unsigned n); // the n low bits of value, MSB first (n <= 32)
    void PutBit(int bit) { Put(uint32_t(bit), 1); }
    // The bits written so far, the last byte padded with zero bits.
    std::vector<uint8_t> Bytes() const;
    uint64_t BitCount() const { return bits_; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t bits_ = 0;
};

// Golomb-Rice residual encoder mirroring the decoder: Reset at the start of a
// plane (YCbCr) or slice (RGB), Plane_Set at the start of each line, Put for
// each sample in the decoder's order with the absolute context number and
// the residual the decoder's Residual_Get is to return.
class golombrice_encoder
{
public:
    // context_counts: contexts of each context set; bits: sample bits;
    // log2_run: the 41-entry run table.
    golombrice_encoder(std::vector<uint64_t> context_counts, int bits, const uint8_t* log2_run);

    void Reset();
    void Plane_Set(size_t index, uint32_t width);
    void Put(int32_t context, int32_t residual);
    // Flushes the run of the line in progress and returns the bytes.
    std::vector<uint8_t> Finish();

    bit_writer writer;

private:
    struct state
    {
        int32_t count = 1, error_sum = 4, drift = 0, bias = 0;
    };
    void PutValue(state& s, int32_t residual);
    void LineEnd();

    std::vector<std::vector<state>> contexts_;
    std::vector<state>* current_ = nullptr;
    const uint8_t* log2_run_;
    int bits_;
    uint32_t width_ = 0;
    bool in_line_ = false;
    bool run_mode_ = false;
    uint32_t pending_ = 0;
    uint32_t run_index_ = 0;
};

} // namespace test_support
