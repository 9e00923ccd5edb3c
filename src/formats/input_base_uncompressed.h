// Common base of the raw-format readers: what was found in the file (flavour,
// frame size, orientation, bit depth), the reversibility writer that receives
// the file's residue and the file's place in its sequence, plus the services
// the run needs from any raw reader without knowing its format: sequence
// readers, the default FFV1 slice count, the --edit frame, the generic
// metadata fields, the flavour names and the hand-off to the writer.
#pragma once

#include "formats/input_base.h"

#include <map>
#include <string>
#include <vector>

class edit_record;
class reversibility_writer;

// How the values of a metadata field are written and compared.
namespace metadata_type
{
enum kind : uint8_t
{
    Text,
    UnsignedInteger,
    Float,
    TimeCode,
};
} // namespace metadata_type

// One listable header field of the information report.
struct metadata_field
{
    const char* Section;
    const char* Name;
    const char* Unit; // may be null
    metadata_type::kind Kind;
    uint8_t Flags;
    uint16_t Size;
};

class uncompressed
{
public:
    explicit uncompressed(bool IsSequenceFormat_) : IsSequenceFormat(IsSequenceFormat_) {}
    virtual ~uncompressed() = default;

    // Name of the current flavour.
    virtual std::string Flavor_String() const = 0;
    // Mode of the writer: 0 version 1 only, 1 version 1 that may switch to
    // version 2, 2 version 2; 0 without a writer.
    int Version() const;

    uint64_t Flavor = (uint64_t)-1;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint16_t Orientation = 0;
    uint8_t Depth = 0;
    const bool IsSequenceFormat;
    reversibility_writer* Writer = nullptr;
    uint64_t OrderNumber = 0;
    // Where an --edit writes its changes and notes the files it changed;
    // without one, the edit writes through the file map alone.
    edit_record* EditRecord = nullptr;
};

class input_base_uncompressed : public input_base, public uncompressed
{
public:
    input_base_uncompressed(errors* Errors, int32_t ParserKind, bool IsSequenceFormat);

    virtual uint64_t HeaderSize() const { return 0; }

    void InitFrom(const input_base_uncompressed& First);
    // The FFV1 slices of a frame of this file: Rows lines of Columns slices,
    // with Rows <= Columns < 2 * Rows (Mode: the older encoders' rule) or
    // <= 2 * Rows, each slice at least 2 samples wide and high; a frame too
    // small for that is 1 slice, and none is chosen (0 by 0) for the Vulkan
    // encoder. A grid of no more lines and no more columns fits the frame
    // too, as long as the rule between its lines and columns holds.
    struct slice_grid
    {
        uint64_t Rows;
        uint64_t Columns;
    };
    slice_grid SliceGrid(bool Mode) const;
    uint64_t SliceCount(bool Mode) const
    {
        const slice_grid Grid = SliceGrid(Mode);
        return Grid.Rows * Grid.Columns;
    }

    bool IsEditable() const { return !HelpEdit_Text().empty(); }
    // Returns true when at least one key was refused (nothing is applied then).
    bool Edit(const edit_map& Map);
    // Edit in its two steps, for a caller that checks the files between
    // them: Edit_Accept prints every refused key and returns true when there
    // is one; Edit_ApplyAccepted writes the accepted values into the file
    // just parsed.
    bool Edit_Accept(const edit_map& Map);
    void Edit_ApplyAccepted() { Edit_Apply(); }
    int HelpEdit() const;

    void MetadataFields(std::vector<metadata_field>& Fields) const;
    void MetadataValues(std::vector<std::string>& Values, std::vector<bool>* Marks) const;

    // Hand-off of a file kept whole (unknown formats, hash lists).
    void HandOff_WholeFile();

