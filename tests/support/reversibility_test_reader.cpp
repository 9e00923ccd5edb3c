/*
 * Parses bytes into a tree of elements, then walks the tree to fill a document with its tracks and
 * files. Offsets in the finished tree count from the start of the whole data, so payloads are read
 * from there without copying the tree's content. Order matters in the walk: a block joins the
 * nearest earlier track that is not an attached file, and that track's bases unmask its fields.
 * Any error ends the reading with a message, leaving the document partly filled.
 */
#include "support/reversibility_test_reader.h"

#include <zlib.h>

#include <algorithm>

namespace test_reversibility
{

namespace
{

// Only these IDs are parsed for children. Any other ID becomes a leaf whose content is not looked
// at here; the walker decides later whether it is allowed.
bool IsMaster(uint64_t id)
{
    switch (id)
    {
    case 0x1A45DFA3:
    case 0x207263:
    case 0x207273:
    case 0x207274:
    case 0x207261:
    case 0x207262:
        return true;
    default:
        return false;
    }
}

// Reads an ID, keeping its marker.
bool ReadId(const uint8_t* data, uint64_t size, uint64_t& pos, uint64_t& id)
{
    // A zero first byte has no length marker in it. Refusing it here also guarantees that the loop
    // below finds a set bit.
    if (pos >= size || !data[pos])
        return false;
    unsigned length = 1;
    // The position of the first set bit gives the length: 0x20 has it third, so 0x207273 is read
    // as three bytes.
    while (!(data[pos] & (0x80 >> (length - 1))))
        length++;
    if (length > 4 || length > size - pos)
        return false;
    id = 0;
    for (unsigned i = 0; i < length; i++)
        id = (id << 8) | data[pos + i];
    pos += length;
    return true;
}

// Returns false so that a caller can report and leave in one statement; a null error drops the
// text.
bool Fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

// Big-endian: bytes 01 02 give 258, and no bytes give 0.
uint64_t UInt(const uint8_t* p, uint64_t n)
{
    uint64_t v = 0;
    for (uint64_t i = 0; i < n; i++)
        v = (v << 8) | p[i];
    return v;
}

// Nested offsets need moving at every level. With a grandchild at 3 in its parent, the parent's
// content at 5 and the grandparent's at 12, successive calls turn 3 into 8 and then 20.
void Shift(std::vector<element>& elements, uint64_t by)
{
    for (element& c : elements)
    {
        c.offset += by;
        Shift(c.children, by);
    }
}

// Addition wraps modulo 256, so 0xF0 plus a mask of 0x20 gives 0x10. Data keeps its length: bytes
// beyond a shorter mask stay as they are, and the excess of a longer mask is ignored.
bool AddMask(bytes& data, const bytes& mask)
{
    size_t common = std::min(data.size(), mask.size());
    for (size_t i = 0; i < common; i++)
        data[i] = uint8_t(data[i] + mask[i]);
    return true;
}

} // namespace

bool ReadVint(const uint8_t* data, uint64_t size, uint64_t& pos, uint64_t& value)
{
    if (pos >= size || !data[pos])
        return false;
    unsigned length = 1;
    while (!(data[pos] & (0x80 >> (length - 1))))
        length++;
    if (length > size - pos)
        return false;
    // The marker bit is dropped, unlike in ReadId: bytes 40 05 give length 2 and value 5. At the
    // longest length, 8, the first byte holds no value bits and 56 bits remain.
    value = data[pos] & (0xFF >> length);
    // Tracked by bytes and not by value, because a longer form may hold the same number: FF is
    // refused, while 40 7F is a valid 127.
    bool all_ones = value == (0xFFu >> length);
    for (unsigned i = 1; i < length; i++)
    {
        all_ones = all_ones && data[pos + i] == 0xFF;
        value = (value << 8) | data[pos + i];
    }
    pos += length;
    // The all-ones form is the reserved unknown size: never written.
    return !all_ones;
}

// Appends to out without clearing it. Positions in messages from a nested call count from the
// start of that master's content.
bool ParseElements(const uint8_t* data, uint64_t size, std::vector<element>& out, std::string* error)
{
    uint64_t pos = 0;
    while (pos < size)
    {
        element e;
        if (!ReadId(data, size, pos, e.id))
            return Fail(error, "bad ID at " + std::to_string(pos));
        if (!ReadVint(data, size, pos, e.size))
            return Fail(error, "bad size at " + std::to_string(pos));
        // Compared with what is left instead of adding to pos, so a huge size cannot wrap around.
        if (e.size > size - pos)
            return Fail(error, "element past its parent's end at " + std::to_string(pos));
        e.offset = pos;
        if (IsMaster(e.id))
        {
            if (!ParseElements(data + pos, e.size, e.children, error))
                return false;
            // The nested call counted from the start of this content; this brings its offsets into
            // the current range.
            Shift(e.children, pos);
        }
        pos += e.size;
        out.push_back(std::move(e));
    }
    return true;
}

bool DecodePayload(const uint8_t* data, uint64_t size, bytes& out)
{
    out.clear();
    uint64_t pos = 0, u = 0;
    if (!ReadVint(data, size, pos, u))
        return false;
    // Zero marks stored bytes, which run to the end of the payload and may be none: 80 41 42
    // decodes to "AB".
    if (!u)
    {
        out.assign(data + pos, data + size);
        return true;
    }
    out.resize(u);
    uLongf produced = uLongf(u);
    // The announced length must match exactly; zlib data that unpacks to fewer or more bytes is
    // refused.
    if (uncompress(out.data(), &produced, data + pos, uLong(size - pos)) != Z_OK || produced != u)
        return false;
    return true;
}

namespace
{

// Fills the document from parsed elements. Data must be the same start that the element offsets
// count from, and the referenced document and error must outlive the walker.
struct walker
{
    const uint8_t* data;
    document& doc;
    std::string& error;

