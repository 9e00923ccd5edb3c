#include "formats/riff_chunks.h"

#include "formats/input_base.h"

riff_chunks::riff_chunks(input_base& Reader_, handler& Handler_, const rules& Rules_)
    : Reader(Reader_), Handler(Handler_), Rules(Rules_)
{
}

bool riff_chunks::HasType(uint32_t Id) const
{
    if (Rules.ListId && Id == Rules.ListId)
        return true;
    return Rules.FormId && Id == Rules.FormId && (Rules.FormAnyLevel || Depth_ == 1);
}

void riff_chunks::RemoveFromChunk(uint64_t Size)
{
    // Every end from the current chunk's up to the outermost form's; level 1
    // is the buffer itself, which does not shrink.
    // An end never falls behind the cursor, so that the walk always moves on.
    const uint64_t Cursor = Reader.Cursor;
    for (size_t Level = 2; Level <= Depth_ + 1; Level++)
    {
        uint64_t& End = Levels[Level].End;
        End = End >= Size && End - Size >= Cursor ? End - Size : Cursor;
    }
}

riff_chunks::result riff_chunks::Walk(uint32_t FileLookup, bool HeaderOnly)
{
    const uint64_t BufferSize = Reader.Buffer.Size();
    Depth_ = 1;
    Levels[1] = {FileLookup, BufferSize};
    Stop_ = false;

    while (Reader.Cursor < BufferSize && !Stop_)
    {
        while (Depth_ > 1 && Reader.Cursor >= Levels[Depth_].End)
        {
            Levels[Depth_ + 1].Lookup = 0;
            Depth_--;
        }
        uint64_t& Cursor = Reader.Cursor;
        const uint64_t LevelEnd = Levels[Depth_].End;
        // The header must also be in the buffer: a level may end beyond it
        // when oversized chunks are kept.
        if (LevelEnd < Cursor || LevelEnd - Cursor < 8 || BufferSize - Cursor < 8)
            return result::TruncatedChunk;

        ChunkBegin_ = Cursor;
        uint32_t Id = Reader.Get_B4();
        uint64_t Size = Rules.BigEndianSizes ? Reader.Get_B4() : Reader.Get_L4();
        if (Depth_ == 1 && Rules.FileFormAlias && Id == Rules.FileFormAlias)
            Id = Rules.FormId;
        Key_ = Id;
        if (HasType(Id))
        {
            if (Size < 4 || LevelEnd - Cursor < 4 || BufferSize - Cursor < 4)
                return result::FormSize;
            if (Depth_ == 1)
                FormTypeOffset_ = Cursor;
            Key_ = (uint64_t)Id << 32 | Reader.Get_B4();
            Size -= 4;
        }
        const uint32_t Lookup = Levels[Depth_].Lookup;
        Handler.ChunkSize(Lookup, Key_, Size);

        // A chunk may run past its level's end only in a header-only parse,
        // where the stored bytes stop early on purpose.
        const uint64_t Left = LevelEnd - Cursor;
        if (Size > Left)
        {
            if (!HeaderOnly)
                return result::TruncatedChunk;
            if (!Rules.KeepOversize)
                Size = Left;
        }

        Levels[Depth_ + 1].End = Cursor + Size;
        Enter_ = false;
        Levels[Depth_ + 1].Lookup = Handler.Chunk(Lookup, Key_);
        if (Stop_)
            break;

        uint64_t& ChunkEnd = Levels[Depth_ + 1].End;
        // Past the deepest level a chunk is walked over whole.
        if (!Enter_ || Depth_ >= LevelsMax)
        {
            Cursor = ChunkEnd;
            // A pad byte follows a chunk that ends at an odd offset of the
            // source file; a writer that left it out has the next chunk's
            // first byte there, which is never 0.
            if (((ChunkEnd + SourceDelta) & 1) && ChunkEnd < BufferSize && Reader.Buffer.Data()[ChunkEnd] == 0)
            {
                Cursor++;
                ChunkEnd++;
            }
        }
        if (Cursor < ChunkEnd)
            Depth_++;
    }
    return result::Done;
}
