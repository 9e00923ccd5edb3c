// Base of the readers of container files whose payloads are restored into
// one output file (AVI). In a header-only walk of the stored in-data (the
// file without its payloads) such a reader records where every payload
// belongs; the frame writers of the file's tracks then write the decoded
// payloads and the stored bytes between them into the output file.
#pragma once

#include "core/buffer.h"
#include "core/output_file.h"
#include "formats/input_base_uncompressed.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class input_base_uncompressed_compound : public input_base_uncompressed_audio
{
public:
    // One payload chunk.
    struct position
    {
        enum type : uint16_t
        {
            Video = 0,
            Audio = 1,
        };
        uint16_t Type = Video;
        uint32_t Size = 0;
        uint64_t Offset = 0;       // in the parsed in-data, right after the chunk header
        uint64_t SourceOffset = 0; // in the source file: Offset + payload bytes removed before it
        std::unique_ptr<buffer> Held; // payload bytes that arrived before their turn
    };

    input_base_uncompressed_compound(errors* Errors, int32_t ParserKind, bool IsSequenceFormat)
        : input_base_uncompressed_audio(Errors, ParserKind, IsSequenceFormat)
    {
    }

    // Streams of the container.
    virtual uint64_t TrackCount() const = 0;

    uint64_t RemovedBytes = 0;
    std::vector<position> Positions;
    // Used by the frame writer only: next position in file order, next video
    // and audio positions, bytes already placed in the current audio one.
    uint64_t NextPosition = 0;
    uint64_t NextVideoPosition = 0;
    uint64_t NextAudioPosition = 0;
    uint64_t AudioBytesPlaced = 0;
    // Copy of the parsed in-data, made at the first payload of a header-only
    // walk.
    buffer InData;
    output_file Output;
    // Held by a frame writer around each piece it places: the video and the
    // audio pieces of the container may arrive on two threads at once.
    std::mutex WriterMutex;

protected:
    // Records a payload of a header-only walk at the cursor: Size bytes that
    // the in-data lacks there.
    void AddPosition(uint16_t Type, uint64_t Size);
    // Clears what a previous parse recorded.
    void Compound_Reset();
};
