#include "cli/man_page.h"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace
{

const size_t BodyIndent = 7;
const size_t DescriptionIndent = 14;

// Appends text escaped for roff: a backslash prints as \e, every dash as \-
// (the minus sign, so that an option name copied from the page works as
// typed and is never split at a dash), a character beyond ASCII as
// \[uXXXX]. False on a control character or malformed UTF-8.
bool AppendEscaped(std::string& out, std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x80)
        {
            if (c < 0x20 || c == 0x7F)
                return false;
            if (c == '\\')
                out += "\\e";
            else if (c == '-')
                out += "\\-";
            else
                out += (char)c;
            i++;
            continue;
        }

        size_t length;
        uint32_t code;
        uint32_t smallest;
        if (c >= 0xC2 && c <= 0xDF)
            length = 2, code = c & 0x1F, smallest = 0xA0; // below: C1 controls
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3, code = c & 0x0F, smallest = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4, code = c & 0x07, smallest = 0x10000;
        else
            return false;
        if (length > text.size() - i)
            return false;
        for (size_t k = 1; k < length; k++)
        {
            unsigned char next = (unsigned char)text[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        char escape[16];
        std::snprintf(escape, sizeof escape, "\\[u%04X]", (unsigned)code);
        out += escape;
        i += length;
    }
    return true;
}

// Appends one input line of text. A line starting with a dot or an
// apostrophe would be read as a request: \& before it keeps it text. An
// abbreviation at the end of a line is not the end of a sentence.
bool AppendTextLine(std::string& out, std::string_view text)
{
    std::string line;
    if (!AppendEscaped(line, text))
        return false;
    if (!line.empty() && (line[0] == '.' || line[0] == '\''))
        out += "\\&";
    out += line;
    for (std::string_view abbreviation : {"e.g.", "i.e."})
        if (text.size() >= abbreviation.size() && text.substr(text.size() - abbreviation.size()) == abbreviation)
            out += "\\&";
    out += '\n';
    return true;
}

// Appends the tag of an entry: option names (words starting with a dash)
// bold, "|" between alternatives as it is, every other word (a value, a kind
// of input) italic.
bool AppendTag(std::string& out, std::string_view text)
{
    bool first = true;
    while (!text.empty())
    {
        size_t end = text.find(' ');
        std::string_view word = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (word.empty())
            continue;
        if (!first)
            out += ' ';
        first = false;
        if (word == "|")
        {
            out += '|';
            continue;
        }
        out += word[0] == '-' ? "\\fB" : "\\fI";
        if (!AppendEscaped(out, word))
            return false;
        out += "\\fR";
    }
    out += '\n';
    return true;
}

// One argument of a request, in double quotes.
bool AppendArgument(std::string& out, std::string_view text)
{
    std::string escaped;
    if (!AppendEscaped(escaped, text))
        return false;
    out += " \"";
    for (char c : escaped)
        if (c == '"')
            out += "\\(dq";
        else
            out += c;
    out += '"';
    return true;
}

bool IsCapitals(std::string_view text)
{
    if (text.empty() || text[0] < 'A' || text[0] > 'Z')
        return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '))
            return false;
    return true;
}

struct help_line
{
    size_t indent;
    std::string_view text; // without the indentation and trailing blanks; empty for an empty line
};

std::vector<help_line> SplitLines(std::string_view help)
{
    std::vector<help_line> lines;
    while (!help.empty())
    {
        size_t end = help.find('\n');
        std::string_view line = help.substr(0, end);
        help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
        size_t last = line.find_last_not_of(' ');
        line = last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
        size_t indent = line.find_first_not_of(' ');
        if (indent == std::string_view::npos)
            indent = 0;
        lines.push_back({indent, line.substr(indent)});
    }
    return lines;
}

// What the last non-empty line belonged to.
enum class block
{
    none,
    heading,
    text,
    entry,
    example,
};

} // namespace

std::string ManPage(const std::string& help_text, const man_page_header& header, std::string& error)
{
    error.clear();
    std::string out = ".\\\" Made from the text of --help by make_man_page: change that text, not this file.\n";
    out += ".TH";
    if (!AppendArgument(out, header.title) || !AppendArgument(out, header.section) || !AppendArgument(out, "") ||
        !AppendArgument(out, header.source) || !AppendArgument(out, header.manual))
    {
        error = "the title line holds a control character or malformed UTF-8";
        return std::string();
    }
    // No hyphenation: words and option names stay whole, as in the help.
    out += "\n.nh\n";

    const std::vector<help_line> lines = SplitLines(help_text);
    block current = block::none;
    bool after_empty = false;
    for (size_t i = 0; i < lines.size(); i++)
    {
        const help_line& line = lines[i];
        auto fail = [&](const char* reason) {
            error = "line " + std::to_string(i + 1) + ": " + reason;
            return std::string();
        };
        if (line.text.empty())
        {
            if (current == block::example)
            {
                out += ".fi\n";
                current = block::text;
            }
            after_empty = true;
            continue;
        }
        if (current == block::example && line.indent < DescriptionIndent)
        {
            out += ".fi\n";
            current = block::text;
            after_empty = true;
        }

        bool ok;
        if (line.indent < BodyIndent || (line.indent > BodyIndent && line.indent < DescriptionIndent))
        {
            if (!IsCapitals(line.text))
                return fail(line.indent == 0 ? "a heading is written in capitals"
                                             : "a subheading is written in capitals; body text is indented by 7 or 14 blanks");
            out += line.indent == 0 ? ".SH\n" : ".SS\n";
            ok = AppendTextLine(out, line.text);
            current = block::heading;
        }
        else if (current == block::none)
            return fail("text before the first heading");
        else if (line.indent == BodyIndent)
        {
            bool tag = i + 1 < lines.size() && !lines[i + 1].text.empty() && lines[i + 1].indent >= DescriptionIndent;
            if (current == block::text && !after_empty)
            {
                if (tag)
                    return fail("body text runs into an indented block without an empty line between them");
                ok = AppendTextLine(out, line.text);
            }
            else if (tag)
            {
                out += ".TP\n";
                ok = AppendTag(out, line.text);
                current = block::entry;
            }
            else
            {
                if (current != block::heading)
                    out += ".PP\n";
                ok = AppendTextLine(out, line.text);
                current = block::text;
            }
        }
        else if (current == block::entry)
        {
            if (line.indent != DescriptionIndent)
                return fail("a description is indented by 14 blanks");
            if (after_empty)
                out += ".IP\n";
            ok = AppendTextLine(out, line.text);
        }
        else if ((current == block::text && after_empty) || current == block::example)
        {
            if (current == block::text)
                out += ".IP\n.nf\n";
            current = block::example;
            std::string kept(line.indent - DescriptionIndent, ' ');
            kept += line.text;
            ok = AppendTextLine(out, kept);
        }
        else
            return fail("an indented block follows neither an entry tag nor body text and an empty line");
        if (!ok)
            return fail("a control character or malformed UTF-8");
        after_empty = false;
    }
    if (current == block::example)
        out += ".fi\n";
    return out;
}
