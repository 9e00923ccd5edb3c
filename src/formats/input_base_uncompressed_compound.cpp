/*
 * Records where each payload missing from a container's in-data belongs, in parsed and in source
 * offsets.
 */
#include "formats/input_base_uncompressed_compound.h"

void input_base_uncompressed_compound::AddPosition(uint16_t Type, uint64_t Size)
{
    if (!InData.Data())
        InData.Create(Buffer);
    position Position;
    Position.Type = Type;
    Position.Size = (uint32_t)Size;
    Position.Offset = Cursor;
    Position.SourceOffset = Cursor + RemovedBytes;
    Positions.push_back(std::move(Position));
    // Added after the push, so a payload's size shifts only later ones.
    RemovedBytes += Size;
}

void input_base_uncompressed_compound::Compound_Reset()
{
    RemovedBytes = 0;
    Positions.clear();
    NextPosition = NextVideoPosition = NextAudioPosition = AudioBytesPlaced = 0;
    InData.Clear();
}
