// Common base of everything that parses an input: a byte view with a read
// cursor and bounds-checked readers, the detected/supported/error state, the
// routing of findings to the error registry under the reader's kind, and the
// MD5 of the whole input when hashing is asked.
#pragma once

#include "core/action_flags.h"
#include "core/buffer.h"
#include "core/run_shared.h"

#include <bitset>
#include <cstdint>
#include <string>

class errors;
class filemap;
class hashes;

// Codes of the three report types as the base takes them; each reader
// declares its own enumerations and converts them.
namespace error
{
namespace undecodable { enum code : uint8_t {}; }
namespace unsupported { enum code : uint8_t {}; }
namespace invalid { enum code : uint8_t {}; }
} // namespace error

class input_base
{
public:
    // NamesFile: every counted report also records FileName, when set, as
    // its sample text. The readers of input files do; the Matroska reader
    // gives its own texts (the damaged element, the stored name).
    input_base(errors* Errors, int32_t ParserKind, bool NamesFile = true);
    virtual ~input_base();
    input_base(const input_base&) = delete;
    input_base& operator=(const input_base&) = delete;

    // Both return true when the input was NOT detected.
    bool Parse(const buffer_view& View, uint64_t Size = (uint64_t)-1);
    bool Parse(filemap& FileMap);

    void SetDetected() { Flags.set(Flag_Detected); }
    bool IsDetected() const { return Flags[Flag_Detected]; }
    void SetSupported() { Flags.set(Flag_Supported); }
    bool IsSupported() const { return Flags[Flag_Supported] && !Flags[Flag_Errors]; }
    void SetErrors() { Flags.set(Flag_Errors); }
    bool HasErrors() const { return Flags[Flag_Errors]; }
    void SetBufferOverflow();
    bool HasBufferOverflow() const { return Flags[Flag_BufferOverflow]; }
    void ClearErrorState()
    {
        Flags.reset(Flag_Errors);
        Flags.reset(Flag_BufferOverflow);
    }

    void Undecodable(error::undecodable::code Code) { Report(0, Code); }
    void Unsupported(error::unsupported::code Code);
    void Invalid(error::invalid::code Code) { Report(3, Code); }

    // Readers at the cursor; a read past the end of Buffer yields 0, leaves
    // the cursor and raises the overflow state once.
    uint8_t Get_L1();
    uint16_t Get_L2();
    uint16_t Get_B2();
    uint32_t Get_L4();
    uint32_t Get_B4();
    uint64_t Get_L8();
    uint64_t Get_B8();
    uint16_t Get_X2() { return BigEndian ? Get_B2() : Get_L2(); }
    uint32_t Get_X4() { return BigEndian ? Get_B4() : Get_L4(); }
    double Get_BF4();
    long double Get_BF10();
    uint64_t Get_EB();

    void MD5_Compute();
    static uint64_t MD5_JobsHint(uint64_t Count);
    static void MD5_Waiting(bool Blocked);

    // Set by the caller between parses.
    action_flags ActionFlags;
    hashes* HashStore = nullptr;
    std::string FileName;
    uint32_t IoMethod = 0;
    uint64_t MD5_ExpectedJobs = 0;
    parse_info_rates* RatesOut = nullptr;

    // State of the current parse, readable by the callers.
    const int32_t ParserKind;
    filemap* FileMap = nullptr;
    filemap* FileMap_Saved = nullptr;
    uint64_t FileSize = 0;
    buffer_view Buffer;
    uint64_t Cursor = 0;
    bool BigEndian = false;
    errors* const Errors;
    const bool NamesFile;
    bool MD5_Computed = false;
    uint8_t MD5[16] = {};

protected:
    virtual void ParseBuffer_Init() {}
    virtual void ParseBuffer() = 0;
    virtual void BufferOverflow() = 0;

    void Parse_Common(filemap* Map, const buffer_view& View, uint64_t Size);
    void Report(uint8_t Type, uint8_t Code);
    // A sample text beside a report (usually the file name); not counted.
    void Report_Text(uint8_t Type, uint8_t Code, const std::string& Text);

    // The file map's side of in-place edits; without a file map, the buffer
    // is all there is and nothing is written back.
    bool FileMap_IsWritable() const;
    uint64_t FileMap_AvailableSize() const;
    int FileMap_WriteBack(uint64_t Begin, uint64_t End);
    // The opening of the readers whose files start with a 4-byte signature:
    // reads it big-endian at offset 0 and returns true when it is one of
    // the two values, setting BigEndian to true for the first and false for
    // the second (a format with one byte order passes the same value twice).
    // The cursor is then 4, or 0 past a buffer shorter than 4 bytes, which
    // raises the overflow state.
    bool Magic_Find(uint32_t BigEndianMagic, uint32_t LittleEndianMagic);
    // True when N bytes are left at the cursor; raises the overflow otherwise.
    bool Need(uint64_t N)
    {
        if (N <= Buffer.Size() && Cursor <= Buffer.Size() - N)
            return true;
        SetBufferOverflow();
        return false;
    }

private:
    void HashStore_Give();

    enum flag
    {
        Flag_Detected,
        Flag_Supported,
        Flag_Errors,
        Flag_BufferOverflow,
        Flag_Max
    };
    std::bitset<Flag_Max> Flags;
};
