// DPX header fields: the --edit of fields in place, the --help-edit text and
// the per-file metadata of the information report.
#include "formats/dpx.h"

#include "formats/edit_record.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using metadata_type::Float;
using metadata_type::Text;
using metadata_type::TimeCode;
using U = metadata_type::kind;
constexpr U UInt = metadata_type::UnsignedInteger;

// Rows are found by name, ignoring ASCII case, and edits are keyed by Offset, so names and offsets
// must both stay unique. The row order is also the order of the help text and of both metadata
// lists. Rows 780 to 820 describe the first image element only. A new row means raising the bound
// of 77 here, in the header and in the reserve of MetadataValues_More.
const dpx_header_field DPX_HeaderFields[77] = {
    {8, 8, Text, "Version number", nullptr},
    {16, 4, UInt, "Total image file size", nullptr},
    {20, 4, UInt, "Ditto key", "0 = same as previous frame; 1 = new"},
    {24, 4, UInt, "Generic section header length", nullptr},
    {28, 4, UInt, "Industry specific header length", nullptr},
    {32, 4, UInt, "User-defined header length", nullptr},
    {36, 100, Text, "Image filename", nullptr},
    {136, 24, Text, "Creation date/time", "yyyy:mm:dd:hh:mm:ssLTZ"},
    {160, 100, Text, "Creator", nullptr},
    {260, 200, Text, "Project name", nullptr},
    {460, 200, Text, "Copyright", nullptr},
    {660, 4, UInt, "Encryption key", "0xFFFFFFFF means unencrypted"},
    {768, 2, UInt, "Image orientation", nullptr},
    {770, 2, UInt, "Number of image elements", nullptr},
    {772, 4, UInt, "Pixels per line", nullptr},
    {776, 4, UInt, "Lines per image element", nullptr},
    {780, 4, UInt, "Data sign", "0 = unsigned; 1 = signed"},
    {784, 4, UInt, "Reference low data code value", nullptr},
    {788, 4, Float, "Reference low quantity represented", nullptr},
    {792, 4, UInt, "Reference high data code value", nullptr},
    {796, 4, Float, "Reference high quantity represented", nullptr},
    {800, 1, UInt, "Descriptor", nullptr},
    {801, 1, UInt, "Transfer characteristic", nullptr},
    {802, 1, UInt, "Colorimetric specification", nullptr},
    {803, 1, UInt, "Bit depth", nullptr},
    {804, 2, UInt, "Packing", nullptr},
    {806, 2, UInt, "Encoding", nullptr},
    {808, 4, UInt, "Offset to data", nullptr},
    {812, 4, UInt, "End-of-line padding", nullptr},
    {816, 4, UInt, "End-of-image padding", nullptr},
    {820, 32, Text, "Description of image element", nullptr},
    {1408, 4, UInt, "X offset", nullptr},
    {1412, 4, UInt, "Y offset", nullptr},
    {1416, 4, Float, "X center", nullptr},
    {1420, 4, Float, "Y center", nullptr},
    {1424, 4, UInt, "X original size", nullptr},
    {1428, 4, UInt, "Y original size", nullptr},
    {1432, 100, Text, "Source image filename", nullptr},
    {1532, 24, Text, "Source image date/time", "yyyy:mm:dd:hh:mm:ssLTZ"},
    {1556, 32, Text, "Input device name", nullptr},
    {1588, 32, Text, "Input device serial number", nullptr},
    {1620, 2, UInt, "Border validity XL", nullptr},
    {1622, 2, UInt, "Border validity XR", nullptr},
    {1624, 2, UInt, "Border validity YT", nullptr},
    {1626, 2, UInt, "Border validity YB", nullptr},
    {1628, 4, UInt, "Pixel aspect ratio horizontal", nullptr},
    {1632, 4, UInt, "Pixel aspect ratio vertical", nullptr},
    {1636, 4, Float, "X scanned size", nullptr},
    {1640, 4, Float, "Y scanned size", nullptr},
    {1664, 2, Text, "Film manufacturing ID code", "2 digits from film edge code"},
    {1666, 2, Text, "Film type", "2 digits from film edge code"},
    {1668, 2, Text, "Offset in perfs", "2 digits from film edge code"},
    {1670, 6, Text, "Prefix", "6 digits from film edge code"},
    {1676, 4, Text, "Count", "4 digits from film edge code"},
    {1680, 32, Text, "Format", "e.g. Academy"},
    {1712, 4, UInt, "Frame position in sequence", nullptr},
    {1716, 4, UInt, "Sequence length", "frames"},
    {1720, 4, UInt, "Held count", "1 = default"},
    {1724, 4, Float, "Frame rate of original", nullptr},
    {1728, 4, Float, "Shutter angle of camera in degrees", nullptr},
    {1732, 32, Text, "Frame identification", nullptr},
    {1764, 100, Text, "Slate information", nullptr},
    {1920, 4, TimeCode, "SMPTE time code", "HH:MM:SS:FF"},
    {1924, 4, UInt, "SMPTE user bits", nullptr},
    {1928, 1, UInt, "Interlace", "0 = noninterlaced; 1 = 2:1 interlace"},
    {1929, 1, UInt, "Field number", nullptr},
    {1930, 1, UInt, "Video signal standard", nullptr},
    {1932, 4, Float, "Horizontal sampling rate", "Hz"},
    {1936, 4, Float, "Vertical sampling rate", "Hz"},
    {1940, 4, Float, "Temporal sampling rate or frame rate", "Hz"},
    {1944, 4, Float, "Time offset from sync to first pixel", "microseconds"},
    {1948, 4, Float, "Gamma", nullptr},
    {1952, 4, Float, "Black level code value", nullptr},
    {1956, 4, Float, "Black gain", nullptr},
    {1960, 4, Float, "Breakpoint", nullptr},
    {1964, 4, Float, "Reference white level code value", nullptr},
    {1968, 4, Float, "Integration time", "s"},
};

