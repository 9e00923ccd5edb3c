// The reading side of the reversibility data on a whole document: a small
// walk of the EBML elements, as the Matroska side records them, feeds one
// store per track element (and one for the segment element), decodes mask
// bases and attached files at once; then every store is read back frame by
// frame as the track decoder reads it. Nothing may read outside the document,
// and every name a store gives out must be a safe relative path.
#include "reversibility/reversibility.h"

#include "fuzz_support.h"

#include <memory>
#include <string>
#include <vector>

namespace
{

// Element IDs as they stand in the file (length marker included).
constexpr uint64_t Id_Root = 0x207263;
constexpr uint64_t Id_Segment = 0x207273;
constexpr uint64_t Id_Track = 0x207274;
constexpr uint64_t Id_AttachedFile = 0x207261;
constexpr uint64_t Id_Block = 0x207262;
constexpr uint64_t Id_FileMD5 = 0xA0;
constexpr uint64_t Id_FileByteCount = 0xB0;

class walk
{
public:
    walk(const uint8_t* data, uint64_t size) : data_(data), size_(size)
    {
        segment_.SetData(data, size);
    }

    void Top(uint64_t begin, uint64_t end, int depth)
    {
        uint64_t pos = begin;
        uint64_t id, content, content_end;
        while (Element(pos, end, id, content, content_end))
        {
            switch (id)
            {
            case Id_Root:
                if (depth == 0)
                    Top(content, content_end, 1);
                break;
            case Id_Segment:
                Children(content, content_end, &segment_, 4);
                break;
            case Id_Track:
                tracks_.push_back(std::make_unique<reversibility>());
                tracks_.back()->SetData(data_, size_);
                Children(content, content_end, tracks_.back().get(), 2);
                break;
            case Id_Block:
            {
                reversibility* store = tracks_.empty() ? &segment_ : tracks_.back().get();
                store->NewBlock();
                Children(content, content_end, store, 0);
                break;
            }
            case Id_AttachedFile:
                Attachment(content, content_end);
                break;
            default: // the EBML header and anything unknown
                break;
            }
            pos = content_end;
        }
    }

    // Reads every store back as the track decoder does.
    void ReadBack()
    {
        Read(segment_);
        for (auto& store : tracks_)
            Read(*store);
    }

private:
    // One element header at pos; false at the end or on a malformed header.
    bool Element(uint64_t pos, uint64_t end, uint64_t& id, uint64_t& content, uint64_t& content_end)
    {
        uint64_t length;
        if (!Vint(pos, end, id, length, true))
            return false;
        pos += length;
        uint64_t size;
        if (!Vint(pos, end, size, length, false))
            return false;
        pos += length;
        content = pos;
        // An unknown or too long size runs to the end of the parent.
        content_end = size <= end - pos ? pos + size : end;
        return true;
    }

    bool Vint(uint64_t pos, uint64_t end, uint64_t& value, uint64_t& length, bool keep_marker)
    {
        if (pos >= end || !data_[pos])
            return false;
        uint8_t first = data_[pos];
        length = 1;
        while (!(first & (0x80 >> (length - 1))))
            length++;
        if (length > end - pos)
            return false;
        value = keep_marker ? first : first & (0xFF >> length);
        for (uint64_t i = 1; i < length; i++)
            value = value << 8 | data_[pos + i];
        return true;
    }

    static uint64_t BigEndian(const uint8_t* p, uint64_t n)
    {
        uint64_t value = 0;
        for (uint64_t i = 0; i < n; i++)
            value = value << 8 | p[i];
        return value;
    }

