/*
 * Turns the bytes of a reversibility document into filled stores. Feed parses the whole element
 * tree first, then Body walks it in document order and hands each element to a store as an offset
 * and a size. The member current carries the state between elements: a block belongs to the latest
 * track, or to the segment when no track has come yet, so the order of the elements decides where
 * data lands. Attachments bypass the stores and are decoded on the spot. The first failure sets
 * the error text and stops the walk.
 */
#include "reversibility_test_feeder.h"

#include "formats/hashes.h"
#include "support/reversibility_test_reader.h"

namespace test_reversibility
{

namespace
{

// Kind of a file element's ID, with whether the ID is the MaskAddition (or,
// in a track element, MaskBase) form; -1 for any other ID.
int KindOf(uint64_t id, bool& mask)
{
    mask = false;
    switch (id)
    {
    case 0x90: return 0;
    case 0x81: return 1;
    case 0x82: return 2;
    case 0x85: return 3;
    }
    mask = true;
    switch (id)
    {
    case 0x91: return 0;
    case 0x83: return 1;
    case 0x84: return 2;
    case 0x86: return 3;
    }
    // The mask flag is still true here, so callers may use it only once they know that the kind is
    // not negative.
    return -1;
}

// Reads a big-endian number: the bytes 01 02 give 258. No bytes give 0, and beyond eight bytes the
// leading ones are shifted out.
uint64_t UInt(const uint8_t* p, uint64_t n)
{
    uint64_t v = 0;
    for (uint64_t i = 0; i < n; i++)
        v = (v << 8) | p[i];
    return v;
}

struct feeder
{
    const uint8_t* data;
    uint64_t size;
    fed_document& doc;
    hashes* md5_store;
    std::string& error;
    reversibility* current = nullptr; // latest track's store, or the segment's

    bool Fail(const std::string& text)
    {
        error = text;
        return false;
    }

    // Each store gets the whole document, because element offsets count from its start.
    std::unique_ptr<reversibility> NewStore()
    {
        auto store = std::make_unique<reversibility>();
        store->SetData(data, size);
        return store;
    }

    // Made on first use, so doc.segment stays null in a document that has nothing for it.
    reversibility& Segment()
    {
        if (!doc.segment)
            doc.segment = NewStore();
        return *doc.segment;
    }

    // The name is asked of the store at once, so the current frame must have its file name before
    // its digest comes. An element of another size or first byte is passed over.
    void Md5(reversibility& store, const element& e)
    {
        if (!md5_store || e.size != 17 || data[e.offset] != 0x80)
            return;
        buffer name = store.DataAt(reversibility::Kind_FileName, store.CurrentFrame());
        md5_store->FromHashFile(name, data + e.offset + 1);
    }

    // A file element of a block (in_block) or standing directly in a track
    // or segment element.
    bool FileElement(reversibility& store, const element& e, bool in_block)
    {
        bool mask;
        int kind = KindOf(e.id, mask);
        if (kind >= 0)
        {
            // An element outside a block means that the track or segment describes one file with
            // no blocks.
            if (!in_block)
                store.SetSingleFile();
            // SetElement answers true when it refuses the element.
            if (store.SetElement(uint8_t(kind), e.offset, e.size, in_block && mask))
                return Fail("element refused at " + std::to_string(e.offset));
            return true;
        }
        if (e.id == 0xA0)
        {
            if (!in_block)
                store.SetSingleFile();
            Md5(store, e);
        }
        else if (e.id == 0xB0)
        {
            if (!in_block)
                store.SetSingleFile();
            store.SetFileSize(UInt(data + e.offset, e.size));
        }
        return true;
    }

    // The digest goes to the hash store under the name read so far, so the name element has to
    // precede it.
    bool Attachment(const element& parent)
    {
        fed_attachment a;
        for (const element& e : parent.children)
        {
            bool mask;
            int kind = KindOf(e.id, mask);
            buffer decoded;
            if (kind == 0 || kind == 3)
            {
                // A true result means that decoding failed.
                if (UncompressPayload(data + e.offset, e.size, decoded))
                    return Fail("undecodable attachment payload");
                if (kind == 0)
                    a.name = std::string(decoded);
                else
                    a.in = std::move(decoded);
            }
            else if (e.id == 0xB0)
                a.size = UInt(data + e.offset, e.size);
            else if (e.id == 0xA0 && e.size == 17)
            {
                a.md5.emplace();
                std::copy(data + e.offset + 1, data + e.offset + 17, a.md5->begin());
                if (md5_store)
                    md5_store->FromHashFile(a.name, a.md5->data());
            }
        }
        doc.attachments.push_back(std::move(a));
        return true;
    }

    bool Body(const std::vector<element>& elements)
    {
        for (const element& e : elements)
        {
            switch (e.id)
            {
            case 0x1A45DFA3: // EBML header
                break;
            case 0x207263: // InkWashedRoot
                // The recursion keeps the same feeder, so current carries over from the root's
                // children.
                if (!Body(e.children))
                    return false;
                break;
            case 0x207273: // InkWashedSegment
                // Testing 0xF0 and 0xF1 before the call keeps Segment() from making a store for a
                // segment that holds nothing else.
                for (const element& c : e.children)
                    if (c.id != 0xF0 && c.id != 0xF1 && !FileElement(Segment(), c, false))
                        return false;
                // A segment element never takes over from a track that is already current.
                if (!current)
                    current = doc.segment.get();
                break;
            case 0x207274: // InkWashedTrack
            {
                doc.tracks.push_back(NewStore());
                // The pointer stays valid as the vector grows, since the vector moves the
                // unique_ptr and not the store.
                current = doc.tracks.back().get();
                for (const element& c : e.children)
                {
                    bool mask;
                    int kind = KindOf(c.id, mask);
                    if (kind >= 0 && mask)
                    {
                        if (current->SetMaskBase(uint8_t(kind), buffer_view(data + c.offset, c.size)))
                            return Fail("undecodable mask base");
                    }
                    else if (c.id != 0xF0 && c.id != 0xF1 && !FileElement(*current, c, false))
                        return false;
                }
                break;
            }
            case 0x207261: // InkWashedAttachedFile: does not change the current track
                if (!Attachment(e))
                    return false;
                break;
            case 0x207262: // InkWashedBlock
            {
                reversibility& store = current ? *current : Segment();
                // Must precede the children, which are set on the frame it opens.
                store.NewBlock();
                for (const element& c : e.children)
                    if (!FileElement(store, c, true))
                        return false;
                break;
            }
            default: // unknown elements are skipped
                break;
            }
        }
        return true;
    }
};

} // namespace

bool Feed(const uint8_t* data, uint64_t size, fed_document& doc, hashes* md5_store, std::string& error)
{
    // Clears what an earlier call left. After a failure in Body, doc may hold the part walked so
    // far.
    doc = fed_document();
    std::vector<element> top;
    if (!ParseElements(data, size, top, &error))
        return false;
    feeder f{data, size, doc, md5_store, error};
    return f.Body(top);
}

} // namespace test_reversibility