    bool Payload(const element& e, bytes& out)
    {
        if (!DecodePayload(data + e.offset, e.size, out))
        {
            error = "undecodable payload of element " + std::to_string(e.id);
            return false;
        }
        return true;
    }

    // A file element in a track, segment, attached file or block.
    bool FileElement(const element& e, file& f, const track* masks)
    {
        // A repeated element replaces the value read before it.
        bytes b;
        switch (e.id)
        {
        case 0x90:
            if (!Payload(e, b))
                return false;
            f.name.assign(b.begin(), b.end());
            return true;
        case 0x81:
            return Payload(e, f.before);
        case 0x82:
            return Payload(e, f.after);
        case 0x85:
            return Payload(e, f.in);
        case 0x91:
        case 0x83:
        case 0x84:
            // Masks is null except for blocks, since only a block has a track whose bases can be
            // added back.
            if (!masks)
            {
                error = "mask addition outside a block";
                return false;
            }
            if (!Payload(e, b))
                return false;
            if (e.id == 0x91)
            {
                AddMask(b, masks->base_name);
                f.name.assign(b.begin(), b.end());
                f.masked_name = true;
            }
            else if (e.id == 0x83)
            {
                AddMask(b, masks->base_before);
                f.before = b;
                f.masked_before = true;
            }
            else
            {
                AddMask(b, masks->base_after);
                f.after = b;
                f.masked_after = true;
            }
            return true;
        case 0xA0:
            // The leading 0x80 is the payload length 0, so the 16 digest bytes follow stored and
            // are copied directly.
            if (e.size != 17 || data[e.offset] != 0x80)
            {
                error = "FileMD5 is not 0x80 and 16 bytes";
                return false;
            }
            f.md5.emplace();
            std::copy(data + e.offset + 1, data + e.offset + 17, f.md5->begin());
            return true;
        case 0xB0:
            // Eight bytes are the most that fit the 64-bit result.
            if (!e.size || e.size > 8)
            {
                error = "bad FileByteCount";
                return false;
            }
            f.size = UInt(data + e.offset, e.size);
            return true;
        default:
            error = "unexpected element " + std::to_string(e.id);
            return false;
        }
    }

