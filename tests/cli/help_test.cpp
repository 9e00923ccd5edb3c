/*
 * Pins the wording and layout of the usage, version and help texts, so that a moved option or a
 * changed promise fails a test. What is printed is captured from stdout and, for the help,
 * compared once with HelpText(); the other help checks then search that string directly. For the
 * wording of single options, Entry cuts out one description and Flat joins its lines, so a phrase
 * is found wherever the text wraps.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace
{

TEST(Help, UsageAndVersionLines)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(PrintUsage("./inkwashed"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Usage: \"./inkwashed [options] DirectoryName [options]\"\n"
              "\"./inkwashed --help\" for displaying more information\n"
              "or \"man ./inkwashed\" for displaying the man page\n");

    testing::internal::CaptureStdout();
    EXPECT_EQ(PrintVersion(), 0);
    std::string version = testing::internal::GetCapturedStdout();
    EXPECT_EQ(version, std::string("INKwashed ") + Product_Version() + "\n");
    // regex_match has to cover the whole string, so a suffix after the eight digits fails;
    // "01.02.00000003" would pass.
    EXPECT_TRUE(std::regex_match(std::string(Product_Version()), std::regex("[0-9]{2}\\.[0-9]{2}\\.[0-9]{8}")));
    EXPECT_STREQ(Product_Name(), "INKwashed");
}

TEST(Help, SectionsAndOptionsInOrder)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(PrintHelp(), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string& text = HelpText();
    EXPECT_EQ(printed, text + "\n");
    ASSERT_EQ(text.back(), '\n');

    // Headings at the left margin, in this order; every option entry
    // indented by seven blanks, its description by fourteen.
    const std::vector<std::string> in_order = {
        "NAME\n", "SYNOPSIS\n", "       inkwashed [option ...] (folder | file ...) [option ...]\n", "DESCRIPTION\n",
        "OPTIONS\n", "   GENERAL OPTIONS\n", "       --help | -h\n", "       --help-edit\n", "       --version\n",
        "       --attachment-max-size value | -s value\n", "       --display-command | -d\n",
        "       --output-name value | -o value\n", "       --compute-output-hash\n", "       --output-version value\n",
        "       --bin-name value | -b value\n", "       --inkwashed-file-name value | -r value\n", "       --decoder value\n",
        "       --io-threads value\n", "       --quiet\n", "       --show-stats\n", "       -y\n", "       -n\n",
        "       --log-name value\n", "   ACTIONS\n", "       --all\n", "       --none\n", "       --check\n",
        "       --quick-check\n", "       --no-check\n", "       --info\n", "       --no-info\n", "       --check-padding\n",
        "       --quick-check-padding\n", "       --no-check-padding\n", "       --coherency\n", "       --no-coherency\n",
        "       --quorl\n", "       --no-quorl\n", "       --decode\n", "       --no-decode\n", "       --encode\n",
        "       --no-encode\n", "       --edit \"key=value\"\n", "       --hash\n", "       --no-hash\n", "       --framemd5\n",
        "       --framemd5-an\n", "       --framemd5-name value\n", "       --no-framemd5\n", "       --accept-gaps\n",
        "       --no-accept-gaps\n", "          INPUT RELATED OPTIONS\n", "       --file\n", "       -framerate value\n",
        "   ENCODING RELATED OPTIONS\n", "       -c:a value\n", "       -c:v value\n", "       -coder value\n",
        "       -context value\n", "       -f value\n", "       -g value\n", "       -level value\n", "       -slicecrc value\n",
        "       -slices value\n", "EXAMPLE\n", "EXAMPLE\n", "EXAMPLE\n", "COPYRIGHT\n", "DISCLAIMER\n",
    };
    // The position moves past each piece found, which enforces the order and makes the three
    // "EXAMPLE" pieces match three separate headings. Text between two pieces is skipped, so an
    // option missing from this list goes unnoticed. The line break ending a piece keeps "--check"
    // from matching "--check-padding".
    size_t at = 0;
    for (const std::string& piece : in_order)
    {
        size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece;
        // A piece has to start its line; otherwise seven blanks and an option could match the tail
        // of a more deeply indented line.
        EXPECT_TRUE(found == 0 || text[found - 1] == '\n') << piece;
        at = found + piece.size();
    }

    // Accepted, but not shown.
    for (const char* hidden : {"       -i ", "       --io ", "       --io\n", "       -threads", "       -loglevel", "       -v\n", "       -map"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;

    // Every body line is indented by 7 or more blanks, every heading starts
    // at the margin in capitals.
    size_t begin = 0;
    while (begin < text.size())
    {
        // The text ends in a line break, asserted above, so one is found for each line. Without it
        // end would be npos, end + 1 would wrap to 0 and the loop would start over.
        size_t end = text.find('\n', begin);
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (line.empty() || line[0] == ' ')
            continue;
        EXPECT_TRUE(std::regex_match(line, std::regex("[A-Z][A-Z ]*"))) << line;
    }
}

// The description of one option entry, up to the next entry.
std::string Entry(const std::string& option)
{
    const std::string& text = HelpText();
    size_t begin = text.find("\n       " + option + "\n");
    // The option must be the complete entry line, with any alias or value, as in "--help | -h". An
    // unknown one gives an empty string, in which a search for forbidden wording trivially
    // succeeds, so such searches need a search for expected wording beside them.
    if (begin == std::string::npos)
        return std::string();
    // The 9 covers the line break before the entry, its seven blanks and the line break after it;
    // for "--hash" begin moves by 15, to the start of the description.
    begin += option.size() + 9;
    size_t end = text.find("\n\n", begin);
    // If no blank line follows, end is npos and substr returns the rest of the text.
    return text.substr(begin, end - begin);
}

// Squeezes the line breaks and indents of a description into single blanks.
std::string Flat(const std::string& description)
{
    return std::regex_replace(description, std::regex("\\s+"), " ");
}

TEST(Help, PaddingAndHashListsAsTheCodeDoesThem)
{
    // Without a search, padding bits inside data words are lost, and
    // --no-check-padding searches no file, the first included.
    const std::string check = Flat(Entry("--check-padding"));
    EXPECT_EQ(check.find("always kept"), std::string::npos) << check;
    EXPECT_NE(check.find("kept in the reversibility data"), std::string::npos) << check;
    const std::string quick = Flat(Entry("--quick-check-padding"));
    EXPECT_NE(quick.find("otherwise they are lost"), std::string::npos) << quick;
    const std::string none = Flat(Entry("--no-check-padding"));
    EXPECT_EQ(none.find("beyond the first file"), std::string::npos) << none;
    EXPECT_NE(none.find("not even in the first file of a sequence"), std::string::npos) << none;
    EXPECT_NE(none.find("are lost"), std::string::npos) << none;

    // When the lists are read, and what a difference does.
    const std::string hash = Flat(Entry("--hash"));
    EXPECT_NE(hash.find("a source whose MD5 differs from its list is an error, with both MD5s, and nothing is encoded"),
              std::string::npos)
        << hash;
    EXPECT_NE(hash.find("compared with the hash lists among its attachments too"), std::string::npos) << hash;
    EXPECT_NE(hash.find("Without --hash (or --quorl) hash lists are not read"), std::string::npos) << hash;
}

} // namespace
