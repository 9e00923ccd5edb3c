/*
 * Builds Matroska files and reversibility documents as plain byte strings, then runs the reader
 * over them and turns what it found into text a test can compare. Elements are made from the
 * inside out, since each one's size comes before its content. A document comes either from the Rev
 * helpers, piece by piece, or from the real writer through WriterDocument, and can go into a
 * layout as an attachment or after the Segment. A reader_run keeps the reader together with the
 * input and error registry it works on.
 */
#include "matroska_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/md5_context.h"
#include "reversibility/reversibility.h"
#include "reversibility/reversibility_writer.h"
#include "support/temp_dir.h"

namespace test_matroska
{

using namespace test_support;

namespace
{

// The position counts from the first byte of the Segment's content, not from the start of the
// file.
std::string Seek(uint64_t element_id, uint64_t position)
{
    return EbmlElement(id::Seek, EbmlElement(id::SeekID, EbmlId(element_id)) + EbmlUInt(id::SeekPosition, position, 8));
}

std::string TrackEntry(const mkv_track& t)
{
    std::string content;
    if (t.number)
        content += EbmlUInt(id::TrackNumber, t.number);
    content += EbmlElement(id::CodecID, t.codec_id);
    if (!t.codec_private.empty())
        content += EbmlElement(id::CodecPrivate, t.codec_private);
    // One nonzero dimension is enough to write both, so the other may be stored as an explicit 0.
    if (t.width || t.height)
        content += EbmlElement(id::Video, EbmlUInt(id::PixelWidth, t.width) + EbmlUInt(id::PixelHeight, t.height));
    return EbmlElement(id::TrackEntry, content);
}

std::string BlockBytes(const mkv_block& b)
{
    if (b.filler)
        return EbmlElement(id::Void, b.payload);
    // The timecode is signed 16-bit, high byte first: -2 is stored as FF FE. The cast to unsigned
    // comes before the shift so that negative values split into plain bytes. The 0x80 flags byte
    // marks a keyframe in a SimpleBlock.
    std::string body = EbmlSize(b.track) + char(uint16_t(b.timecode) >> 8) + char(uint16_t(b.timecode) & 0xFF) + char(0x80) + b.payload;
    if (b.simple)
        return EbmlElement(id::SimpleBlock, body);
    return EbmlElement(id::BlockGroup, EbmlElement(id::Block, body));
}

} // namespace

std::string CrcElement(uint64_t element_id, const std::string& content, int size_width)
{
    uint32_t crc = uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
    // Lowest byte first, unlike EBML integers: a CRC of 0x12345678 is stored as 78 56 34 12. The
    // sum covers the content alone, not the CRC-32 element itself.
    std::string stored{char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24)};
    return EbmlElement(element_id, EbmlElement(id::Crc32, stored) + content, size_width);
}

