// Follows the header values of one input over its frames: for every field
// (the readers' "Format", "Width", "Height", "Bit depth" and their own header
// fields) the value of the first and of the last frame, and whether the
// values stay constant, only increase or vary. Frames may arrive in any
// order from several sequence workers: runs of consecutive frames are kept as
// ranges and merged as soon as they touch.
#pragma once

#include "formats/input_base_uncompressed.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class metadata
{
public:
    // How the values of a field go along the frames.
    enum kind : uint8_t
    {
        constant = 0,
        increasing = 1,
        varying = 2,
    };

    struct field
    {
        const char* Section;
        const char* Name;
        const char* Unit; // may be null
        metadata_type::kind Kind;
        uint8_t Flags;    // bit 0: present in every frame seen so far
        uint16_t Size;
        std::string FirstValue;
        std::string LastValue;
        kind Order = constant;
    };

    // Frames [first, End) in a row, the first frame being the map key.
    struct range
    {
        uint64_t End = 0;
        std::vector<std::string> FirstValues;
        std::vector<std::string> LastValues;
        std::vector<kind> Orders;
    };

    // Starts over with the readers' field list.
    void Init(const std::vector<metadata_field>& field_list);
    // Adds frame `n` (a frame already added is ignored). `values` has one text
    // per field (missing ones empty, extra ones dropped); `absent`, when
    // given, flags the fields the frame does not have.
    void AddFrame(uint64_t n, std::vector<std::string> values, const std::vector<bool>* absent = nullptr);
    // Merges all ranges (gaps between them ignored) and publishes first value,
    // last value and order per field.
    void Finish();

    // The order of one field after the step from `previous` to `value`.
    static void CompareValues(kind& order, metadata_type::kind value_kind, const std::string& previous, const std::string& value);
    // -1, 0 or 1: numbers by value (kinds 1 and 2), other texts in natural order.
    static int TypedCompare(metadata_type::kind value_kind, const std::string& a, const std::string& b);

    // Read after Finish, once no frame is added any more.
    std::vector<field> Fields;
    std::map<uint64_t, range> Ranges;
    uint64_t FrameCount = 0;
    bool SingleRange = true; // false after Finish when the frames were not one run from frame 0

private:
    void MergeRanges(range& a, const range& b);

    std::mutex Mutex;
};

// True when the two texts are equal once every run of digits is left out of
// each ("frame_0009.dpx" and "frame_10.dpx").
bool SameShape(const std::string& a, const std::string& b);
