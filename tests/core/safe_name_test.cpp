/*
 * Pins down how a name is repaired in place and when a name is refused because that repair would
 * alter it. SafeRelativeName and SafeStoredName rewrite their argument, while StoredName_Change
 * returns a reason, empty when the name is kept. Tables fix single cases, then two runs over every
 * short string of a small alphabet check rules that must hold in general. The last of them ties
 * the refusal to the repair, so a change to one without the other fails there.
 */
#include "core/safe_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SafeName, Table)
{
    struct name_case
    {
        std::string stored, safe;
    };
    const name_case cases[] = {
        {"a/b.dpx", "a/b.dpx"},
        {"/a/b.dpx", "a/b.dpx"},
        {"///a", "a"},
        {"..\\..\\x", "x"},
        {"..//x", "x"},          // the removed ".." must not leave a leading '/'
        {"x/../y", "x/y"},       // not resolved against the component before it
        {"a..b/c", "a..b/c"},
        {"x/..", "x"},
        {"..", ""},
        {"../../x", "x"},
        {"/../x", "x"},
        {"a\\b\\c.dpx", "a/b/c.dpx"},
        {"a/../../..", "a"},
        {"../", ""},
        {"...", "..."},
        {"./x", "./x"},
        {"x/.../y", "x/.../y"},
        {std::string("..\0/x", 5), ""}, // a name ends at its first NUL
        {std::string("a\0b", 3), "a"},
        {"", ""},
    };
    for (const name_case& c : cases)
    {
        std::string name = c.stored;
        SafeRelativeName(name);
        EXPECT_EQ(name, c.safe) << c.stored;
    }
}

// Whatever the bytes, no component of the result is ".." and it never
// starts with '/'.
TEST(SafeName, NeverLeavesTheFolder)
{
    const char alphabet[] = {'.', '/', '\\', 'a', '\0'};
    // Each code is read as seven base-5 digits, lowest first, one character per digit, which gives
    // 78125 names. Code 5 has the digits 0, 1, 0, 0, 0, 0, 0 and gives "./.....".
    for (uint32_t code = 0; code < 5 * 5 * 5 * 5 * 5 * 5 * 5; code++)
    {
        std::string name;
        for (uint32_t c = code, i = 0; i < 7; i++, c /= 5)
            name += alphabet[c % 5];
        std::string safe = name;
        SafeRelativeName(safe);
        ASSERT_TRUE(safe.empty() || safe[0] != '/') << name;
        ASSERT_EQ(safe.find('\0'), std::string::npos);
        ASSERT_EQ(safe.find('\\'), std::string::npos);
        // With a slash on both sides, one search finds ".." as the first, middle, last or sole
        // component. An empty result becomes "//" and passes.
        std::string padded = "/" + safe + "/";
        ASSERT_EQ(padded.find("/../"), std::string::npos) << safe;
    }
}

TEST(SafeName, StoredNameChangeTable)
{
    struct change_case
    {
        std::string name, reason; // reason: the start of it, empty when kept
    };
    const change_case cases[] = {
        {"reel/scans/f_0001.dpx", ""},
        {"reel/caf\xC3\xA9.txt", ""}, // UTF-8
        {"reel/a..b/..c/d..", ""},
        {"reel/./a", ""},
        {"/reel/a.wav", ""},   // separators alone change no name
        {"reel//a.wav", ""},
        {"", ""},
        {"reel/a\\b.txt", "holds a '\\', which a restore reads as a folder separator"},
        {"reel/caf\xE9.txt", "is not valid UTF-8, a restore reads it as Windows-1252 text"},
        {"caf\xE9/a.wav", "is not valid UTF-8"},
        {"reel/caf\xE9\\x", "is not valid UTF-8"},
        {"../a.wav", "holds a \"..\" folder, which a restore leaves out"},
        {"reel/..", "holds a \"..\" folder"},
        {std::string("reel/a\0b", 8), "holds a NUL byte"},
    };
    for (const change_case& c : cases)
    {
        std::string reason = StoredName_Change(c.name);
        // An empty expected reason needs its own branch: as a prefix it would match any text, so a
        // wrongly refused name would pass.
        if (c.reason.empty())
            EXPECT_EQ(reason, "") << c.name;
        else
            EXPECT_EQ(reason.compare(0, c.reason.size(), c.reason), 0) << c.name << ": " << reason;
    }
}

// The refusal asks the restore's own repair: a name it lets through comes
// back with the same file and folder names, and one it refuses does not.
TEST(SafeName, StoredNameChangeAgreesWithTheRestore)
{
    const std::string alphabet[] = {"a", "/", "\\", ".", "\xE9", "\xC3\xA9", std::string(1, '\0')};
    // Splits at '/' alone and drops empty parts, so "/a//a" and "a/a" compare equal. A backslash
    // stays inside its part, so a repair that turns it into a slash shows up as a different list.
    auto components = [](const std::string& name) {
        std::vector<std::string> parts;
        size_t begin = 0;
        // The last part sets begin to size + 1, which ends the loop; an empty name takes one pass
        // and gives no parts.
        while (begin <= name.size())
        {
            size_t end = name.find('/', begin);
            if (end == std::string::npos)
                end = name.size();
            if (end > begin)
                parts.push_back(name.substr(begin, end - begin));
            begin = end + 1;
        }
        return parts;
    };
    const uint32_t symbols = sizeof(alphabet) / sizeof(alphabet[0]);
    uint32_t total = 1;
    for (int i = 0; i < 6; i++)
        total *= symbols;
    // Covers 7^6 = 117649 names. The symbols are strings because one of them is a two-byte UTF-8
    // character, so a name has 6 to 12 bytes.
    for (uint32_t code = 0; code < total; code++)
    {
        std::string name;
        for (uint32_t c = code, i = 0; i < 6; i++, c /= symbols)
            name += alphabet[c % symbols];
        std::string restored = name;
        SafeStoredName(restored);
        const bool same = components(restored) == components(name);
        ASSERT_EQ(StoredName_Change(name).empty(), same) << name << " -> " << restored;
    }
}
