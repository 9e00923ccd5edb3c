#include "core/safe_name.h"

#include <gtest/gtest.h>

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
        std::string padded = "/" + safe + "/";
        ASSERT_EQ(padded.find("/../"), std::string::npos) << safe;
    }
}
