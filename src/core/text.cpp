/*
 * Checks and repairs the encoding of text, splits paths, and builds quoted arguments and parts of
 * messages. FixUtf8 asks IsValidUtf8 first and re-encodes through AppendUtf8 only when that fails,
 * so a second call leaves its result alone. Looking for single ASCII bytes such as '/' is enough
 * in UTF-8, where the bytes of longer sequences are all 0x80 or above.
 */
#include "core/text.h"

#include <algorithm>
#include <cstdint>

namespace
{

// Code points of the bytes 0x80 to 0x9F in Windows-1252 (WHATWG Encoding
// Standard); 0x81, 0x8D, 0x8F, 0x90 and 0x9D stay C1 controls.
const uint16_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Three bytes are the longest form written, enough for codes below 0x10000, which covers the table
// and plain byte values. 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80)
        out += char(code);
    else if (code < 0x800)
    {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    }
    else
    {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

} // namespace

bool IsValidUtf8(const std::string& text)
{
    const size_t size = text.size();
    for (size_t i = 0; i < size;)
    {
        uint8_t lead = uint8_t(text[i]);
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        size_t continuation;
        // The smallest code that needs this length; it exposes overlong forms. C0 AF decodes to
        // 0x2F, below the minimum of 0x80.
        uint32_t code, minimum;
        if (lead >= 0xC0 && lead <= 0xDF)
        {
            continuation = 1;
            code = lead & 0x1F;
            minimum = 0x80;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            continuation = 2;
            code = lead & 0x0F;
            minimum = 0x800;
        }
        else if (lead >= 0xF0 && lead <= 0xF7)
        {
            continuation = 3;
            code = lead & 0x07;
            minimum = 0x10000;
        }
        else
            return false;
        // A sequence cut off by the end of the text fails here, before the loop could read past
        // it.
        if (continuation > size - i - 1)
            return false;
        for (size_t k = 1; k <= continuation; ++k)
        {
            uint8_t byte = uint8_t(text[i + k]);
            if (byte < 0x80 || byte > 0xBF)
                return false;
            code = (code << 6) | (byte & 0x3F);
        }
        // Surrogate halves and codes past the end of Unicode also fail: F4 90 80 80 decodes to
        // 0x110000.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += continuation + 1;
    }
    return true;
}

// One bad byte converts the whole text, so a correct C3 A9 elsewhere in it becomes two characters.
// True means that the text was changed.
bool FixUtf8(std::string& text)
{
    if (IsValidUtf8(text))
        return false;
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text)
    {
        uint8_t byte = uint8_t(c);
        AppendUtf8(out, byte >= 0x80 && byte <= 0x9F ? kWindows1252[byte - 0x80] : byte);
    }
    text.swap(out);
    return true;
}

void ReplaceBackslashes(std::string& text)
{
    for (char& c : text)
        if (c == '\\')
            c = '/';
}

// Empty components are kept: "/a//b" gives "", "a", "" and "b", and an empty path gives one empty
// component.
std::vector<std::string> PathComponents(const std::string& path)
{
    std::vector<std::string> components;
    size_t begin = 0;
    for (;;)
    {
        const size_t end = path.find('/', begin);
        if (end == std::string::npos)
        {
            components.push_back(path.substr(begin));
            return components;
        }
        components.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
}

std::string QuoteForShell(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text)
    {
        // These four keep a special meaning inside double quotes, so each gets a backslash: a$b
        // becomes "a\$b".
        if (c == '"' || c == '$' || c == '\\' || c == '`')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string FilesCount(uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

std::string NameLines(const std::vector<std::string>& names, uint64_t total)
{
    constexpr size_t Shown = 10;
    std::string text;
    for (size_t i = 0; i < names.size() && i < Shown; ++i)
        text += "\n      " + names[i];
    // The total may exceed the names passed in: 3 names with a total of 5 end in dots, and so do
    // 12 names with a total of 12, of which 10 are listed.
    if (total > std::min(names.size(), Shown))
        text += "\n      ...";
    return text;
}
