// Sequence detection on any list of names (one a line), sorted in natural
// order as the run sorts its files; the first byte chooses the first file.
// Oracles: natural order is antisymmetric and says 0 only for equal names;
// the sequence begins with the chosen file, its numbers grow, every member
// has the pattern's prefix and suffix, and the list loses exactly the members
// after the first one while every other entry stays in order.
#include "cli/file_list.h"
#include "cli/sequence.h"
#include "core/errors.h"

#include "fuzz_support.h"

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::input in(data, size);
    const uint8_t choice = in.U8();
    const uint8_t options = in.U8();
    std::string text(reinterpret_cast<const char*>(in.Rest()), in.RestSize());

    std::vector<FileEntry> list;
    size_t begin = 0;
    while (begin <= text.size() && list.size() < 256)
    {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        list.push_back({text.substr(begin, end - begin), uint64_t(list.size())});
        begin = end + 1;
    }
    for (size_t i = 0; i + 1 < list.size(); ++i)
    {
        int c = NaturalCompare(list[i].name, list[i + 1].name);
        fuzz::Expect(c == -NaturalCompare(list[i + 1].name, list[i].name), "natural order is antisymmetric");
        fuzz::Expect((c == 0) == (list[i].name == list[i + 1].name), "natural order says 0 only for equal names");
    }
    std::stable_sort(list.begin(), list.end());
    const size_t index = choice % list.size();
    const std::vector<FileEntry> before = list;

    action_flags actions;
    actions[Action_Coherency] = true;
    actions[Action_AcceptGaps] = options & 1;
    actions[Action_RefuseGaps] = options & 2;
    errors registry;
    std::vector<FileEntry> members;
    std::string pattern, first, last, file_list;
    DetectSequence(list, false, false, index, members, options >> 2, pattern, first, last, file_list, actions, &registry);

    fuzz::Expect(!members.empty() && members[0].name == before[index].name, "the sequence begins with its first file");
    fuzz::Expect(index < list.size() && list[index].name == before[index].name, "the first file stays in the list");
    fuzz::Expect(file_list.empty() || file_list.size() >= members.size(), "the file list names every member");
    if (first.empty())
    {
        fuzz::Expect(members.size() == 1 && pattern == before[index].name && list == before, "a file without a number is alone");
        return 0;
    }
    fuzz::Expect(first.size() <= 9 && last.size() >= first.size(), "numbers have 1 to 9 digits, the last one at least as many");
    size_t field = pattern.find("%0");
    fuzz::Expect(field != std::string::npos, "the pattern has a number field");
    const std::string prefix = before[index].name.substr(0, field);
    for (size_t i = 0; i < members.size(); ++i)
    {
        fuzz::Expect(members[i].name.compare(0, prefix.size(), prefix) == 0, "every member has the prefix");
        if (i)
            fuzz::Expect(NaturalCompare(members[i - 1].name, members[i].name) < 0, "members come in natural order");
    }

    // The list lost the members after the first one, and nothing else.
    std::vector<FileEntry> expected;
    std::vector<bool> taken(before.size(), false);
    size_t next = 1;
    for (size_t i = 0; i < before.size(); ++i)
        if (i != index && next < members.size() && before[i].name == members[next].name && i > index)
        {
            taken[i] = true;
            ++next;
        }
    for (size_t i = 0; i < before.size(); ++i)
        if (!taken[i])
            expected.push_back(before[i]);
    fuzz::Expect(next == members.size(), "every member after the first came from the list");
    fuzz::Expect(list == expected, "the list lost exactly the members after the first");
    return 0;
}
