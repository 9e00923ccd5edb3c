// The manual page: the layout rules and escapes of the converter on small
// help texts, and the page of this build (written by make_man_page) rendered
// by groff against the help that the executable prints.
#include "cli/help.h"
#include "cli/man_page.h"

#include "support/programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

using test_support::temp_dir;

const man_page_header Header{"TOOL", "1", "Tool 01.02.20260101", "User Commands"};

const char TitleLines[] = ".\\\" Made from the text of --help by make_man_page: change that text, not this file.\n"
                          ".TH \"TOOL\" \"1\" \"\" \"Tool 01.02.20260101\" \"User Commands\"\n"
                          ".nh\n";

TEST(ManPage, LayoutAndEscapes)
{
    struct layout_case
    {
        const char* help;
        const char* body; // the page after its title lines
    };
    const layout_case cases[] = {
        // A heading, body text, paragraphs.
        {"NAME\n       tool - does things\n", ".SH\nNAME\ntool \\- does things\n"},
        {"A\n       one\n       two\n\n       three\n", ".SH\nA\none\ntwo\n.PP\nthree\n"},
        // Subheadings, indented by fewer than 7 blanks or by 8 to 13.
        {"A\n   SUB ONE\n       x\n\n          SUB 2\n       y\n", ".SH\nA\n.SS\nSUB ONE\nx\n.SS\nSUB 2\ny\n"},
        // An entry: its tag (options bold, values italic), its description,
        // a second paragraph of it; then body text again.
        {"OPTIONS\n       --name value | -n value\n              Sets it.\n              Twice.\n\n              More.\n\n       Body.\n",
         ".SH\nOPTIONS\n.TP\n\\fB\\-\\-name\\fR \\fIvalue\\fR | \\fB\\-n\\fR \\fIvalue\\fR\nSets it.\nTwice.\n.IP\nMore.\n.PP\nBody.\n"},
        {"D\n       Matroska  file\n              Read.\n       --edit \"key=value\"\n              Edit.\n",
         ".SH\nD\n.TP\n\\fIMatroska\\fR \\fIfile\\fR\nRead.\n.TP\n\\fB\\-\\-edit\\fR \\fI\"key=value\"\\fR\nEdit.\n"},
        // An example: kept line by line with its own indentation, ended by an
        // empty line or by the next heading.
        {"EXAMPLE\n       Run:\n\n              tool --all x\n                (note)\n\n       After.\n",
         ".SH\nEXAMPLE\nRun:\n.IP\n.nf\ntool \\-\\-all x\n  (note)\n.fi\n.PP\nAfter.\n"},
        {"E\n       Run:\n\n              x\n\n              y\nNEXT\n       z\n",
         ".SH\nE\nRun:\n.IP\n.nf\nx\n.fi\n.IP\n.nf\ny\n.fi\n.SH\nNEXT\nz\n"},
        {"E\n       Run:\n\n              .x\n       Then.\n", ".SH\nE\nRun:\n.IP\n.nf\n\\&.x\n.fi\n.PP\nThen.\n"},
        // Lines that would be requests, backslashes, an abbreviation at the
        // end of a line, quotes, trailing blanks.
        {"A\n       .hidden\n       'quoted'\n       C:\\dir\\ \"x\"  \n", ".SH\nA\n\\&.hidden\n\\&'quoted'\nC:\\edir\\e \"x\"\n"},
        {"A\n       off, e.g.\n       i.e.\n       end.\n", ".SH\nA\noff, e.g.\\&\ni.e.\\&\nend.\n"},
        // Characters beyond ASCII, up to four bytes of UTF-8.
        {"A\n       \xC2\xA9 \xE2\x80\x94 \xF0\x9F\x8E\x9E\n", ".SH\nA\n\\[u00A9] \\[u2014] \\[u1F39E]\n"},
    };
    for (const layout_case& c : cases)
    {
        std::string error;
        EXPECT_EQ(ManPage(c.help, Header, error), TitleLines + std::string(c.body)) << c.help;
        EXPECT_EQ(error, "") << c.help;
    }

    // The title line: quotes and dashes of its fields escaped.
    std::string error;
    EXPECT_EQ(ManPage("", {"A-B", "1", "say \"hi\"", "x"}, error),
              ".\\\" Made from the text of --help by make_man_page: change that text, not this file.\n"
              ".TH \"A\\-B\" \"1\" \"\" \"say \\(dqhi\\(dq\" \"x\"\n.nh\n");
}

