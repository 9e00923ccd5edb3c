/*
 * Matches MD5 digests by file name, using binary search over sorted vectors. Until NoMoreHashFiles
 * sorts the lists and sets closed_, computed digests and present names are only queued; the close
 * replays them through Compare, and later arrivals go there directly. Compare marks matched
 * entries in place and Finish reports those left unmarked, so Finish belongs after both the close
 * and the last arrival. One mutex guards the lists; Compare and IsHashFile count on their caller
 * holding it.
 */
#include "formats/hashes.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "core/text.h"

namespace
{

// Codes of the hash-list comparison in the error registry.
enum hash_code : uint8_t
{
    NotSame = 0,
    NotListed = 1,
    NotPresent = 2,
    NotSameAsList = 3, // an error with both digests, whatever ReportAsErrors says
};

// MD5 of empty content: d41d8cd98f00b204e9800998ecf8427e.
constexpr uint8_t EmptyMD5[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                  0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};

std::string Hex(const uint8_t md5[16])
{
    static const char Digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; i++)
    {
        text += Digits[md5[i] >> 4];
        text += Digits[md5[i] & 0xF];
    }
    return text;
}

} // namespace

// std::string compares through char_traits<char>, which orders bytes as
// unsigned values, a proper prefix first.
bool operator<(const hashes::value& a, const hashes::value& b)
{
    // The name decides first and the digest only breaks ties, so a list sorted this way is also
    // ordered by name alone, as Hash_FileSearch needs, and identical entries end up side by side
    // for std::unique.
    int c = a.Name.compare(b.Name);
    if (c)
        return c < 0;
    return std::memcmp(a.MD5, b.MD5, 16) < 0;
}

bool operator==(const hashes::value& a, const hashes::value& b)
{
    return a.Name == b.Name && !std::memcmp(a.MD5, b.MD5, 16);
}

bool hashes::Hash_FileSearch::operator()(const value& entry, const std::string& name) const
{
    return entry.Name < name;
}

bool hashes::Hash_FileSearch::operator()(const std::string& name, const value& entry) const
{
    return name < entry.Name;
}

hashes::hashes(errors* errors_registry) : errors_(errors_registry) {}

void hashes::FromHashFile(const buffer_base& name, const uint8_t md5[16])
{
    FromHashFile(std::string(name), md5);
}

void hashes::FromHashFile(const std::string& name, const uint8_t md5[16])
{
    value v;
    v.Name = name;
    std::memcpy(v.MD5, md5, 16);
    std::lock_guard<std::mutex> lock(mutex_);
    listed_.push_back(std::move(v));
}

uint64_t hashes::FromHashFile_Count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return listed_.size();
}

void hashes::FromHashFile_Resize(uint64_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Shrinks only: with 10 entries noted before a file and 14 after it, a count of 10 drops the
    // last 4. This relies on arrival order, which the sort in NoMoreHashFiles destroys.
    if (count < listed_.size())
        listed_.resize(count);
}

void hashes::HashFiles_Add(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hash_files_.push_back(name);
    hash_files_count_.store(hash_files_.size());
}

void hashes::LeftOut_Add(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    left_out_.push_back(name);
}

bool hashes::IsHashFile(const std::string& name) const
{
    return std::find(hash_files_.begin(), hash_files_.end(), name) != hash_files_.end();
}

void hashes::Report(uint8_t code, const std::string& name) const
{
    if (!errors_ || ((code == NotListed || code == NotPresent) && !ReportCoverage))
        return;
    errors_->Error(error_kind::hash_lists, ReportAsErrors ? error_type::undecodable : error_type::invalid, code, name);
}

void hashes::Report_Differs(const value& listed, const uint8_t md5[16]) const
{
    // Report would file the finding as invalid when ReportAsErrors is off, so the registry is
    // called directly to keep a differing digest undecodable.
    if (ReportAsErrors)
        Report(NotSame, listed.Name);
    else if (errors_)
        errors_->Error(error_kind::hash_lists, error_type::undecodable, NotSameAsList,
                       listed.Name + " (computed " + Hex(md5) + ", listed " + Hex(listed.MD5) + ")");
}

