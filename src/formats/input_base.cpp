/*
 * Drives one parse of a mapped file or memory view and gives format readers their byte-level
 * input. Both Parse overloads go through Parse_Common, which sets Buffer and FileSize, runs the
 * reader's ParseBuffer and then hashes the input if the format was detected. The Get_ methods read
 * at Cursor and return 0 when Need refuses the bytes. Report drops findings made before detection
 * or after an overflow, so a reader has to mark its format as detected first.
 */
#include "formats/input_base.h"

#include "core/errors.h"
#include "core/filemap.h"
#include "core/md5_context.h"
#include "formats/hashes.h"
#include "md5/md5_lanes.h"

#include <cmath>

input_base::input_base(errors* Errors_, int32_t ParserKind_, bool NamesFile_)
    : ParserKind(ParserKind_), Errors(Errors_), NamesFile(NamesFile_)
{
}

input_base::~input_base() = default;

// Returns true when the format was not recognised, the reverse of a success flag.
bool input_base::Parse(const buffer_view& View, uint64_t Size)
{
    Parse_Common(nullptr, View, Size);
    return !IsDetected();
}

bool input_base::Parse(filemap& Map)
{
    // Only the bytes present are parsed (a partial read holds the first
    // bytes of the file); the file's size stays the true size.
    Parse_Common(&Map, buffer_view(Map.Data(), Map.AvailableEnd()), Map.Size());
    return !IsDetected();
}

void input_base::Parse_Common(filemap* Map, const buffer_view& View, uint64_t Size)
{
    FileMap = Map;
    FileMap_Saved = nullptr;
    FileSize = Size == (uint64_t)-1 ? View.Size() : Size;
    Buffer = View;
    // Cleared so that an object parsing again also hashes again; MD5_Compute does nothing while it
    // is set.
    MD5_Computed = false;
    ParseBuffer_Init();
    ParseBuffer();
    if (IsDetected())
        MD5_Compute();
}

void input_base::Report(uint8_t Type, uint8_t Code)
{
    // One short file gives one report; a reader that has not recognised its
    // format reports nothing.
    if (Flags[Flag_BufferOverflow] || !Flags[Flag_Detected])
        return;
    // Set before the registry is looked at, so the error is recorded even when Errors is null.
    if (Type <= 1)
        Flags.set(Flag_Errors);
    if (!Errors)
        return;
    Errors->Error(ParserKind, Type, Code);
    // The count alone does not say which of the thousands of files of a
    // sequence is at fault. A reader given no name (a fuzz target, a test)
    // adds no empty text.
    if (NamesFile && !FileName.empty())
        Errors->Error(ParserKind, Type, Code, FileName);
}

void input_base::Report_Text(uint8_t Type, uint8_t Code, const std::string& Text)
{
    if (Errors)
        Errors->Error(ParserKind, Type, Code, Text);
}

void input_base::Unsupported(error::unsupported::code Code)
{
    if (ActionFlags[Action_Encode])
        Report(1, Code);
}

void input_base::SetBufferOverflow()
{
    if (Flags[Flag_BufferOverflow])
        return;
    // The hook runs before the flag is set because Report drops everything afterwards; the other
    // order would lose a report the hook makes.
    BufferOverflow();
    Flags.set(Flag_BufferOverflow);
}

uint8_t input_base::Get_L1()
{
    if (!Need(1))
        return 0;
    return *Buffer[Cursor++];
}

// For the bytes 01 02, Get_L2 gives 0x0201 and Get_B2 gives 0x0102. The cast precedes the shift
// because Get_L8 and Get_B8 shift by up to 56 bits, too far for a promoted int.
#define INPUT_BASE_GET(Name, Type, Count, BigEndianOrder)                                                              \
    Type input_base::Name()                                                                                            \
    {                                                                                                                  \
        if (!Need(Count))                                                                                              \
            return 0;                                                                                                  \
        const uint8_t* P = Buffer[Cursor];                                                                             \
        Type Value = 0;                                                                                                \
        for (int i = 0; i < Count; i++)                                                                                \
            Value |= (Type)P[i] << (8 * (BigEndianOrder ? Count - 1 - i : i));                                         \
        Cursor += Count;                                                                                               \
        return Value;                                                                                                  \
    }
INPUT_BASE_GET(Get_L2, uint16_t, 2, false)
INPUT_BASE_GET(Get_B2, uint16_t, 2, true)
INPUT_BASE_GET(Get_L4, uint32_t, 4, false)
INPUT_BASE_GET(Get_B4, uint32_t, 4, true)
INPUT_BASE_GET(Get_L8, uint64_t, 8, false)
INPUT_BASE_GET(Get_B8, uint64_t, 8, true)
#undef INPUT_BASE_GET