TEST(ManPage, RefusesWhatItCannotShow)
{
    struct refusal
    {
        const char* help;
        const char* error;
    };
    const refusal cases[] = {
        {"       text\n", "line 1: text before the first heading"},
        {"Name\n", "line 1: a heading is written in capitals"},
        {"A\n         lower\n", "line 2: a subheading is written in capitals; body text is indented by 7 or 14 blanks"},
        {"A\n              x\n", "line 2: an indented block follows neither an entry tag nor body text and an empty line"},
        {"A\n       one\n       two\n              desc\n",
         "line 3: body text runs into an indented block without an empty line between them"},
        {"A\n       --x\n              d\n                 deeper\n", "line 4: a description is indented by 14 blanks"},
        {"A\n       tab\there\n", "line 2: a control character or malformed UTF-8"},
        {"A\n       bell\a\n", "line 2: a control character or malformed UTF-8"},
        {"A\n       \xFF\n", "line 2: a control character or malformed UTF-8"},
        {"A\n       \xC0\x80\n", "line 2: a control character or malformed UTF-8"},     // overlong
        {"A\n       \xE0\x80\x80\n", "line 2: a control character or malformed UTF-8"}, // overlong
        {"A\n       \xED\xA0\x80\n", "line 2: a control character or malformed UTF-8"}, // surrogate
        {"A\n       \xF4\x90\x80\x80\n", "line 2: a control character or malformed UTF-8"}, // beyond U+10FFFF
        {"A\n       \xE2\x80\n", "line 2: a control character or malformed UTF-8"},     // cut short
        {"A\n       \xE2\x80x\n", "line 2: a control character or malformed UTF-8"},    // not a continuation
        {"A\n       \xC2\x85\n", "line 2: a control character or malformed UTF-8"},     // C1 control
        {"A\n       --x\xFF\n              d\n", "line 2: a control character or malformed UTF-8"},
    };
    for (const refusal& c : cases)
    {
        std::string error;
        EXPECT_EQ(ManPage(c.help, Header, error), "") << c.help;
        EXPECT_EQ(error, c.error) << c.help;
    }
    std::string error;
    EXPECT_EQ(ManPage("A\n", {"A", "1", "tab\t", "x"}, error), "");
    EXPECT_EQ(error, "the title line holds a control character or malformed UTF-8");
}

// The words of a text, in order.
std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The non-empty lines of a text, leading and trailing blanks removed and
// inner runs of blanks made one.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        std::string joined;
        for (const std::string& word : Words(line))
            joined += (joined.empty() ? "" : " ") + word;
        if (!joined.empty())
            lines.push_back(joined);
    }
    return lines;
}

TEST(ManPage, PageOfTheBuildRendersWithoutWarnings)
{
    ASSERT_TRUE(test_support::Programs({"groff"}));
    temp_dir tmp;
    const std::string page = test_support::ReadFile(INKWASHED_MAN_PAGE);
    ASSERT_NE(page, "") << INKWASHED_MAN_PAGE;
    EXPECT_NE(page.find(".TH \"INKWASHED\" \"1\" \"\" \"INKwashed " + std::string(Product_Version()) + "\" \"User Commands\"\n"),
              std::string::npos);

    // The default device (PostScript) as in the check of a page, and the
    // terminal devices that man uses.
    for (const char* device : {"", " -Tutf8", " -Tascii"})
    {
        std::string warnings = tmp.File("warnings.txt");
        EXPECT_EQ(test_support::Run(std::string("groff -man -ww -z") + device + " '" INKWASHED_MAN_PAGE "' 2>'" + warnings + "'"), 0)
            << device;
        EXPECT_EQ(test_support::ReadFile(warnings), "") << device;
    }
}

TEST(ManPage, PageOfTheBuildSaysWhatTheHelpSays)
{
    ASSERT_TRUE(test_support::Programs({"groff"}));
    const std::string help = test_support::Capture("'" INKWASHED_EXECUTABLE "' --help 2>/dev/null");
    ASSERT_EQ(help.rfind(HelpText(), 0), 0u);
    // Plain text, as on a terminal without bold or underlining.
    const std::vector<std::string> rendered =
        Lines(test_support::Capture("groff -man -Tascii -P-c -P-b -P-u '" INKWASHED_MAN_PAGE "' 2>/dev/null"));
    ASSERT_GE(rendered.size(), 3u);
    EXPECT_EQ(rendered.front(), "INKWASHED(1) User Commands INKWASHED(1)");
    EXPECT_EQ(rendered.back(), "INKwashed " + std::string(Product_Version()) + " INKWASHED(1)");

    // Word for word the help, between the page's header and footer lines.
    std::string body;
    for (size_t i = 1; i + 1 < rendered.size(); i++)
        body += rendered[i] + '\n';
    EXPECT_EQ(Words(body), Words(HelpText()));

    // Every option entry of the help (a line of seven blanks and a dash,
    // its description below it) starts a line, as typed: alone, or followed
    // by its description when it is shorter than the indentation.
    std::istringstream in(HelpText());
    std::string line, next;
    size_t options = 0;
    for (std::getline(in, line); std::getline(in, next); line = next)
    {
        if (line.rfind("       -", 0) != 0 || next.rfind("              ", 0) != 0)
            continue;
        options++;
        const std::string option = Lines(line).front();
        bool found = false;
        for (const std::string& shown : rendered)
            found = found || shown == option || shown.rfind(option + ' ', 0) == 0;
        EXPECT_TRUE(found) << option;
    }
    EXPECT_GE(options, 50u);
}

} // namespace