    bool Body(const std::vector<element>& elements)
    {
        for (const element& e : elements)
        {
            switch (e.id)
            {
            case 0x207273: // InkWashedSegment
            {
                doc.segment_count++;
                for (const element& c : e.children)
                {
                    // Library name and version are plain text without the payload length, so they
                    // are copied undecoded.
                    if (c.id == 0xF0)
                        doc.library_name.assign(data + c.offset, data + c.offset + c.size);
                    else if (c.id == 0xF1)
                        doc.library_version.assign(data + c.offset, data + c.offset + c.size);
                    else
                    {
                        if (!doc.segment_file)
                            doc.segment_file.emplace();
                        if (!FileElement(c, *doc.segment_file, nullptr))
                            return false;
                    }
                }
                break;
            }
            case 0x207274: // InkWashedTrack
            case 0x207261: // InkWashedAttachedFile
            {
                track t;
                t.attached = e.id == 0x207261;
                file single;
                for (const element& c : e.children)
                {
                    // The same three IDs mean a base in a track and a masked value in a block. In
                    // an attached file they go on to FileElement, which refuses them for lack of
                    // masks.
                    if (!t.attached && (c.id == 0x91 || c.id == 0x83 || c.id == 0x84))
                    {
                        bytes& base = c.id == 0x91 ? t.base_name : c.id == 0x83 ? t.base_before : t.base_after;
                        if (!Payload(c, base))
                            return false;
                        continue;
                    }
                    t.single = true;
                    if (!FileElement(c, single, nullptr))
                        return false;
                }
                if (t.single)
                    t.files.push_back(single);
                doc.tracks.push_back(std::move(t));
                break;
            }
            case 0x207262: // InkWashedBlock
            {
                track* current = nullptr;
                // Searched again for each block, because adding a track may move the vector's
                // contents. For a track, an attached file and then a block, the block goes to the
                // track.
                for (auto it = doc.tracks.rbegin(); it != doc.tracks.rend(); ++it)
                    if (!it->attached)
                    {
                        current = &*it;
                        break;
                    }
                if (!current)
                {
                    error = "block before any track";
                    return false;
                }
                file f;
                for (const element& c : e.children)
                    if (!FileElement(c, f, current))
                        return false;
                current->files.push_back(f);
                break;
            }
            default:
                error = "unexpected top-level element " + std::to_string(e.id);
                return false;
            }
        }
        return true;
    }
};

} // namespace

bool ReadDocument(const uint8_t* data, uint64_t size, document& doc, std::string& error)
{
    doc = document();
    std::vector<element> top;
    if (!ParseElements(data, size, top, &error))
        return false;
    if (top.empty() || top[0].id != 0x1A45DFA3)
    {
        error = "no EBML header";
        return false;
    }
    // Other header elements are skipped without an error, unlike unknown ones in the body.
    for (const element& c : top[0].children)
    {
        if (c.id == 0x4282)
            doc.doc_type.assign(data + c.offset, data + c.offset + c.size);
        else if (c.id == 0x4287)
            doc.version = UInt(data + c.offset, c.size);
        else if (c.id == 0x4285)
            doc.read_version = UInt(data + c.offset, c.size);
    }
    walker w{data, doc, error};
    // Version 2 wraps the content in one root; for any other version the content elements directly
    // follow the header.
    if (doc.version == 2)
    {
        if (top.size() != 2 || top[1].id != 0x207263)
        {
            error = "version 2 without exactly one root";
            return false;
        }
        // The root may begin with a CRC-32 of the rest of its content.
        std::vector<element> children = top[1].children;
        if (!children.empty() && children[0].id == 0xBF)
        {
            const element& crc = children[0];
            // The checksum covers the root's content after the CRC element, not that element
            // itself.
            const uint64_t end = top[1].offset + top[1].size;
            const uint64_t rest = crc.offset + crc.size;
            if (crc.size != 4 || rest > end)
            {
                error = "root CRC-32 is not 4 bytes";
                return false;
            }
            const uint8_t* p = data + crc.offset;
            // Stored little-endian: bytes 78 56 34 12 give 0x12345678.
            const uint32_t stored = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            if (uint32_t(crc32_z(0, data + rest, size_t(end - rest))) != stored)
            {
                error = "root CRC-32 mismatch";
                return false;
            }
            doc.root_crc = true;
            // The walker would refuse the CRC as an unexpected element. The reference crc points
            // into this vector, so the erase comes after its last use.
            children.erase(children.begin());
        }
        return w.Body(children);
    }
    return w.Body(std::vector<element>(top.begin() + 1, top.end()));
}

::testing::AssertionResult Version2_OneTrack(const std::string& bytes, size_t files)
{
    document doc;
    std::string error;
    if (!ReadDocument(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), doc, error))
        return ::testing::AssertionFailure() << "unreadable document: " << error;
    if (doc.version != 2)
        return ::testing::AssertionFailure() << "version " << doc.version;
    // Attached files are entries of tracks too, so a document with one track and one attached file
    // fails here.
    if (doc.tracks.size() != 1)
        return ::testing::AssertionFailure() << doc.tracks.size() << " tracks";
    if (doc.tracks[0].files.size() != files)
        return ::testing::AssertionFailure() << doc.tracks[0].files.size() << " files";
    return ::testing::AssertionSuccess();
}

} // namespace test_reversibility
