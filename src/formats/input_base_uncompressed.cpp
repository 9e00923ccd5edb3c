/*
 * Takes a raw file from parse to reversibility writer. Each parse first clears what the previous
 * one found, the format reader then fills in flavour and sizes, and its hand-off call ends in one
 * common step that keeps the record and, when a writer is set, passes it on under the file's
 * OrderNumber. With neither a writer nor KeepHandOff, the hand-offs return at once. Slice grid and
 * metadata values are worked out from the same flavour, size and depth fields. Edits go through
 * hooks of the format reader, which are asked to accept all keys before one is applied.
 */
#include "formats/input_base_uncompressed.h"

#include "reversibility/reversibility_file_info.h"
#include "reversibility/reversibility_writer.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

int uncompressed::Version() const
{
    if (!Writer)
        return 0;
    // Loaded on each call and not cached, because mode 1 may turn into 2.
    return Writer->Mode.load();
}

input_base_uncompressed::input_base_uncompressed(errors* Errors_, int32_t ParserKind_, bool IsSequenceFormat_)
    : input_base(Errors_, ParserKind_), uncompressed(IsSequenceFormat_)
{
}

void input_base_uncompressed::ParseBuffer_Init()
{
    // All ones stands for no flavour; MetadataValues tests the low byte for 0xFF.
    Flavor = (uint64_t)-1;
    Width = 0;
    Height = 0;
    Orientation = 0;
    Depth = 0;
    // Clears Done as well, so a parse that stops before its hand-off does not show the previous
    // file's record.
    LastHandOff_ = handed_off();
}

void input_base_uncompressed_video::ParseBuffer_Init()
{
    // The override replaces the base version, so without this explicit call flavour, sizes and the
    // last hand-off would survive from the previous file.
    input_base_uncompressed::ParseBuffer_Init();
    PayloadOffset_ = 0;
    PayloadEnd_ = 0;
}

// Puts this reader in the detected and supported state without a parse. OrderNumber is not taken
// over, being each file's own place; format-specific state is left to CopyState.
void input_base_uncompressed::InitFrom(const input_base_uncompressed& First)
{
    Writer = First.Writer;
    EditRecord = First.EditRecord;
    KeepHandOff = First.KeepHandOff;
    SetDetected();
    SetSupported();
    CopyState(First);
}

// Picks a grid from width class and depth, then shrinks it to fit the frame. With Mode false,
// 1920x1080 at 10 bits is class 2 with g 7, giving 8 rows by 16 columns; at 16 bits g is 8, giving
// 16 by 16.
input_base_uncompressed::slice_grid input_base_uncompressed::SliceGrid(bool Mode) const
{
    if (ActionFlags[Action_EncoderVulkan])
        return {0, 0};
    int Class = Width >= 2880 ? 3 : Width >= 1440 ? 2 : Width >= 960 ? 1 : 0;
    bool HighDepth = Depth > 10;
    uint64_t e, f;
    if (Mode)
    {
        // Width 1920 at 16 bits gives 8 rows by 12 columns here.
        uint64_t g = Class == 3 ? 16 : Class == 2 ? 8 : 4;
        f = g;
        e = HighDepth ? g * 3 / 2 : g;
    }
    else
    {
        static const uint64_t Base[4] = {4, 5, 7, 9};
        uint64_t g = Base[Class] + (HighDepth ? 1 : 0);
        f = 1ULL << (g / 2);
        e = 1ULL << ((g + 1) / 2);
    }
    e = std::min<uint64_t>(e, Width / 2);
    f = std::min<uint64_t>(f, Height / 2);
    // Keeps rows from exceeding columns on narrow frames: 6 wide by 1000 high has e cut to 3, so f
    // drops from 4 to 3.
    f = std::min(f, e);
    if (!f)
        return {1, 1};
    // Low frames lose rows, so columns are capped again: 1920x4 at 8 bits has f 2, and e goes from
    // 16 to 4.
    return {f, std::min(e, Mode ? 2 * f - 1 : 2 * f)};
}

