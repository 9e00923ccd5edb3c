// The manual page of the tool, made at build time from the text that --help
// prints (tools/make_man_page.cpp writes it), so that the page and --help
// never say different things.
//
// The help text is laid out like a manual page on a terminal, and its
// indentation is its structure:
//   - a heading at the margin (capitals), a subheading indented by fewer than
//     seven blanks or by eight to thirteen (capitals);
//   - body text indented by seven blanks, paragraphs separated by an empty
//     line;
//   - a single body line followed at once by lines indented by fourteen is
//     the tag of an entry (an option, a kind of input), and they are its
//     description; an empty line then more lines indented by fourteen make
//     one more paragraph of the same description;
//   - lines indented by fourteen or more after an empty line that follows
//     body text are an example, kept line by line as they stand.
// Any other layout is refused with the line and the reason, so that a help
// text the page could not show stops the build instead of giving a page that
// says something else.
#pragma once

#include <string>

// The fields of the page's title line.
struct man_page_header
{
    std::string title;   // e.g. "INKWASHED"
    std::string section; // e.g. "1"
    std::string source;  // the product name and the version text of the build
    std::string manual;  // e.g. "User Commands"
};

// The page as roff text for the man macros. Backslashes, dashes and
// characters beyond ASCII are escaped, option names in entry tags are bold
// and their values italic, lines that would start with a control character
// are made literal. On a layout it cannot show, or on a control character or
// malformed UTF-8 in the text, returns an empty text and sets `error` to the
// line number and the reason.
std::string ManPage(const std::string& help_text, const man_page_header& header, std::string& error);
