// The per-file record a reader hands to the reversibility writer: everything
// the codecs do not carry for one source file. The writer only borrows the
// pointed-to bytes for the time of its AddFile call.
#pragma once

#include <cstdint>
#include <string>

struct reversibility_file_info
{
    // Store without masks: no mask bases, no differences, and the first record
    // of a track keeps its elements directly in the track element. Audio, AVI
    // and attachments.
    bool NoMask = false;

    const uint8_t* BeforeData = nullptr; // bytes of the source file before its payload
    uint64_t BeforeData_Size = 0;
    const uint8_t* AfterData = nullptr; // bytes after the payload
    uint64_t AfterData_Size = 0;
    const uint8_t* InData = nullptr; // bytes from inside the payload region
    uint64_t InData_Size = 0;

    const uint8_t* MD5 = nullptr; // 16 bytes, when hashing was asked

    // An attachment: InkWashedAttachedFile instead of InkWashedTrack, and no
    // waiting for its turn.
    bool Attachment = false;
    // The file's elements go inside InkWashedSegment (the container file an
    // AVI input is); always set together with NoMask.
    bool ContainerSegment = false;

    std::string FileName; // stored name, a relative path with '/' separators

    static constexpr uint64_t UnknownSize = ~uint64_t(0);
    uint64_t FileSize = UnknownSize; // not written when unknown
};