    // The bytes the last hand-off gave the writer, in the order before,
    // after, in; kept for the callers that check what a reader handed on.
    struct handed_off
    {
        bool Done = false;
        bool WholeFile = false;
        bool Supported = false;
        buffer_view Before;
        buffer_view After;
        buffer_view In;
        uint64_t FileSize = (uint64_t)-1;
        bool ContainerSegment = false; // a container file (AVI), coded inside the segment element
    };
    const handed_off& LastHandOff() const { return LastHandOff_; }
    // Keep the last hand-off (LastHandOff) also without a writer: the reader
    // then splits files exactly as it does for a writer.
    bool KeepHandOff = false;
    bool HandOffWanted() const { return Writer || KeepHandOff; }

protected:
    void ParseBuffer_Init() override;

    virtual void CopyState(const input_base_uncompressed& /*First*/) {}
    virtual void Edit_Parse(edit_map& /*Map*/) {}
    virtual void Edit_Apply() {}
    virtual std::string HelpEdit_Text() const { return std::string(); }
    virtual void MetadataFields_More(std::vector<metadata_field>& /*Fields*/) const {}
    virtual void MetadataValues_More(std::vector<std::string>& /*Values*/, std::vector<bool>* /*Marks*/) const {}

    // Gives a file's record to the writer: before and after the payload and
    // the in-data (empty views for an unsupported file), and the file's size
    // for the formats whose record carries it (all ones: not carried).
    void HandOff(const buffer_view& Before, const buffer_view& After, const buffer_view& In,
                 uint64_t RecordFileSize = (uint64_t)-1);
    // The hand-off that ends a picture reader's parse, when one is wanted:
    // for a supported file the bytes before its payload [Offset, End) and
    // after it (as far as the buffer holds them), In and the record's file
    // size; for another file empty views.
    void HandOff_Payload(bool Supported, uint64_t Offset, uint64_t End, const buffer_view& In,
                         uint64_t RecordFileSize = (uint64_t)-1);
    // Gives a container file's record to the writer: the file without its
    // payloads as in-data, with the file size and the container-segment flag.
    void HandOff_Container(const buffer_view& In);

private:
    void HandOff_Record(handed_off& Record);
    handed_off LastHandOff_;
};

class input_base_uncompressed_video : public input_base_uncompressed
{
public:
    using input_base_uncompressed::input_base_uncompressed;

    // Where the last supported picture's payload lies in the input (0, 0
    // when none was found).
    uint64_t PayloadOffset() const { return PayloadOffset_; }
    uint64_t PayloadEnd() const { return PayloadEnd_; }

protected:
    void ParseBuffer_Init() override;

    uint64_t PayloadOffset_ = 0;
    uint64_t PayloadEnd_ = 0;
};

class input_base_uncompressed_audio : public input_base_uncompressed
{
public:
    input_base_uncompressed_audio(errors* Errors, int32_t ParserKind, bool IsSequenceFormat)
        : input_base_uncompressed(Errors, ParserKind, IsSequenceFormat)
    {
    }

    virtual uint8_t BitDepth() const = 0;
    // 0 unsigned, 1 signed, 2 floating point.
    virtual uint8_t Sign() const = 0;
    // false little endian, true big endian.
    virtual bool Endianness() const = 0;

    uint64_t AudioDataSize = (uint64_t)-1;
};

// Colour of a picture flavour, as the readers' flavour rows and the
// builders below take it.
namespace raw_color
{
enum code : uint8_t
{
    RGB,
    RGBA,
    Y,
    NoColor = 0xFF,
};
} // namespace raw_color

// Flavour-name builders. Colour as raw_color; sign 0 U, 1 S, 2 F; rate code
// 0 44 kHz, 1 48 kHz, 2 96 kHz.
std::string Raw_Flavor_String(uint8_t BitDepth, uint8_t Sign, bool BigEndian, uint8_t ColorSpace);
std::string PCM_Flavor_String(uint8_t BitDepth, uint8_t Sign, bool BigEndian, uint8_t Channels, uint8_t SampleRateCode);
uint8_t SampleRateToCode(uint32_t SampleRate);
uint8_t ColorspaceToChannelCount(uint8_t ColorSpace);
