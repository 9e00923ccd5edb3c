#include "cli/sequence.h"

#include "core/errors.h"
#include "formats/input_base_uncompressed.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <unordered_set>
#include <unistd.h>

namespace
{

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Codes of input coherency used here.
constexpr uint8_t Twins_Code = 1;        // undecodable: "file names (sequence names e.g. 09 and 9)"
constexpr uint8_t Flavor_Code = 0;       // unsupported
constexpr uint8_t FrameSize_Code = 1;    // unsupported
constexpr uint8_t Orientation_Code = 2;  // unsupported
constexpr uint8_t GapRefused_Code = 3;   // unsupported, --no-accept-gaps
constexpr uint8_t Gap_Code = 0;          // incoherent
constexpr uint8_t Durations_Code = 1;    // incoherent

// Input coherency entries are listed by their sample texts.
void Report(errors* registry, uint8_t type, uint8_t code, const std::string& sample)
{
    registry->Error(error_kind::input_coherency, type, code, sample);
}

// The relative name: without the first `length` characters.
std::string Cut(const std::string& name, uint64_t length) { return length < name.size() ? name.substr(length) : std::string(); }

// True, with the digits, when the name is prefix + digits + suffix with at
// least `min_digits` digits.
bool MatchMember(const std::string& name, const std::string& prefix, const std::string& suffix, size_t min_digits,
                 std::string& digits)
{
    if (name.size() < prefix.size() + std::max<size_t>(min_digits, 1) + suffix.size())
        return false;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::string between = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    for (char c : between)
        if (!IsDigit(c))
            return false;
    digits = std::move(between);
    return true;
}

// The value minus one (the value is above 0), without leading zeros, then
// left-padded with '0' to `width`.
std::string DecrementPadded(const std::string& number, size_t width)
{
    std::string value = number;
    size_t i = value.size();
    while (i--)
    {
        if (value[i] != '0')
        {
            --value[i];
            break;
        }
        value[i] = '9';
    }
    size_t first = value.find_first_not_of('0');
    value = first == std::string::npos ? std::string("0") : value.substr(first);
    if (value.size() < width)
        value.insert(0, width - value.size(), '0');
    return value;
}

// A gap between the expected number and the next member found.
void ReportGap(const std::string& prefix, const std::string& expected, const std::string& found, const std::string& suffix,
               uint64_t base_path_length, const action_flags& actions, errors* registry)
{
    if (!actions[Action_Coherency] || actions[Action_AcceptGaps] || !registry)
        return;
    const bool refused = actions[Action_RefuseGaps];
    const uint8_t type = refused ? error_type::unsupported : error_type::incoherent;
    const uint8_t code = refused ? GapRefused_Code : Gap_Code;
    Report(registry, type, code, Cut(prefix + expected + suffix, base_path_length));
    std::string plus_one = expected;
    DecimalIncrement(plus_one);
    std::string plus_two = plus_one;
    DecimalIncrement(plus_two);
    const bool two_missing = DecimalCompare(found, plus_one) > 0;
    const bool three_missing = DecimalCompare(found, plus_two) > 0;
    if (three_missing)
        Report(registry, type, code, "...");
    if (two_missing)
        Report(registry, type, code, Cut(prefix + DecrementPadded(found, expected.size()) + suffix, base_path_length));
}

// An entry that sorts before the expected member and carries the value of the
// last member or of the expected one, written with other leading zeros (9 and
// 09, or 04 after 003): files that one number pattern cannot read together.
// The entry is reported with the file it clashes with: the last member, or
// the expected member when it is listed too; never a name no file has.
void CheckTwins(const std::string& name, const std::string& prefix, const std::string& suffix, const std::string& last_number,
                const std::string& next_number, bool next_listed, uint64_t base_path_length, const action_flags& actions,
                errors* registry)
{
    if (!actions[Action_Coherency] || !registry)
        return;
    std::string digits;
    if (!MatchMember(name, prefix, suffix, 1, digits))
        return;
    for (const std::string* member : {&last_number, &next_number})
        if (digits != *member && DecimalCompare(digits, *member) == 0)
        {
            const std::string& existing = member == &next_number && !next_listed ? last_number : *member;
            Report(registry, error_type::undecodable, Twins_Code, Cut(prefix + existing + suffix, base_path_length));
            Report(registry, error_type::undecodable, Twins_Code, Cut(name, base_path_length));
            return;
        }
}

// Members of a sequence found on disk beyond a gap: the folder of the first
// file is listed once, at the first gap.
class disk_members
{
public:
    // The digits of the member with the smallest value above `number`.
    bool Next(const std::string& prefix, const std::string& suffix, const std::string& number, size_t name_start,
              std::string& found)
    {
        if (!listed_)
            List(prefix, suffix, name_start);
        for (const std::string& digits : members_)
            if (digits.size() >= number.size() && DecimalCompare(digits, number) > 0)
            {
                found = digits;
                return true;
            }
        return false;
    }

private:
    void List(const std::string& prefix, const std::string& suffix, size_t name_start)
    {
        listed_ = true;
        std::string folder = prefix.substr(0, name_start);
        DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
        if (!listing)
            return;
        while (dirent* entry = readdir(listing))
        {
            std::string digits;
            if (MatchMember(folder + entry->d_name, prefix, suffix, 1, digits))
                members_.push_back(std::move(digits));
        }
        closedir(listing);
        std::sort(members_.begin(), members_.end(), [](const std::string& a, const std::string& b) { return NaturalCompare(a, b) < 0; });
    }