bool input_base::Magic_Find(uint32_t BigEndianMagic, uint32_t LittleEndianMagic)
{
    Cursor = 0;
    // Read as big-endian whatever the file's order; the match then decides BigEndian. Without a
    // match BigEndian keeps its earlier value.
    uint32_t Magic = Get_B4();
    if (Magic == BigEndianMagic)
        BigEndian = true;
    else if (Magic == LittleEndianMagic)
        BigEndian = false;
    else
        return false;
    return true;
}

double input_base::Get_BF4()
{
    if (!Need(4))
        return 0.0;
    uint32_t Value = Get_X4();
    uint32_t Exponent = (Value >> 23) & 0xFF;
    // Zero, denormals, infinities and NaN all come back as 0.0. Otherwise, 0x41C00000 has exponent
    // 131 and fraction 0.5, giving 1.5 * 2^4 = 24.
    if (Exponent == 0 || Exponent == 0xFF)
        return 0.0;
    double Result = std::ldexp(1.0 + (Value & 0x7FFFFF) / 8388608.0, (int)Exponent - 127);
    return (Value >> 31) ? -Result : Result;
}

long double input_base::Get_BF10()
{
    if (!Need(10))
        return 0.0L;
    uint16_t SignExponent = Get_B2();
    uint64_t Mantissa = Get_B8();
    uint32_t Exponent = SignExponent & 0x7FFF;
    if (Exponent == 0 || Exponent == 0x7FFF)
        return 0.0L;
    // The top mantissa bit is the explicit integer bit of the 80-bit format; it is masked off and
    // taken as 1. For 400E AC44 followed by zeros, the exponent is 15 and the result 44100.
    long double Fraction = (long double)(Mantissa & 0x7FFFFFFFFFFFFFFFULL) / 9223372036854775808.0L;
    long double Result = std::ldexp(1.0L + Fraction, (int)Exponent - 16383);
    return (SignExponent >> 15) ? -Result : Result;
}

uint64_t input_base::Get_EB()
{
    if (!Need(1))
        return 0;
    uint8_t First = *Buffer[Cursor];
    // Without a set bit the length loop below would have nothing to stop at. Cursor stays on this
    // byte.
    if (!First)
        return (uint64_t)-1;
    int Length = 1;
    while (!(First & (0x80 >> (Length - 1))))
        Length++;
    if (!Need(Length))
        return 0;
    // Removes the length marker: 0x40 0x02 has Length 2, 0x40 & 0x3F leaves 0, and the value
    // becomes 2.
    uint64_t Value = First & (0xFF >> Length);
    for (int i = 1; i < Length; i++)
        Value = (Value << 8) | *Buffer[Cursor + i];
    Cursor += Length;
    // All value bits set means no number: 0xFF leaves 0x7F, which equals 2^7 - 1.
    if (Value == (1ULL << (7 * Length)) - 1)
        return (uint64_t)-1;
    return Value;
}

void input_base::MD5_Compute()
{
    if (!ActionFlags[Action_Hash] || MD5_Computed)
        return;
    md5_context Context;
    MD5_Init(&Context);
    // The whole input as one part: the files of a sequence, hashed by their
    // parsing threads at the same time, share the engine's lanes.
    md5_part Part{Buffer.Data(), Buffer.Size()};
    MD5_Lanes_Hash(&Context, &Part, 1, MD5_ExpectedJobs);
    MD5_Final(MD5, &Context);
    MD5_Computed = true;
    if (HashStore && !FileName.empty())
        HashStore_Give();
}

void input_base::HashStore_Give()
{
    HashStore->FromComputedHash(FileName, MD5);
}

uint64_t input_base::MD5_JobsHint(uint64_t Count)
{
    if (Count < 3)
        return 0;
    uint64_t Lanes = MD5_Lanes_Count();
    return Count < Lanes ? Count : Lanes;
}

void input_base::MD5_Waiting(bool Blocked)
{
    MD5_Lanes_Waiting(Blocked);
}

bool input_base::FileMap_IsWritable() const
{
    // Input given as a view has no map and counts as writable; FileMap_WriteBack then writes
    // nothing and returns 0.
    return !FileMap || FileMap->IsWritable();
}

uint64_t input_base::FileMap_AvailableSize() const
{
    return FileMap ? FileMap->AvailableSize() : Buffer.Size();
}

int input_base::FileMap_WriteBack(uint64_t Begin, uint64_t End)
{
    return FileMap ? FileMap->WriteBack(Begin, End) : 0;
}
