// The chunk walk shared by the WAV, AIFF and AVI readers. The three formats
// nest chunks the same way (an 8-byte header of a four-character ID and a
// 32-bit size, a one-byte pad after a chunk of odd size, container chunks
// that begin with a four-character form or list type) and differ only in a
// few rules, which the reader states once in a riff_chunks::rules record:
// the byte order of the sizes, which IDs carry a form type and at which
// levels, and what a chunk longer than its level becomes in a header-only
// parse. The reader gives the meaning of every chunk through its handler.
#pragma once

#include <cstddef>
#include <cstdint>

class input_base;

// A four-character code as a big-endian 32-bit number.
constexpr uint32_t FourCC(const char (&Text)[5])
{
    return (uint32_t)(uint8_t)Text[0] << 24 | (uint32_t)(uint8_t)Text[1] << 16 | (uint32_t)(uint8_t)Text[2] << 8 |
           (uint32_t)(uint8_t)Text[3];
}
// Key of a chunk that carries a form or list type: ID × 2^32 + type.
constexpr uint64_t FormKey(const char (&Id)[5], const char (&Type)[5])
{
    return (uint64_t)FourCC(Id) << 32 | FourCC(Type);
}

class riff_chunks
{
public:
    struct rules
    {
        bool BigEndianSizes = false;
        // IDs followed by a form or list type (0 when unused). FormAnyLevel:
        // FormId carries its type at every level, not only at file level.
        uint32_t FormId = 0;
        bool FormAnyLevel = false;
        uint32_t ListId = 0; // carries its type at every level
        uint32_t FileFormAlias = 0; // taken as FormId at file level (RF64)
        // In a header-only parse a chunk longer than its level keeps its
        // declared size (its end may lie beyond the buffer) instead of being
        // cut to the bytes left.
        bool KeepOversize = false;
    };

    // What the walker asks of its reader. Lookup numbers are the reader's
    // own; 0 is the lookup that skips everything.
    class handler
    {
    public:
        virtual ~handler() = default;
        // The chunk's size as declared, before it is measured against its
        // level; the reader may change it (RF64 sizes, the data rules).
        virtual void ChunkSize(uint32_t /*Lookup*/, uint64_t /*Key*/, uint64_t& /*Size*/) {}
        // Runs the chunk operation of Key under the level's lookup, with the
        // cursor on the chunk's contents, and returns the lookup of the level
        // below. The operation may call Enter or Stop.
        virtual uint32_t Chunk(uint32_t Lookup, uint64_t Key) = 0;
    };

    enum class result
    {
        Done,           // the cursor reached the end of the buffer, or Stop
        FormSize,       // a form or list chunk with no room for its type
        TruncatedChunk, // fewer than 8 bytes left in a level, or a chunk longer than its level
    };

    static constexpr size_t LevelsMax = 8;

    riff_chunks(input_base& Reader, handler& Handler, const rules& Rules);

    // Walks from the cursor (normally 0) with Lookup at file level.
    result Walk(uint32_t FileLookup, bool HeaderOnly);

    // For the chunk operations.
    void Enter() { Enter_ = true; }
    // Ends the walk after the current operation, without a failure.
    void Stop() { Stop_ = true; }
    size_t Depth() const { return Depth_; }
    // The chunk being walked: where its header starts, its end (contents
    // only, no pad byte) and its key.
    uint64_t ChunkBegin() const { return ChunkBegin_; }
    uint64_t ChunkEnd() const { return Levels[Depth_ + 1].End; }
    uint64_t ChunkKey() const { return Key_; }
    // Offset of the form type of the last file-level form chunk.
    uint64_t FormTypeOffset() const { return FormTypeOffset_; }
    // End of the level at Depth (1 is the whole buffer); the chunk walked at
    // Depth ends at LevelEnd(Depth + 1).
    uint64_t LevelEnd(size_t Depth) const { return Levels[Depth].End; }
    void SetLevelEnd(size_t Depth, uint64_t End) { Levels[Depth].End = End; }
    // Takes Size bytes out of the current chunk and of every chunk that
    // encloses it (levels 2 and up): the walk goes on as if they were absent.
    void RemoveFromChunk(uint64_t Size);
    // Added to a position in the buffer to give its position in the source
    // file, whose parity decides whether a pad byte follows an odd chunk.
    uint64_t SourceDelta = 0;

private:
    struct level
    {
        uint32_t Lookup = 0;
        uint64_t End = 0;
    };

    bool HasType(uint32_t Id) const;

    input_base& Reader;
    handler& Handler;
    const rules Rules;
    level Levels[LevelsMax + 2]; // [Depth + 1] holds the end of the chunk being walked
    size_t Depth_ = 1;
    uint64_t ChunkBegin_ = 0;
    uint64_t Key_ = 0;
    uint64_t FormTypeOffset_ = 0;
    bool Enter_ = false;
    bool Stop_ = false;
};
