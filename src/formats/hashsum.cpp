#include "formats/hashsum.h"

#include "core/errors.h"
#include "core/text.h"
#include "formats/hashes.h"

#include <cstring>

namespace
{

constexpr uint64_t DigitCount = 32;

int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool Digits(const uint8_t* p, uint8_t md5[16])
{
    for (int i = 0; i < 16; i++)
    {
        int high = HexValue(p[2 * i]);
        int low = HexValue(p[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        md5[i] = uint8_t(high * 16 + low);
    }
    return true;
}

// Position of the first CR or LF at or after pos, or size.
uint64_t LineEnd(const uint8_t* data, uint64_t size, uint64_t pos)
{
    while (pos < size && data[pos] != '\r' && data[pos] != '\n')
        pos++;
    return pos;
}

} // namespace

std::string HashList_Key(const std::string& folder, const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.back() == '/')
        return folder + name;
    std::string key;
    for (const std::string& component : PathComponents(name))
        if (!component.empty() && component != ".")
            key += (key.empty() ? "" : "/") + component;
    return key.empty() ? folder + name : folder + key;
}

hashsum::hashsum(errors* Errors_) : input_base_uncompressed(Errors_, error_kind::hashsum, true)
{
}

void hashsum::ParseBuffer()
{
    Cursor = 0;
    uint64_t Listed = Store ? Store->FromHashFile_Count() : 0;

    // Names in the list are relative to the list's folder. The caller's name
    // stays as given, so that a reader parsing again gets the same folder.
    std::string Folder = ListName;
    ReplaceBackslashes(Folder);
    size_t Slash = Folder.rfind('/');
    if (Slash == std::string::npos || Slash + 1 == Folder.size())
        Folder.clear();
    else
        Folder.resize(Slash + 1);

    const uint64_t Size = Buffer.Size();
    while (Size - Cursor >= DigitCount + 1)
        if (!ParseLine(Folder))
            break;

    if (Cursor == Size)
    {
        SetDetected();
        SetSupported();
        HandOff_WholeFile();
    }
    else if (Store)
        Store->FromHashFile_Resize(Listed);
}

bool hashsum::ParseLine(const std::string& Folder)
{
    const uint8_t* Data = Buffer.Data();
    const uint64_t Size = Buffer.Size();
    uint64_t P = Cursor;
    uint8_t MD5_[16];
    uint64_t NameBegin, NameEnd;

    if (!std::memcmp(Data + P, "MD5 (", 5))
    {
        // "MD5 (" name ") = " digits: the digits are the line's last 32
        // bytes, so a name may itself hold ") = " or parentheses.
        NameBegin = P + 5;
        P = LineEnd(Data, Size, NameBegin);
        if (P - NameBegin < 4 + DigitCount)
            return false;
        NameEnd = P - DigitCount - 4;
        if (std::memcmp(Data + NameEnd, ") = ", 4) || !Digits(Data + P - DigitCount, MD5_))
            return false;
    }
    else
    {
        // Digits, a blank, then the name, in text mode behind a second blank
        // and in binary mode behind '*'.
        if (!Digits(Data + P, MD5_))
            return false;
        P += DigitCount;
        if (P >= Size || Data[P] != ' ')
            return false;
        P++;
        if (P >= Size)
            return false;
        if (Data[P] == ' ' || Data[P] == '*' || Data[P] == '?')
            P++;
        NameBegin = P;
        P = NameEnd = LineEnd(Data, Size, P);
    }

    std::string Name(reinterpret_cast<const char*>(Data + NameBegin), NameEnd - NameBegin);
    FixUtf8(Name);
    if (Store)
        Store->FromHashFile(HashList_Key(Folder, Name), MD5_);

    // Every line, the last one too, ends with LF or CR LF; a CR that is the
    // file's last byte ends it as well.
    if (P == Size)
        return false;
    if (Data[P] == '\r')
    {
        P++;
        if (P < Size)
        {
            if (Data[P] != '\n')
                return false;
            P++;
        }
    }
    else
        P++;
    Cursor = P;
    return true;
}
