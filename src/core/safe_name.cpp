#include "core/safe_name.h"

#include "core/text.h"

void SafeRelativeName(std::string& name)
{
    // No file system takes a NUL in a name, and a path cut at one could end
    // in a ".." that the scan below did not see.
    size_t nul = name.find('\0');
    if (nul != std::string::npos)
        name.resize(nul);
    ReplaceBackslashes(name);

    // Components are copied one by one, ".." ones dropped together with the
    // separator that followed them (or, for a last component, the one before
    // it), so that removing one never joins two others into a new "..".
    std::string out;
    out.reserve(name.size());
    size_t begin = 0;
    for (;;)
    {
        size_t end = name.find('/', begin);
        bool last = end == std::string::npos;
        if (last)
            end = name.size();
        bool dotdot = end - begin == 2 && name[begin] == '.' && name[begin + 1] == '.';
        if (!dotdot)
        {
            out.append(name, begin, end - begin);
            if (!last)
                out += '/';
        }
        else if (last && !out.empty() && out.back() == '/')
            out.pop_back();
        if (last)
            break;
        begin = end + 1;
    }

    size_t slashes = out.find_first_not_of('/');
    out.erase(0, slashes == std::string::npos ? out.size() : slashes);
    name.swap(out);
}

void SafeStoredName(std::string& name)
{
    FixUtf8(name);
    SafeRelativeName(name);
}

std::string StoredName_Change(const std::string& name)
{
    for (const std::string& component : PathComponents(name))
    {
        std::string restored = component;
        SafeStoredName(restored);
        if (restored == component)
            continue;
        if (component.find('\0') != std::string::npos)
            return "holds a NUL byte, at which a restore ends the name";
        if (!IsValidUtf8(component))
            return "is not valid UTF-8, a restore reads it as Windows-1252 text";
        if (component.find('\\') != std::string::npos)
            return "holds a '\\', which a restore reads as a folder separator";
        if (component == "..")
            return "holds a \"..\" folder, which a restore leaves out";
        return "is changed by a restore";
    }
    return std::string();
}