bool input_base_uncompressed::Edit(const edit_map& Map)
{
    if (Edit_Accept(Map))
        return true;
    Edit_Apply();
    return false;
}

bool input_base_uncompressed::Edit_Accept(const edit_map& Map)
{
    edit_map Refused(Map);
    // Works on a copy and has to erase the keys it accepts. What remains counts as refused, its
    // value being the reason to print, or empty for an unknown key.
    Edit_Parse(Refused);
    bool HasUnknown = false;
    for (const auto& Entry : Refused)
    {
        std::cerr << "Edit \"" << Entry.first << "\" ";
        if (Entry.second.empty())
        {
            std::cerr << "unknown.";
            HasUnknown = true;
        }
        else
            std::cerr << Entry.second << '.';
        std::cerr << '\n';
    }
    if (HasUnknown)
        std::cerr << "See --help-edit for the list of keys.\n";
    return !Refused.empty();
}

int input_base_uncompressed::HelpEdit() const
{
    std::string Text = HelpEdit_Text();
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    return 0;
}

void input_base_uncompressed::MetadataFields(std::vector<metadata_field>& Fields) const
{
    Fields.clear();
    Fields.push_back({"Format", "Format", nullptr, metadata_type::Text, 0, 0});
    Fields.push_back({"Format", "Width", "pixels", metadata_type::UnsignedInteger, 0, 0});
    Fields.push_back({"Format", "Height", "pixels", metadata_type::UnsignedInteger, 0, 0});
    Fields.push_back({"Format", "Bit depth", nullptr, metadata_type::UnsignedInteger, 0, 0});
    MetadataFields_More(Fields);
}

// Values pair with MetadataFields by position, so both must add their entries in the same order. A
// zero size or depth becomes an empty text.
void input_base_uncompressed::MetadataValues(std::vector<std::string>& Values, std::vector<bool>* Marks) const
{
    Values.clear();
    Values.push_back((Flavor & 0xFF) == 0xFF ? std::string() : Flavor_String());
    auto Number = [](uint64_t Value) { return Value ? std::to_string(Value) : std::string(); };
    Values.push_back(Number(Width));
    Values.push_back(Number(Height));
    Values.push_back(Number(Depth));
    if (Marks)
        Marks->assign(Values.size(), false);
    MetadataValues_More(Values, Marks);
    // The hook may add values without marking them; this keeps Marks from ending shorter than
    // Values.
    if (Marks && Marks->size() < Values.size())
        Marks->resize(Values.size(), false);
}

void input_base_uncompressed::HandOff_Payload(bool Supported, uint64_t Offset, uint64_t End, const buffer_view& In,
                                              uint64_t RecordFileSize)
{
    if (!HandOffWanted())
        return;
    if (!Supported)
    {
        HandOff(buffer_view(), buffer_view(), buffer_view());
        return;
    }
    const uint64_t Size = Buffer.Size();
    // Clamped because the buffer may end before the payload starts. With 100 bytes and a payload
    // from 20 to 90, Before is the first 20 bytes and After the last 10.
    buffer_view Before(Buffer.Data(), std::min(Offset, Size));
    buffer_view After;
    if (End < Size)
        After = buffer_view(Buffer[End], Size - End);
    HandOff(Before, After, In, RecordFileSize);
}

void input_base_uncompressed::HandOff(const buffer_view& Before, const buffer_view& After, const buffer_view& In,
                                      uint64_t RecordFileSize)
{
    if (!HandOffWanted())
        return;
    handed_off Record;
    Record.Before = Before;
    Record.After = After;
    Record.In = In;
    Record.FileSize = RecordFileSize;
    HandOff_Record(Record);
}

void input_base_uncompressed::HandOff_Container(const buffer_view& In)
{
    if (!HandOffWanted())
        return;
    handed_off Record;
    Record.In = In;
    Record.FileSize = FileSize;
    Record.ContainerSegment = true;
    HandOff_Record(Record);
}