    bool listed_ = false;
    std::vector<std::string> members_; // in natural order: by value, fewer leading zeros first
};

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

} // namespace

void DecimalIncrement(std::string& number)
{
    size_t i = number.size();
    while (i--)
    {
        if (number[i] != '9')
        {
            ++number[i];
            return;
        }
        number[i] = '0';
    }
    number.insert(number.begin(), '1');
}

int DecimalCompare(const std::string& a, const std::string& b)
{
    size_t a_first = std::min(a.find_first_not_of('0'), a.size());
    size_t b_first = std::min(b.find_first_not_of('0'), b.size());
    size_t a_length = a.size() - a_first;
    size_t b_length = b.size() - b_first;
    if (a_length != b_length)
        return a_length < b_length ? -1 : 1;
    int c = a.compare(a_first, a_length, b, b_first, b_length);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void DetectSequence(std::vector<FileEntry>& list, bool check_on_disk, bool probe_next_file, size_t index,
                    std::vector<FileEntry>& sequence_files, uint64_t base_path_length, std::string& pattern,
                    std::string& first_number, std::string& last_number, std::string& file_list_text,
                    const action_flags& actions, errors* registry)
{
    sequence_files.clear();
    pattern.clear();
    first_number.clear();
    last_number.clear();
    file_list_text.clear();
    if (index >= list.size())
        return;

    // The number: the last run of digits of the file's own name, at most 9
    // of them; what stands before it is the prefix, what follows the suffix.
    const std::string path = list[index].name;
    size_t separator = path.find_last_of('/');
    const size_t name_start = separator == std::string::npos ? 0 : separator + 1;
    size_t last_digit = path.size();
    while (last_digit-- && !IsDigit(path[last_digit]))
        ;
    if (last_digit == size_t(-1) || last_digit < name_start)
    {
        sequence_files.push_back(list[index]);
        pattern = path;
        return;
    }
    int64_t l = int64_t(last_digit) - 1;
    while (l >= 0 && IsDigit(path[size_t(l)]))
        --l;
    if (l + 9 < int64_t(last_digit))
        l = int64_t(last_digit) - 9;
    const std::string prefix = path.substr(0, size_t(l + 1));
    const std::string suffix = path.substr(last_digit + 1);
    std::string number = path.substr(size_t(l + 1), last_digit - size_t(l));

    first_number = number;
    uint64_t size = list[index].size;
    size_t next_index = index + 1;
    bool first_time = true;
    bool gap_found = false;
    disk_members disk;
    for (;;)
    {
        sequence_files.push_back({prefix + number + suffix, size});
        size = 0;
        last_number = number;
        DecimalIncrement(number);
        const std::string next_name = prefix + number + suffix;

        if (check_on_disk)
        {
            if (Exists(next_name))
                continue;
            // A sequence found on disk goes on after a gap too, as one found
            // in the list does; ending at the gap would leave the later files
            // out of the archive without a word.
            std::string found;
            if (!disk.Next(prefix, suffix, number, name_start, found))
                break;
            ReportGap(prefix, number, found, suffix, base_path_length, actions, registry);
            number = found;
            gap_found = true;
            continue;
        }

        if (next_index < list.size() && list[next_index].name == next_name)
        {
            size = list[next_index].size;
            ++next_index;
            continue;
        }

        // Take the members found since the last removal out of the list.
        list.erase(list.begin() + std::ptrdiff_t(first_time ? index + 1 : index), list.begin() + std::ptrdiff_t(next_index));
        if (first_time)
        {
            ++index;
            first_time = false;
        }
        // Entries that sort before the expected file belong to something else
        // and stay.
        const size_t skipped = index;
        while (index < list.size() && NaturalCompare(next_name, list[index].name) > 0)
            ++index;
        const bool next_listed = index < list.size() && list[index].name == next_name;
        for (size_t j = skipped; j < index; ++j)
            CheckTwins(list[j].name, prefix, suffix, last_number, number, next_listed, base_path_length, actions, registry);
        if (index >= list.size())
            break;
        if (list[index].name != next_name)
        {
            size_t found = list.size();
            std::string digits;
            for (size_t j = index; j < list.size(); ++j)
                if (MatchMember(list[j].name, prefix, suffix, number.size(), digits))
                {
                    found = j;
                    break;
                }
            if (found == list.size() || DecimalCompare(digits, number) <= 0)
                break;
            ReportGap(prefix, number, digits, suffix, base_path_length, actions, registry);
            number = digits;
            gap_found = true;
            index = found;
        }
        size = list[index].name == prefix + number + suffix ? list[index].size : 0;
        next_index = index + 1;
    }

    // A file that follows the last member on disk would be read by the
    // pattern too: list the members instead.
    if (probe_next_file && Exists(prefix + number + suffix))
        gap_found = true;

    if (check_on_disk)
    {
        const std::string& last_member = sequence_files.back().name;
        std::unordered_set<std::string> members;
        for (const FileEntry& member : sequence_files)
            members.insert(member.name);
        list.erase(std::remove_if(list.begin() + std::ptrdiff_t(index) + 1, list.end(),
                                  [&](const FileEntry& entry) {
                                      return NaturalCompare(entry.name, last_member) <= 0 && members.count(entry.name);
                                  }),
                   list.end());
    }

    pattern = prefix + "%0" + char('0' + first_number.size()) + "d" + suffix;
    if (gap_found)
        for (const FileEntry& member : sequence_files)
            file_list_text += member.name + '\n';
}

void CheckDurations(const std::vector<double>& durations, const std::vector<std::string>& names, errors* registry)
{
    if (durations.empty() || !registry)
        return;
    auto [min, max] = std::minmax_element(durations.begin(), durations.end());
    if (!(*max > *min + 1.0))
        return;
    auto sample = [&](std::vector<double>::const_iterator it) {
        size_t i = size_t(it - durations.begin());
        char seconds[64];
        std::snprintf(seconds, sizeof(seconds), "%.6f", *it);
        return (i < names.size() ? names[i] : std::string()) + " (" + seconds + "s)";
    };
    Report(registry, error_type::incoherent, Durations_Code, sample(min));
    Report(registry, error_type::incoherent, Durations_Code, sample(max));
}

bool CompareWithFirstFile(const sequence_format& first, const input_base_uncompressed& reader, errors* registry)
{
    bool differs = false;
    if (reader.Flavor != first.flavour)
    {
        differs = true;
        if (registry)
        {
            std::string name = reader.Flavor == uint64_t(-1) ? std::string("unknown") : reader.Flavor_String();
            Report(registry, error_type::unsupported, Flavor_Code,
                   reader.FileName + " (" + name + " instead of " + first.flavour_name + ")");
        }
    }
    if (reader.Width != first.width || reader.Height != first.height)
    {
        differs = true;
        if (registry)
            Report(registry, error_type::unsupported, FrameSize_Code,
                   reader.FileName + " (" + std::to_string(reader.Width) + "x" + std::to_string(reader.Height) + " instead of " +
                       std::to_string(first.width) + "x" + std::to_string(first.height) + ")");
    }
    if (reader.Orientation != first.orientation)
    {
        differs = true;
        if (registry)
            Report(registry, error_type::unsupported, Orientation_Code,
                   reader.FileName + " (" + std::to_string(reader.Orientation) + " instead of " +
                       std::to_string(first.orientation) + ")");
    }
    return differs;
}
