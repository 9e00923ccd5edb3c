// Builds the bytes of one group of EBML elements (RFC 8794) in memory, in two
// passes over the same calls: the measure pass only counts and records the
// content length of every master, the write pass writes everything into one
// buffer of exactly the measured length, each master's size field taken from
// the measure pass. No size is patched afterwards.
//
// Element IDs are given without their length marker (0x0A45DFA3 for the EBML
// header, 0x10 for 0x90): Put_EB adds it.
//
// Calling contract: the same calls with the same arguments in both passes, and
// every Master_Begin has its Master_End. The format needs no nested masters,
// but they measure correctly. A call sequence that breaks the contract (a
// Master_End without an open master, a write pass that would outgrow the
// measured length) writes nothing out of bounds and sets Failed().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/buffer.h"

class ebml_writer
{
public:
    // One master as measured.
    struct block
    {
        uint64_t IdLength = 0;
        uint64_t SizeLength = 0;
        // Bytes written inside the master plus the outside length given when
        // it was closed.
        uint64_t ContentLength = 0;

        uint64_t GetSize(bool with_header) const { return ContentLength + (with_header ? IdLength + SizeLength : 0); }
    };

    // Length of the EBML variable-length number that Put_EB writes for value.
    static uint64_t EB_Length(uint64_t value);
    // Bytes UInteger uses for the value itself (at least 1).
    static uint64_t UInteger_Length(uint64_t value);

    void Put_EB(uint64_t value);
    void UInteger(uint64_t id, uint64_t value);
    void String(uint64_t id, const std::string& text);
    // A coded payload: nothing when bytes is empty, else the ID, the size, the
    // uncompressed length U as a VINT (0 = stored as is), then the bytes.
    void Payload(uint64_t id, const buffer_base& bytes, uint64_t uncompressed_length);
    void Master_Begin(uint64_t id);
    // outside_length: bytes the caller appends itself after the writer's output
    // that still belong to this master.
    void Master_End(uint64_t outside_length = 0);

    void WritePass_Begin();
    void Reset();

    const uint8_t* Data() const { return buffer_.get(); }
    uint64_t Size() const { return length_; }
    bool IsWritePass() const { return write_pass_; }
    uint64_t Depth() const { return open_.size(); }
    bool Failed() const { return failed_; }

private:
    void Put_Bytes(const uint8_t* data, uint64_t size);
    void Put_BigEndian(uint64_t value, uint64_t count);

    struct open_master
    {
        uint64_t Block;        // index in blocks_
        uint64_t ContentStart; // measure pass: output length right after the ID
    };

    std::vector<block> blocks_;      // one per master, in opening order
    std::vector<open_master> open_;  // masters open now, innermost last
    uint64_t next_block_ = 0;        // write pass: next record in opening order
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t capacity_ = 0;
    uint64_t length_ = 0;
    bool write_pass_ = false;
    bool failed_ = false;
};