    // Children of a segment (mode 4), track (2) or block (0) element.
    void Children(uint64_t begin, uint64_t end, reversibility* store, int mode)
    {
        uint64_t pos = begin;
        uint64_t id, content, content_end;
        bool name_recorded = false;
        while (Element(pos, end, id, content, content_end))
        {
            pos = content_end;
            uint64_t size = content_end - content;
            uint8_t kind;
            bool mask;
            switch (id)
            {
            case 0x90: kind = 0, mask = false; break;
            case 0x81: kind = 1, mask = false; break;
            case 0x82: kind = 2, mask = false; break;
            case 0x85: kind = 3, mask = false; break;
            case 0x91: kind = 0, mask = true; break;
            case 0x83: kind = 1, mask = true; break;
            case 0x84: kind = 2, mask = true; break;
            case 0x86: kind = 3, mask = true; break;
            case Id_FileByteCount:
                if (mode != 2)
                    store->SetFileSize(BigEndian(data_ + content, size));
                continue;
            case Id_FileMD5:
                // The name the digest would be stored under.
                if (size == 17 && name_recorded)
                {
                    buffer name = mode == 0 ? store->DataAt(0, store->Count() ? store->Count() - 1 : 0) : store->Data(0);
                    (void)name;
                }
                continue;
            default:
                continue;
            }
            if (kind == 0)
                name_recorded = true;
            if (mask && mode == 2)
            {
                store->SetMaskBase(kind, buffer_view(data_ + content, size));
                continue;
            }
            if (mode != 0)
                store->SetSingleFile();
            fuzz::Expect(store->SetElement(kind, content, size, mask && mode == 0) == false,
                         "an element inside the document is recorded");
        }
        // An element outside the bytes given is refused.
        fuzz::Expect(store->SetElement(1, size_, 1, false), "an element past the document is refused");
        fuzz::Expect(store->SetElement(4, 0, 0, false), "an element of no kind is refused");
    }

    void Attachment(uint64_t begin, uint64_t end)
    {
        uint64_t pos = begin;
        uint64_t id, content, content_end;
        while (Element(pos, end, id, content, content_end))
        {
            pos = content_end;
            if (id != 0x90 && id != 0x85)
                continue;
            buffer out;
            if (UncompressPayload(data_ + content, content_end - content, out))
                fuzz::Expect(out.Size() == 0, "a refused attachment payload leaves nothing");
        }
    }

    void Read(reversibility& store)
    {
        store.Rewind(data_, size_);
        // Frames beyond the recorded ones give nothing; a few more than the
        // count are asked, as a track with extra blocks does.
        uint64_t frames = store.Count() + 2;
        for (uint64_t frame = 0; frame < frames; frame++)
        {
            buffer name = store.Data(reversibility::Kind_FileName);
            std::string text(reinterpret_cast<const char*>(name.Data()), name.Size());
            fuzz::Expect(text.empty() || text[0] != '/', "a stored name never starts with '/'");
            fuzz::Expect(text.find('\0') == std::string::npos, "a stored name holds no NUL");
            fuzz::Expect(text.find('\\') == std::string::npos, "a stored name holds no backslash");
            fuzz::Expect(text != ".." && text.rfind("../", 0) != 0 && text.find("/../") == std::string::npos &&
                             (text.size() < 3 || text.compare(text.size() - 3, 3, "/..") != 0),
                         "a stored name holds no '..' component");
            for (uint8_t kind = 1; kind < reversibility::Kind_Max; kind++)
            {
                buffer element = store.Data(kind);
                if (frame >= store.Count())
                    fuzz::Expect(element.Size() == 0, "a frame past the count has no element");
            }
            if (frame >= store.Count())
                fuzz::Expect(name.Size() == 0, "a frame past the count has no name");
            (void)store.FileSize();
            store.NextFrame();
        }
        fuzz::Expect(store.RemainingCount() == 0, "every frame was read");
    }

    const uint8_t* data_;
    uint64_t size_;
    reversibility segment_;
    std::vector<std::unique_ptr<reversibility>> tracks_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The stores keep offsets into the document, as they do into the mapped
    // Matroska file.
    walk w(data, size);
    w.Top(0, size, 0);
    w.ReadBack();
    return 0;
}