std::string BuildMatroska(const mkv_layout& layout)
{
    auto top = [&layout](uint64_t element_id, const std::string& content) {
        return layout.crc32 ? CrcElement(element_id, content) : EbmlElement(element_id, content);
    };
    std::string header = EbmlElement(id::EBML, EbmlElement(id::DocType, "matroska"));
    // 0x2AD7B1 is the TimestampScale: 1000000 ns make one tick a millisecond, so cluster 2, at
    // timestamp 2000, starts at two seconds.
    std::string info = top(id::Info, EbmlUInt(0x2AD7B1, 1000000) + layout.info_more);
    std::string tracks;
    for (const mkv_track& t : layout.tracks)
        tracks += TrackEntry(t);
    tracks = top(id::Tracks, tracks);
    std::string attachments;
    for (const mkv_attachment& a : layout.attachments)
        attachments += EbmlElement(id::AttachedFile, EbmlElement(id::FileName, a.name) + EbmlElement(id::FileMimeType, "application/octet-stream")
                                                         + EbmlElement(id::FileData, a.data));
    // Left empty when there are no attachments: seek_head tests this same string to decide whether
    // to list them.
    if (!attachments.empty())
        attachments = top(id::Attachments, attachments);
    std::string clusters;
    for (size_t n = 0; n < layout.clusters.size(); n++)
    {
        std::string content = EbmlUInt(id::Timestamp, n * 1000);
        for (const mkv_block& b : layout.clusters[n])
            content += BlockBytes(b);
        clusters += top(id::Cluster, content);
    }

    // The SeekHead's size does not depend on the positions (8-byte values).
    auto seek_head = [&](uint64_t tracks_at, uint64_t attachments_at) {
        if (!layout.seek_head)
            return std::string();
        std::string seeks = Seek(id::Tracks, tracks_at);
        if (!attachments.empty())
            seeks += Seek(id::Attachments, attachments_at);
        return top(id::SeekHead, seeks);
    };
    // A first SeekHead with dummy positions is built only to measure it; the real one is made once
    // the positions are known.
    uint64_t head = seek_head(0, 0).size() + info.size();
    uint64_t tracks_at = head;
    // Must follow the order in which the body is joined below. With 200 bytes of SeekHead and
    // Info, 50 of Tracks and 1000 of Clusters, Tracks is at 200 and Attachments at 250, or at 1250
    // when after the Clusters.
    uint64_t attachments_at = layout.attachments_after_clusters ? head + tracks.size() + clusters.size() : head + tracks.size();
    std::string body = seek_head(tracks_at, attachments_at) + info + tracks;
    if (layout.attachments_after_clusters)
        body += clusters + attachments;
    else
        body += attachments + clusters;
    // Tags come last, so they shift none of the positions already written, and the SeekHead does
    // not list them.
    if (!layout.tags.empty())
        body += top(id::Tags, layout.tags);
    std::string segment = layout.segment_unknown_size ? EbmlUnknownElement(id::Segment, body) : EbmlElement(id::Segment, body, 8);
    return header + segment + layout.after_segment;
}

std::string RevHeader(uint64_t version)
{
    return EbmlElement(id::EBML, EbmlElement(id::DocType, "inkwashed") + EbmlUInt(0x4287, version) + EbmlUInt(0x4285, version));
}

std::string RevSegment(const std::string& more, const std::string& name, const std::string& version)
{
    // An empty version selects this build's, so an empty LibraryVersion cannot be made here; an
    // empty name is written as given.
    return EbmlElement(id::InkWashedSegment, EbmlElement(id::LibraryName, name)
                                                 + EbmlElement(id::LibraryVersion, version.empty() ? INKWASHED_VERSION : version) + more);
}

std::string RevPayload(uint64_t element_id, const std::string& bytes)
{
    return EbmlElement(element_id, EbmlStoredPayload(bytes));
}

// Takes the 16 raw bytes that MD5Of returns, not the text of MD5Hex; the length is not checked.
std::string RevMD5(const std::string& digest16, uint8_t marker)
{
    return EbmlElement(id::FileMD5, std::string(1, char(marker)) + digest16);
}