void hashes::Compare(const std::string& name, const uint8_t* md5)
{
    bool by_computed = ComputedAsReference;
    // With nothing listed there is nothing to compare against; going on would count every file as
    // unlisted.
    if (!by_computed && listed_.empty())
        return;
    std::vector<value>& reference = by_computed ? computed_ : listed_;
    auto range = std::equal_range(reference.begin(), reference.end(), name, Hash_FileSearch());
    if (range.first == range.second)
    {
        if (IsHashFile(name))
            return;
        if (CollectUnlisted)
            Unlisted.push_back(name);
        else
            Report(NotListed, name);
        return;
    }
    // A name listed with two digests gets a report for each one that differs.
    for (auto it = range.first; it != range.second; ++it)
    {
        // Set even when the digest differs: the file is there, so Finish must not report it as
        // missing as well.
        it->Flags |= value::Matched;
        if (md5 && std::memcmp(it->MD5, md5, 16))
            Report_Differs(*it, md5);
    }
}

void hashes::FromComputedHash(const std::string& name, const uint8_t md5[16])
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the lock, so a digest either enters computed_ before the close replays it or
    // finds the store closed and is compared at once; none falls between.
    if (!closed_)
    {
        if (!IsHashFile(name))
        {
            value v;
            v.Name = name;
            std::memcpy(v.MD5, md5, 16);
            computed_.push_back(std::move(v));
        }
        return;
    }
    Compare(name, md5);
}

void hashes::FromPresentFile(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_)
    {
        if (!IsHashFile(name))
            present_.push_back(name);
        return;
    }
    Compare(name, nullptr);
}

bool hashes::ListedDiffers(const std::string& name, const uint8_t md5[16])
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_)
        return false;
    // Searches listed_ even with ComputedAsReference and leaves the flags alone. If a name is
    // listed with two digests, one that differs is enough for true; an unlisted name gives false.
    auto range = std::equal_range(listed_.begin(), listed_.end(), name, Hash_FileSearch());
    for (auto it = range.first; it != range.second; ++it)
        if (std::memcmp(it->MD5, md5, 16))
            return true;
    return false;
}

bool hashes::NoMoreHashFiles()
{
    if (!closed_)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tested again under the lock, since another thread may have closed the store after the
        // first test. With neither listed entries nor ComputedAsReference the store stays open,
        // and a later call can still close it.
        if (!closed_ && (ComputedAsReference || !listed_.empty()))
        {
            std::sort(listed_.begin(), listed_.end());
            // Drops exact repeats of name and digest; the same name with another digest stays.
            listed_.erase(std::unique(listed_.begin(), listed_.end()), listed_.end());
            std::sort(computed_.begin(), computed_.end());
            std::sort(left_out_.begin(), left_out_.end());
            closed_ = true;
            // Digests computed before the close are compared exactly like
            // later ones; those of names that turned out to be hash files
            // are passed over.
            if (!listed_.empty())
            {
                // Compare only sets flags, also in computed_ itself (with
                // ComputedAsReference): the list keeps its shape.
                for (size_t i = 0; i < computed_.size(); i++)
                    Compare(computed_[i].Name, computed_[i].MD5);
                // A file given by name as well as by digest (parsed twice)
                // was compared with its digest already.
                std::sort(present_.begin(), present_.end());
                present_.erase(std::unique(present_.begin(), present_.end()), present_.end());
                for (const std::string& name : present_)
                    if (!std::binary_search(computed_.begin(), computed_.end(), name, Hash_FileSearch()))
                        Compare(name, nullptr);
            }
            present_.clear();
        }
    }
    // The earlier lock ended with its block; a std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(mutex_);
    return !listed_.empty();
}

void hashes::Finish()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_ || (!ComputedAsReference && listed_.empty()))
        return;
    for (const value& v : ComputedAsReference ? computed_ : listed_)
        if (!(v.Flags & value::Matched) && !IsHashFile(v.Name) &&
            !std::binary_search(left_out_.begin(), left_out_.end(), v.Name))
            Report(NotPresent, v.Name);
}

void hashes::RemoveEmptyFiles()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The entries that remain keep their order, so a closed store stays searchable without another
    // sort.
    listed_.erase(std::remove_if(listed_.begin(), listed_.end(),
                                 [](const value& v) { return !std::memcmp(v.MD5, EmptyMD5, 16); }),
                  listed_.end());
}

void hashes::RepairFileNames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (value& v : listed_)
        FixUtf8(v.Name);
    // Repaired names may sort elsewhere, and the binary searches of a closed store need the order
    // restored.
    if (closed_)
        std::sort(listed_.begin(), listed_.end());
}
