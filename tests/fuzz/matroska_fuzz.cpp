// The Matroska reader's walk over any bytes: the element tree with its sizes,
// the jump ahead to the reversibility data and back, the stored elements
// recorded into the stores, the attachments and the version check, and the
// blocks handed to the track decoders. The first byte chooses what the run
// asks for: information, a check by MD5 only, the conformance check or a
// quick check (bits 0-1), where no file is written or compared; or, with
// bit 2, a restore into a folder of the process's own. Nothing may read
// outside the input, the walk must end, and every name the reader keeps or
// gives out must be a safe relative path.
//
// A restore that ends without an error is held to the tool's promise: every
// file the reversibility data describes is restored and equal. The files it
// describes are found by a walk of the input of the tests' own (its
// InkWashedBlock, its InkWashedTrack, InkWashedSegment and
// InkWashedAttachedFile elements holding a file's elements), and where it
// stores MD5s, each is the MD5 of one restored file of its own.
#include "matroska/matroska.h"

#include "core/errors.h"
#include "core/md5_context.h"
#include "reversibility/reversibility.h"
#include "support/ebml_map.h"
#include "fuzz_support.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using digest = std::array<uint8_t, 16>;

void ExpectSafe(const std::string& name)
{
    fuzz::Expect(name.empty() || name[0] != '/', "a kept name never starts with '/'");
    fuzz::Expect(name.find('\\') == std::string::npos, "a kept name holds no backslash");
    fuzz::Expect(name.find('\0') == std::string::npos, "a kept name holds no NUL");
    fuzz::Expect(name != ".." && name.rfind("../", 0) != 0 && name.find("/../") == std::string::npos
                     && (name.size() < 3 || name.compare(name.size() - 3, 3, "/..") != 0),
                 "a kept name holds no '..' component");
}

void ExpectSafeNames(reversibility* store)
{
    if (!store)
        return;
    uint64_t frames = store->Count() ? store->Count() : 1;
    for (uint64_t frame = 0; frame < frames && frame < 64; frame++)
        ExpectSafe(matroska::CanonicalName(std::string(store->DataAt(reversibility::Kind_FileName, frame))));
}

// The folder restores go to, made once per process and removed at its end.
class restore_folder
{
public:
    restore_folder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/inkwashed-matroska-fuzz-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fuzz::Expect(mkdtemp(name.data()) != nullptr, "a temporary folder for the restores");
        path_ = name.data();
    }
    ~restore_folder()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Empty again, for the next restore.
    void Clear()
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(path_, ec))
            fs::remove_all(entry.path(), ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

digest Md5(const std::string& bytes)
{
    md5_context ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, bytes.data(), bytes.size());
    digest d;
    MD5_Final(d.data(), &ctx);
    return d;
}

// A file the reversibility data describes, with its stored MD5 when it has a
// well-formed one (17 bytes, the first 0x80; 0x00 too in InkWashedTrack).
struct described_file
{
    bool HasMd5 = false;
    digest Md5{};
};

std::vector<described_file> DescribedFiles(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<test_support::ebml_element> map = test_support::EbmlMap(bytes);
    std::vector<described_file> files;
    for (size_t i = 0; i < map.size(); i++)
    {
        const test_support::ebml_element& e = map[i];
        if (!e.Reversibility)
            continue;
        bool block = e.Name == "InkWashedBlock", attached = e.Name == "InkWashedAttachedFile";
        bool single = e.Name == "InkWashedTrack" || e.Name == "InkWashedSegment"; // a file when it holds a FileName
        if (!block && !attached && !single)
            continue;
        described_file file;
        bool named = false;
        for (size_t j = i + 1; j < map.size() && map[j].Start < e.End(); j++)
        {
            const test_support::ebml_element& child = map[j];
            if (child.Parent != int(i))
                continue;
            named = named || child.Name == "FileName";
            uint8_t first = child.Size ? uint8_t(bytes[child.Data]) : 0;
            if (child.Name == "FileMD5" && child.Size == 17 && (first == 0x80 || (first == 0 && e.Name == "InkWashedTrack")))
            {
                file.HasMd5 = true;
                std::copy_n(data + child.Data + 1, 16, file.Md5.begin());
            }
        }
        if (!single || named)
            files.push_back(file);
    }
    return files;
}

// Accepted means every described file restored and equal.
void ExpectEveryDescribedFile(const uint8_t* data, size_t size, const std::string& folder)
{
    std::vector<described_file> described = DescribedFiles(data, size);
    std::vector<digest> restored;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
        {
            std::ifstream in(entry.path(), std::ios::binary);
            restored.push_back(Md5(std::string(std::istreambuf_iterator<char>(in), {})));
        }
    fuzz::Expect(restored.size() == described.size(), "an accepted restore writes every file the reversibility data describes, no more");
    bool hashed = std::any_of(described.begin(), described.end(), [](const described_file& f) { return f.HasMd5; });
    for (const described_file& file : described)
    {
        fuzz::Expect(!hashed || file.HasMd5, "an accepted restore of data with MD5s has a well-formed MD5 for every file");
        if (!file.HasMd5)
            continue;
        auto found = std::find(restored.begin(), restored.end(), file.Md5);
        fuzz::Expect(found != restored.end(), "an accepted restore gives every stored MD5 a restored file of that MD5");
        restored.erase(found);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::input in(data, size);
    uint8_t control = in.U8();
    if (control & 4)
    {
        static restore_folder folder;
        folder.Clear();
        errors registry;
        int answer = 1;
        bool accepted = false;
        {
            matroska reader(folder.Path() + "/", &answer, nullptr, nullptr, &registry);
            reader.Quiet = true;
            reader.ActionFlags.set(Action_Encode).set(Action_Decode).set(Action_Coherency);
            reader.Parse(buffer_view(in.Rest(), in.RestSize()));
            reader.Shutdown();
            accepted = reader.IsDetected() && !reader.IsStopped() && !reader.IsFatal() && !reader.LibraryName().empty() &&
                       !registry.HasErrors();
        }
        (void)registry.ReportText();
        if (accepted)
            ExpectEveryDescribedFile(in.Rest(), in.RestSize(), folder.Path());
        return 0;
    }
    errors registry;
    int answer = 1; // never overwrite
    matroska reader("/nonexistent/inkwashed-fuzz/", &answer, nullptr, nullptr, &registry);
    reader.Quiet = true;
    reader.HashOnlyCheck = true;
    switch (control & 3)
    {
    case 0:
        reader.ActionFlags.set(Action_Info);
        break;
    case 1:
        reader.ActionFlags.set(Action_Check);
        break;
    case 2:
        reader.ActionFlags.set(Action_Check).set(Action_Quorl);
        break;
    default:
        reader.ActionFlags.set(Action_QuickCheck);
        break;
    }
    reader.Parse(buffer_view(in.Rest(), in.RestSize()));
    // The track decoders and their stores last until the shutdown.
    for (const auto& track : reader.Tracks())
        ExpectSafeNames(track->store.get());
    reader.Shutdown();

    for (const auto& entry : reader.Attachments())
        ExpectSafe(entry.first);
    for (const std::string& name : reader.UnlistedAttachments())
        ExpectSafe(name);
    for (const std::string& name : reader.HashListNames())
        ExpectSafe(name);
    ExpectSafeNames(reader.SegmentStore());
    (void)registry.ReportText();
    return 0;
}