namespace
{

// Offsets of the fields that MetadataFields_More gives flag bit 2. A value counts only if it
// equals the Offset of a table row. Edit_Parse does not look at this list, so these fields can be
// edited like the others.
const uint32_t StructuralOffsets[] = {8,   16,  24,  28,  32,  660, 768, 770, 772,
                                      776, 780, 800, 803, 804, 806, 808, 812, 816};

// Each bound is the first offset of the next section: 772 gives "Image information", 780 already
// gives "Image element".
const char* SectionOf(uint32_t Offset)
{
    if (Offset < 768)
        return "File information";
    if (Offset < 780)
        return "Image information";
    if (Offset < 1408)
        return "Image element";
    if (Offset < 1664)
        return "Image source information";
    if (Offset < 1920)
        return "Motion-picture film information";
    return "Television information";
}

// Only A to Z are changed, so the result does not depend on the locale and other bytes stay as
// they are.
std::string Lower(std::string Text)
{
    for (char& c : Text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return Text;
}

// Optional leading white space, an optional plus sign and decimal digits.
bool ParseUnsigned(const std::string& Value, uint64_t& Result)
{
    size_t i = 0;
    while (i < Value.size() && std::isspace((unsigned char)Value[i]))
        i++;
    if (i < Value.size() && Value[i] == '+')
        i++;
    // Catches the empty string, blanks only and a lone "+", which would otherwise pass as 0. "
    // +42" gives 42, while "-1" and "42 " fail in the digit loop.
    if (i == Value.size())
        return false;
    Result = 0;
    for (; i < Value.size(); i++)
    {
        char c = Value[i];
        if (c < '0' || c > '9')
            return false;
        // The builtins return true when the result does not fit 64 bits, so 18446744073709551616
        // is refused instead of wrapping to 0.
        if (__builtin_mul_overflow(Result, 10, &Result) || __builtin_add_overflow(Result, (uint64_t)(c - '0'), &Result))
            return false;
    }
    return true;
}

bool ParseFloat(const std::string& Value, float& Result)
{
    // strtof stops at a NUL byte, so text after an embedded one would go unnoticed by the end
    // check below.
    if (Value.empty() || Value.find('\0') != std::string::npos)
        return false;
    // strtof sets errno on a range error but does not clear it on success, so an old ERANGE would
    // refuse a good value.
    errno = 0;
    char* End = nullptr;
    Result = std::strtof(Value.c_str(), &End);
    // Refuses input without a number as well as trailing characters, such as "24fps".
    if (End == Value.c_str() || *End)
        return false;
    return errno != ERANGE;
}

// Writes the low Size bytes of Value and drops higher ones silently, so callers check the range
// first. 0x0102 in 2 bytes becomes 01 02 in big endian and 02 01 in little endian. Read is the
// inverse.
void Store(buffer& Bytes, uint64_t Value, uint32_t Size, bool BigEndian)
{
    Bytes.Create(Size);
    for (uint32_t i = 0; i < Size; i++)
        Bytes.Data()[BigEndian ? Size - 1 - i : i] = (uint8_t)(Value >> (8 * i));
}

uint64_t Read(const uint8_t* p, uint32_t Size, bool BigEndian)
{
    uint64_t Value = 0;
    // The cast to 64 bits comes before the shift, since a byte promoted to int could not be
    // shifted by 32 or more. Size may be at most 8.
    for (uint32_t i = 0; i < Size; i++)
        Value |= (uint64_t)p[BigEndian ? Size - 1 - i : i] << (8 * i);
    return Value;
}

} // namespace

// Turns the requested edits into ready-to-write bytes in EditMap. Accepted entries are erased from
// Map; what remains for the caller is the refused entries, with the value replaced by the reason,
// and the unknown names, with an empty value.
void dpx::Edit_Parse(edit_map& Map)
{
    // Numbers are encoded in the byte order known at this point. Edit_Apply compares it with the
    // order of each file and swaps if they differ.
    EditBigEndian = BigEndian;
    for (auto Entry = Map.begin(); Entry != Map.end();)
    {
        std::string Key = Lower(Entry->first);
        const dpx_header_field* Field = nullptr;
        for (const dpx_header_field& Candidate : DPX_HeaderFields)
            if (Lower(Candidate.Name) == Key)
            {
                Field = &Candidate;
                break;
            }
        if (!Field)
        {
            // An empty value tells an unknown field name from a refused value, whose reason is not
            // empty.
            Entry->second.clear();
            ++Entry;
            continue;
        }

        const std::string& Value = Entry->second;
        buffer Bytes;
        std::string Refusal;
        // An empty value unsets a non-text field by filling it with ones, which
        // MetadataValues_More shows as empty: the maximum for integers and time codes, a NaN for
        // floats. The pattern is the same in both byte orders.
        if (Value.empty() && Field->Kind != Text)
        {
            Bytes.Create(Field->Size);
            std::memset(Bytes.Data(), 0xFF, Field->Size);
        }
        else
            switch (Field->Kind)
            {
            case metadata_type::UnsignedInteger:
            {
                uint64_t Number;
                // Number is set only if the parse succeeds, so the parse must be tested first. The
                // shift finds values too large for the field: 65536 in 2 bytes leaves 1 and is
                // refused. The size test avoids a shift by 64 bits, which is undefined.
                if (!ParseUnsigned(Value, Number) || (Field->Size < 8 && Number >> (8 * Field->Size)))
                    Refusal = "invalid unsigned integer value";
                else
                    Store(Bytes, Number, Field->Size, EditBigEndian);
                break;
            }
            case metadata_type::Float:
            {
                float Number;
                if (!ParseFloat(Value, Number))
                    Refusal = "invalid float value";
                else
                {
                    uint32_t Bits;
                    // The float is stored through its bit pattern, so that Store handles the byte
                    // order as it does for integers.
                    std::memcpy(&Bits, &Number, 4);
                    Store(Bytes, Bits, Field->Size, EditBigEndian);
                }
                break;
            }
            case metadata_type::TimeCode:
            {
                // HH:MM:SS:FF is packed with one digit per 4 bits, the first digit highest:
                // "01:02:03:04" becomes 0x01020304.
                uint64_t Number = 0;
                bool Ok = Value.size() == 11;
                for (size_t i = 0; Ok && i < 11; i++)
                {
                    if (i == 2 || i == 5 || i == 8)
                        Ok = Value[i] == ':';
                    else if (Value[i] >= '0' && Value[i] <= '9')
                        Number = (Number << 4) | (uint64_t)(Value[i] - '0');
                    else
                        Ok = false;
                }
                // Anything else may still be the whole 32-bit word as a decimal number: 16909060
                // gives the same bytes as "01:02:03:04". ParseUnsigned restarts from 0, so digits
                // gathered above do not leak into the result.
                if (!Ok)
                    Ok = ParseUnsigned(Value, Number) && Number <= 0xFFFFFFFF;
                if (!Ok)
                    Refusal = "invalid time code value";
                else
                    Store(Bytes, Number, Field->Size, EditBigEndian);
                break;
            }
            case metadata_type::Text:
                // MetadataValues_More ends a text at the first 0xFF, so a value holding that byte
                // could not be read back whole.
                if (Value.find('\xFF') != std::string::npos)
                    Refusal = "invalid text value (byte 0xFF)";
                else if (Value.size() > Field->Size)
                    Refusal = "value is too long, max is " + std::to_string(Field->Size);
                else
                {
                    // The rest of the field is zeroed so that nothing of a longer old text
                    // survives. A value that fills the field has no terminating zero, and an empty
                    // value clears the field.
                    Bytes.Create(Field->Size);
                    std::memset(Bytes.Data(), 0, Field->Size);
                    if (!Value.empty())
                        std::memcpy(Bytes.Data(), Value.data(), Value.size());
                }
                break;
            }

        if (!Refusal.empty())
        {
            // This overwrites the string that Value refers to, so Value must not be used after
            // this point.
            Entry->second = Refusal;
            ++Entry;
            continue;
        }
        // Keyed by offset, so a later edit of the same field replaces the earlier one.
        EditMap[Field->Offset] = std::move(Bytes);
        // The swapped copy was built from the previous edits; Edit_Apply builds it again when
        // needed.
        EditMap_Swapped.clear();
        // erase returns the next entry, which is why the loop header does not advance the
        // iterator.
        Entry = Map.erase(Entry);
    }
}

// With a mapped file, the readable part may be shorter than the buffer, so the smaller of the two
// sizes counts.
uint64_t dpx::AvailableBytes() const
{
    uint64_t Available = Buffer.Size();
    if (FileMap)
        Available = std::min(Available, FileMap_AvailableSize());
    return Available;
}

// The magic also gives the byte order: "SDPX" is big endian, "XPDS" little endian. With 0
// returned, no edit passes the header check and every metadata field counts as absent.
uint64_t dpx::HeaderBytesAvailable(bool& FileBigEndian) const
{
    uint64_t Available = AvailableBytes();
    FileBigEndian = false;
    // The magic and the offset at byte 4 take 8 bytes.
    if (Available < 8)
        return 0;
    if (!std::memcmp(Buffer.Data(), "SDPX", 4))
        FileBigEndian = true;
    else if (std::memcmp(Buffer.Data(), "XPDS", 4))
        return 0;
    // The data offset of the first image element (bytes 808 to 811) goes first. If it is zero or
    // cut off, the general offset at byte 4 is used.
    uint64_t Limit = Available >= 812 ? Read(Buffer[808], 4, FileBigEndian) : 0;
    if (!Limit)
        Limit = Read(Buffer[4], 4, FileBigEndian);
    return std::min(Available, Limit);
}

// Applies the parsed edits to the current file in three steps: choose the byte order, check every
// field, then write. EditMap is left unchanged, so it can serve for further files.
void dpx::Edit_Apply()
{
    if (EditMap.empty())
        return;
    if (FileMap && !FileMap_IsWritable())
    {
        Undecodable(dpx_issue::undecodable::EditWrite);
        return;
    }
    bool FileBigEndian;
    uint64_t HeaderLength = HeaderBytesAvailable(FileBigEndian);
    const std::map<uint32_t, buffer>* Edits = &EditMap;
    if (FileBigEndian != EditBigEndian)
    {
        // Built once and kept for later files of the same byte order, until Edit_Parse clears it.
        if (EditMap_Swapped.empty())
        {
            for (const auto& Entry : EditMap)
            {
                buffer Bytes(Entry.second);
                const dpx_header_field* Field = nullptr;
                for (const dpx_header_field& Candidate : DPX_HeaderFields)
                    if (Candidate.Offset == Entry.first)
                        Field = &Candidate;
                // Text has no byte order and is copied as is. A 4-byte 24 turns from 00 00 00 18
                // into 18 00 00 00.
                if (Field && Field->Kind != Text)
                    std::reverse(Bytes.Data(), Bytes.Data() + Bytes.Size());
                EditMap_Swapped[Entry.first] = std::move(Bytes);
            }
        }
        Edits = &EditMap_Swapped;
    }

    // Nothing is written unless every field lies within the header.
    uint64_t Available = AvailableBytes();
    // The check is a loop of its own because an error found while writing would leave the header
    // half edited.
    for (const auto& Entry : *Edits)
    {
        uint64_t End = (uint64_t)Entry.first + Entry.second.Size();
        if (End > Buffer.Size() || End > Available)
        {
            Undecodable(dpx_issue::undecodable::BufferOverflow);
            return;
        }
        // Beyond this limit lie image data, which an edit must not touch. HeaderLength is 0
        // without a valid magic, so such a file ends here too.
        if (End > HeaderLength)
        {
            Undecodable(dpx_issue::undecodable::EditBeyondHeader);
            return;
        }
    }

    // Begin starts at the maximum and End at 0, so Begin >= End after the loop means that no byte
    // changed.
    uint64_t Begin = (uint64_t)-1, End = 0;
    uint8_t* Data = const_cast<uint8_t*>(Buffer.Data());
    for (const auto& Entry : *Edits)
    {
        // Fields that already hold the wanted bytes do not widen the range, and a file that needs
        // no change is not written at all.
        if (!std::memcmp(Data + Entry.first, Entry.second.Data(), Entry.second.Size()))
            continue;
        std::memcpy(Data + Entry.first, Entry.second.Data(), Entry.second.Size());
        // One range spans all changed fields, including the unchanged bytes between them: changes
        // at 20 and 1940, 4 bytes each, give 20 to 1944.
        Begin = std::min<uint64_t>(Begin, Entry.first);
        End = std::max<uint64_t>(End, Entry.first + Entry.second.Size());
    }
    // Without a file map the edit stays in the buffer only.
    if (Begin >= End || !FileMap)
        return;
    // The edit record, if there is one, does the write itself in place of the plain write-back.
    // Both return non-zero on failure.
    if (EditRecord ? EditRecord->Write(*FileMap, Begin, End, FileName, OrderNumber) : FileMap_WriteBack(Begin, End))
        Undecodable(dpx_issue::undecodable::EditWrite);
}

std::string dpx::HelpEdit_Text() const
{
    std::string Text = "DPX:\n";
    for (const dpx_header_field& Field : DPX_HeaderFields)
    {
        Text += "  ";
        Text += Field.Name;
        if (Field.Description)
        {
            Text += " (";
            Text += Field.Description;
            Text += ')';
        }
        Text += '\n';
    }
    return Text;
}

// Describes the columns whose values MetadataValues_More gives for each file. Both walk the same
// table, so entry i here belongs to value i there.
void dpx::MetadataFields_More(std::vector<metadata_field>& Fields) const
{
    for (const dpx_header_field& Field : DPX_HeaderFields)
    {
        // Bit 1 is set for all fields of this table, bit 2 is added for those in
        // StructuralOffsets.
        uint8_t Flags = 1;
        for (uint32_t Offset : StructuralOffsets)
            if (Offset == Field.Offset)
                Flags |= 2;
        Fields.push_back({SectionOf(Field.Offset), Field.Name, Field.Description, Field.Kind, Flags, (uint16_t)Field.Size});
    }
}

// Adds exactly one value per table row, and one mark if Marks is given. A true mark means that the
// field is not in the header; an empty value with a false mark means that it is there but unset or
// empty.
void dpx::MetadataValues_More(std::vector<std::string>& Values, std::vector<bool>* Marks) const
{
    bool FileBigEndian;
    uint64_t Available = HeaderBytesAvailable(FileBigEndian);
    Values.reserve(Values.size() + 77);
    for (const dpx_header_field& Field : DPX_HeaderFields)
    {
        // A field must fit whole: with 1666 bytes available, the one at 1664 is present and the
        // one at 1666 is not.
        bool Present = (uint64_t)Field.Offset + Field.Size <= Available;
        if (Marks)
            Marks->push_back(!Present);
        std::string Value;
        if (Present)
        {
            const uint8_t* p = Buffer[Field.Offset];
            switch (Field.Kind)
            {
            case metadata_type::Text:
            {
                // Text ends at the first 0x00 or 0xFF, or at the field size as a terminator is not
                // required. A field filled with 0xFF therefore reads as empty.
                uint32_t Size = 0;
                while (Size < Field.Size && p[Size] != 0x00 && p[Size] != 0xFF)
                    Size++;
                Value.assign((const char*)p, Size);
                break;
            }
            case metadata_type::UnsignedInteger:
            {
                uint64_t Number = Read(p, Field.Size, FileBigEndian);
                // All ones means unset, such as 255 in 1 byte or 65535 in 2. The 8-byte case is
                // separate because a shift by 64 is undefined.
                uint64_t AllOnes = Field.Size >= 8 ? (uint64_t)-1 : (1ULL << (8 * Field.Size)) - 1;
                if (Number != AllOnes)
                    Value = std::to_string(Number);
                break;
            }
            case metadata_type::Float:
            {
                if (Field.Size != 4)
                    break;
                uint32_t Bits = (uint32_t)Read(p, 4, FileBigEndian);
                float Number;
                std::memcpy(&Number, &Bits, 4);
                // Infinities and NaNs are left empty, among them the all-ones pattern of an unset
                // field.
                if (!std::isfinite(Number))
                    break;
                char Text[64];
                // Takes the fewest digits, from 6 up, that read back as the same float. 24 prints
                // as "24", while 16777216 needs 8 digits because 6 and 7 round it. Nine digits are
                // enough for any float, so the loop ends there without a test.
                for (int Precision = 6; Precision <= 9; Precision++)
                {
                    std::snprintf(Text, sizeof(Text), "%.*g", Precision, (double)Number);
                    if (Precision == 9 || std::strtof(Text, nullptr) == Number)
                        break;
                }
                Value = Text;
                break;
            }
            case metadata_type::TimeCode:
            {
                if (Field.Size != 4)
                    break;
                uint32_t Number = (uint32_t)Read(p, 4, FileBigEndian);
                if (Number == 0xFFFFFFFF)
                    break;
                char Text[16];
                // Hexadecimal output undoes the packing of one digit per 4 bits: 0x01020304 gives
                // "01:02:03:04", the form that Edit_Parse accepts.
                std::snprintf(Text, sizeof(Text), "%02X:%02X:%02X:%02X", Number >> 24, (Number >> 16) & 0xFF,
                              (Number >> 8) & 0xFF, Number & 0xFF);
                Value = Text;
                break;
            }
            }
        }
        // Also done for absent fields, since a skipped one would shift all later values against
        // their descriptions.
        Values.push_back(Value);
    }
}