std::string MD5Of(const std::string& text)
{
    md5_context c;
    MD5_Init(&c);
    MD5_Update(&c, text.data(), text.size());
    uint8_t digest[16];
    MD5_Final(digest, &c);
    // The length is given because a digest may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

std::string MD5Hex(const std::string& digest16)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Unsigned, or bytes from 0x80 up could give a negative index into hex.
    for (unsigned char c : digest16)
    {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string RevRoot(const std::string& document)
{
    // Skip the version-1 EBML header: its 4-byte ID, its size, its content.
    size_t at = 4;
    // The leading 1 bit of the first byte tells how many bytes the size takes, and is masked off
    // the value. A3 is one byte with size 0x23 = 35, so the body starts at 4 + 1 + 35 = 40; 40 23
    // is the same size in two bytes.
    uint8_t first = uint8_t(document[at]);
    int length = 1;
    while (!(first & (0x80 >> (length - 1))))
        length++;
    uint64_t size = first & (0xFF >> length);
    for (int i = 1; i < length; i++)
        size = (size << 8) | uint8_t(document[at + i]);
    std::string body = document.substr(at + length + size);
    return RevHeader(2) + EbmlElement(id::InkWashedRoot, body, 8);
}

std::string AppendVersion2(const std::string& document_path, const std::string& mkv_path)
{
    // The registry is local, so the returned text holds the messages of this append only.
    errors reg;
    Version2_Append(document_path, mkv_path, &reg);
    return reg.ReportText();
}

std::string WriterDocument(const std::vector<std::vector<reversibility_file_info>>& inputs)
{
    temp_dir dir;
    errors reg;
    std::string name;
    {
        reversibility_writer w;
        w.Name = dir.File("doc.inkwashed_reversibility_data");
        w.Channel.Errors = &reg;
        for (const std::vector<reversibility_file_info>& input : inputs)
        {
            w.ResetTrack();
            uint64_t order = 0;
            // Attachments get 0 and do not advance the count: a frame, an attachment and a frame
            // are numbered 0, 0, 1.
            for (const reversibility_file_info& info : input)
                w.AddFile(info, info.Attachment ? 0 : order++);
        }
        w.Close();
        // Copied out because the writer ends with this block, while the file is read after it.
        name = w.Name;
    }
    EXPECT_EQ(reg.ReportText(), "");
    return ReadFile(name);
}

reader_run::reader_run(action_flags flags, const std::string& output_directory)
{
    // The reader is given pointers to members of this object, which are declared before it and so
    // exist by now.
    m = std::make_unique<matroska>(output_directory.empty() ? out.Path() + "/" : output_directory, &answer, nullptr, nullptr, &reg);
    m->Quiet = true;
    m->ActionFlags = flags;
}

reader_run::~reader_run()
{
    // Members are destroyed in reverse order, which would end map and data before the reader that
    // parsed them; the reset makes the reader go first.
    m.reset();
}

bool reader_run::Bytes(const std::string& bytes, uint64_t size)
{
    // Keeps a copy because the view does not own its bytes and the caller may pass a temporary,
    // while the reader is still used after this call.
    data = bytes;
    return m->Parse(buffer_view(reinterpret_cast<const uint8_t*>(data.data()), data.size()), size);
}

bool reader_run::File(const std::string& path, int method, uint64_t window_end)
{
    // Open_ReadMode returns true on failure. The result is then true as for an unrecognised file,
    // so a test expecting success fails at its own check too.
    if (map.Open_ReadMode(path, 0, method, 0, window_end, false))
    {
        ADD_FAILURE() << "cannot open " << path;
        return true;
    }
    return m->Parse(map);
}

namespace
{

// The pattern matches the report from `at` on; '*' takes one or more digits.
bool MatchesAt(const std::string& report, size_t at, const std::string& pattern)
{
    for (size_t p = 0; p < pattern.size(); p++)
    {
        if (pattern[p] == '*')
        {
            // Takes the whole run of digits and never gives any back: "at *." matches "at 1024.",
            // but "*5" does not match "15".
            const size_t digits = at;
            while (at < report.size() && report[at] >= '0' && report[at] <= '9')
                at++;
            if (at == digits)
                return false;
        }
        else if (at >= report.size() || report[at++] != pattern[p])
            return false;
    }
    return true;
}

} // namespace

bool HasText(const std::string& report, const std::string& pattern)
{
    // The end position is tried too, so that an empty pattern matches even an empty report.
    for (size_t at = 0; at <= report.size(); at++)
        if (MatchesAt(report, at, pattern))
            return true;
    return false;
}

std::string StoreText(const reversibility* store)
{
    if (!store)
        return "none\n";
    std::string out = "count " + std::to_string(store->Count()) + (store->IsSingleFile() ? " single\n" : "\n");
    // A single-file store can have a count of 0 and still hold data at index 0, so it is read as
    // one frame.
    uint64_t frames = store->Count() ? store->Count() : (store->IsSingleFile() ? 1 : 0);
    // Indexed by the kind number passed to DataAt, so the order must match that numbering.
    static const char* const kinds[] = {"name", "before", "after", "in"};
    for (uint64_t f = 0; f < frames; f++)
        for (uint8_t k = 0; k < 4; k++)
        {
            buffer b = store->DataAt(k, f);
            // Empty elements are left out, so the text does not tell an empty element from an
            // absent one.
            if (b.Size())
                out += std::to_string(f) + " " + kinds[k] + " " + std::string(b) + "\n";
        }
    return out;
}

std::string reader_run::Stores() const
{
    // Call this before Report, which shuts the reader down. Tracks are listed by their index from
    // 0, not by TrackNumber, and one without a store shows as "none".
    std::string out = "segment: " + StoreText(m->SegmentStore());
    for (size_t i = 0; i < m->Tracks().size(); i++)
        out += "track " + std::to_string(i) + ": " + StoreText(m->Tracks()[i]->store.get());
    return out;
}

} // namespace test_matroska
