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
    size_t at = 0;
    for (const std::string& piece : in_order)
    {
        size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece;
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
        size_t end = text.find('\n', begin);
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (line.empty() || line[0] == ' ')
            continue;
        EXPECT_TRUE(std::regex_match(line, std::regex("[A-Z][A-Z ]*"))) << line;
    }
}

} // namespace