void input_base_uncompressed::HandOff_WholeFile()
{
    if (!HandOffWanted())
        return;
    handed_off Record;
    // In mode 2 the content travels as in-data; in the other modes the record has the size and no
    // bytes.
    Record.WholeFile = true;
    // An empty file keeps its size in every version, so that it is restored.
    if (Version() == 2)
    {
        Record.In = Buffer;
        if (!Buffer.Size())
            Record.FileSize = FileSize;
    }
    else
        Record.FileSize = FileSize;
    if (ActionFlags[Action_Hash])
        MD5_Compute();
    HandOff_Record(Record);
}

void input_base_uncompressed::HandOff_Record(handed_off& Record)
{
    Record.Done = true;
    Record.Supported = IsSupported();
    if (Record.Supported && ActionFlags[Action_Hash])
        MD5_Compute();
    // Stored ahead of the writer test, so that KeepHandOff works alone. The views point into the
    // input and are usable only while it lasts.
    LastHandOff_ = Record;
    if (!Writer)
        return;

    // Pictures of a sequence are coded against the track's first file; audio,
    // container files and files kept whole stand alone.
    reversibility_file_info Info;
    Info.NoMask = Record.WholeFile || Record.ContainerSegment || !IsSequenceFormat;
    Info.Attachment = Record.WholeFile;
    Info.ContainerSegment = Record.ContainerSegment;
    // These are bare pointers, so the input must stay valid until AddFile returns.
    Info.BeforeData = Record.Before.Data();
    Info.BeforeData_Size = Record.Before.Size();
    Info.AfterData = Record.After.Data();
    Info.AfterData_Size = Record.After.Size();
    Info.InData = Record.In.Data();
    Info.InData_Size = Record.In.Size();
    Info.FileSize = Record.FileSize;
    // An unsupported file still takes its turn, without name and MD5.
    if (Record.Supported)
    {
        if (MD5_Computed)
            Info.MD5 = MD5;
        Info.FileName = FileName;
    }
    Writer->AddFile(Info, OrderNumber);
}

namespace
{
const char* const ColorWords[] = {"RGB", "RGBA", "Y"};
const char* const SignWords[] = {"U", "S", "F"};
const char* const RateWords[] = {"44", "48", "96"};
} // namespace

// Sign and ColorSpace index the word tables unchecked, so NoColor must not get here. 16, 0, true,
// RGB gives "Raw/RGB/16bit/U/BE".
std::string Raw_Flavor_String(uint8_t BitDepth, uint8_t Sign, bool BigEndian, uint8_t ColorSpace)
{
    std::string Name = "Raw/";
    Name += ColorWords[ColorSpace];
    Name += '/';
    Name += std::to_string(BitDepth);
    Name += "bit/";
    Name += SignWords[Sign];
    if (BitDepth > 7)
        Name += BigEndian ? "/BE" : "/LE";
    return Name;
}

// SampleRateCode must be 0 to 2: the 255 of SampleRateToCode has to be filtered out before. 24, 1,
// false, 2, 1 gives "PCM/48kHz/24bit/2ch/S/LE".
std::string PCM_Flavor_String(uint8_t BitDepth, uint8_t Sign, bool BigEndian, uint8_t Channels, uint8_t SampleRateCode)
{
    std::string Name = "PCM/";
    Name += RateWords[SampleRateCode];
    Name += "kHz/";
    Name += std::to_string(BitDepth);
    Name += "bit/";
    Name += std::to_string(Channels);
    Name += "ch/";
    Name += SignWords[Sign];
    if (BitDepth > 7)
        Name += BigEndian ? "/BE" : "/LE";
    return Name;
}

uint8_t SampleRateToCode(uint32_t SampleRate)
{
    switch (SampleRate)
    {
    case 44100: return 0;
    case 48000: return 1;
    case 96000: return 2;
    default: return 255;
    }
}

uint8_t ColorspaceToChannelCount(uint8_t ColorSpace)
{
    switch (ColorSpace)
    {
    case raw_color::RGB: return 3;
    case raw_color::RGBA: return 4;
    case raw_color::Y: return 1;
    // Also the answer for NoColor: 255, not 0.
    default: return (uint8_t)-1;
    }
}
