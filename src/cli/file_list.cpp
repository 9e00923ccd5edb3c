#include "cli/file_list.h"

#include "cli/global.h"
#include "core/errors.h"
#include "core/file.h"
#include "core/filemap.h"
#include "core/temp_file_name.h"
#include "core/text.h"
#include "formats/hashes.h"

#include <algorithm>
#include <iostream>
#include <unordered_set>

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace
{

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
// Only '/' separates folders here: a backslash is a byte of the name (a
// restore would read it as a separator, so such a name is refused before
// the packing, never cut at it here).
bool IsSeparator(char c) { return c == '/'; }

const std::string ReversibilitySuffix = ".inkwashed_reversibility_data";

// The code of "file (can not be open)" under input coherency.
constexpr uint8_t CannotOpen_Type = error_type::undecodable;
constexpr uint8_t CannotOpen_Code = 0;

// The refusals of input discovery: the first line, then where to ask for
// support of such input.
int InputError(const std::string& first_line)
{
    std::cerr << first_line << '\n'
              << "Please contact " INKWASHED_SUPPORT_CONTACT " if you want support of such input." << std::endl;
    return 1;
}

// The path without its trailing separators (a lone "/" stays).
std::string WithoutTrailingSeparators(std::string path)
{
    while (path.size() > 1 && IsSeparator(path.back()))
        path.pop_back();
    return path;
}

// The path lies below the folder, as written: it begins with the folder's
// path followed by a separator.
bool IsInsideFolder(const std::string& path, const std::string& folder)
{
    std::string base = WithoutTrailingSeparators(folder);
    if (base.size() == 1 && IsSeparator(base[0]))
        return path.size() > 1 && IsSeparator(path[0]);
    return path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 && IsSeparator(path[base.size()]);
}

} // namespace

int global::BuildFileList(std::vector<FileEntry>& files)
{
    if (inputs.empty())
        return 0;

    input_has_directory = false;
    input_has_file = false;
    bool several_files = false;
    std::string folder_input;
    std::vector<std::string> file_inputs;
    std::vector<std::string> unreadable;
    std::vector<std::string> dot_files;
    for (const std::string& input : inputs)
    {
        if (IsDirectory(input))
        {
            if (input_has_directory)
                return InputError("Error: input contains several directories, is it intended?");
            input_has_directory = true;
            folder_input = input;
            WalkDirectory(input, files, unreadable, &dot_files);
        }
        else
        {
            if (input_has_file)
                several_files = true;
            input_has_file = true;
            file_inputs.push_back(input);
            files.push_back({input, 0});
        }
    }
    if (input_has_directory && several_files)
        return InputError("Error: input contains a mix of directories and files, is it intended?");

    // The stored names of a folder input begin with the folder's own name; a
    // file from elsewhere would lower that common start and cut the folder's
    // names in the middle of a component.
    if (input_has_directory)
        for (const std::string& input : file_inputs)
            if (!IsInsideFolder(input, folder_input))
                return InputError("Error: input file " + input + " is not inside the input directory " + folder_input +
                                  ", is it intended?");

    // A folder that cannot be listed would leave its files out of the
    // archive without anybody noticing.
    if (!unreadable.empty())
    {
        for (const std::string& folder : unreadable)
            std::cerr << "Error: directory " << folder << " can not be read, its files would be missing." << '\n';
        std::cerr << std::flush;
        return 1;
    }

    // A file given beside its folder is listed once: twice, it would be
    // packed twice and restored over itself.
    {
        std::unordered_set<std::string> seen;
        files.erase(std::remove_if(files.begin(), files.end(), [&seen](const FileEntry& entry) { return !seen.insert(entry.name).second; }),
                    files.end());
    }

    // Only a folder can leave nothing to list: the message names it.
    if (files.empty())
        return InputError("Error: input file names structure is not recognized.\n       " + folder_input);
    if (actions[Action_Check] && several_files)
        return InputError("Error: \" --check\" feature is implemented only for 1 input.");

    base_path_length = uint64_t(-1);
    for (const FileEntry& entry : files)
        base_path_length = std::min(base_path_length, ParentFolderOffset(entry.name));
    if (input_has_directory)
    {
        // From the folder input, wherever it stands among the inputs, so that
        // the names begin with its name also when a file was given first.
        const std::string& first = folder_input;
        size_t length = first.size();
        if (length && IsSeparator(first.back()))
            --length;
        uint64_t candidate = 0;
        if (length)
        {
            size_t separator = first.find_last_of('/', length - 1);
            candidate = separator == std::string::npos ? 0 : separator + 1;
        }
        base_path_length = std::min(base_path_length, candidate);
    }

    // Left out by design (system files such as .DS_Store stay out of
    // archives), but the user is told which files the archive will not have.
    // One given by name beside its folder is an input all the same. A
    // checksum list that names one is not told that it is missing.
    if (!dot_files.empty())
    {
        std::unordered_set<std::string> listed;
        for (const FileEntry& entry : files)
            listed.insert(entry.name);
        std::vector<std::string> names;
        for (const std::string& path : dot_files)
            if (!listed.count(path))
                names.push_back(base_path_length < path.size() ? path.substr(base_path_length) : path);
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return NaturalCompare(a, b) < 0; });
        if (hashes)
            for (const std::string& name : names)
                hashes->LeftOut_Add(name);
        if (!names.empty() && !quiet)
            std::cerr << DotFiles_Text(names) << std::endl;
    }
    return 0;
}

std::string DotFiles_Text(const std::vector<std::string>& names)
{
    if (names.empty())
        return std::string();
    return "Info: files whose names begin with a dot are left out:" + NameLines(names, names.size()) + "\n";
}

void global::ReversibilityFile_Choose()
{
    if (!reversibility_file_name.empty() || inputs.empty())
        return;
    std::string base = output_name.empty() ? inputs.front() : output_name;
    if (base.size() > 1 && IsSeparator(base.back()))
        base.pop_back();
    size_t separator = base.find_last_of('/');
    std::string short_name = separator == std::string::npos ? base : base.substr(separator + 1);
    reversibility_file_name = MakeTempFileName(short_name, ReversibilitySuffix);
    reversibility_file_temporary = !reversibility_file_name.empty();
    if (reversibility_file_name.empty())
        reversibility_file_name = base + ReversibilitySuffix;
}

int NaturalCompare(const std::string& a, const std::string& b)
{
    const size_t a_size = a.size();
    const size_t b_size = b.size();
    size_t i = 0, j = 0;
    int tie = 0;
    while (i < a_size && j < b_size)
    {
        const uint8_t ca = uint8_t(a[i]);
        const uint8_t cb = uint8_t(b[j]);
        const bool da = IsDigit(ca);
        const bool db = IsDigit(cb);
        if (da && db)
        {
            size_t za = 0, zb = 0;
            while (i < a_size && a[i] == '0')
                ++i, ++za;
            while (j < b_size && b[j] == '0')
                ++j, ++zb;
            if (!tie && za != zb)
                tie = za < zb ? -1 : 1;
            size_t a_begin = i, b_begin = j;
            while (i < a_size && IsDigit(uint8_t(a[i])))
                ++i;
            while (j < b_size && IsDigit(uint8_t(b[j])))
                ++j;
            size_t a_length = i - a_begin, b_length = j - b_begin;
            if (a_length != b_length)
                return a_length < b_length ? -1 : 1;
            int c = a.compare(a_begin, a_length, b, b_begin, b_length);
            if (c)
                return c < 0 ? -1 : 1;
            continue;
        }
        if (da != db)
            return da ? -1 : 1;
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i, ++j;
    }
    if (i < a_size)
        return 1;
    if (j < b_size)
        return -1;
    return tie;
}

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

uint64_t ParentFolderOffset(const std::string& path)
{
    size_t p = path.find_last_of('/');
    if (p == std::string::npos)
        return 0;
    size_t q = p + 1;
    if (q <= 2)
        return q;
    size_t r = path.find_last_of('/', q - 2);
    return r == std::string::npos ? 0 : r + 1;
}

void WalkDirectory(const std::string& folder, std::vector<FileEntry>& files, std::vector<std::string>& unreadable,
                   std::vector<std::string>* dot_files)
{
    DIR* listing = opendir(folder.c_str());
    if (!listing)
    {
        unreadable.push_back(folder);
        return;
    }
    for (;;)
    {
        errno = 0;
        dirent* entry = readdir(listing);
        if (!entry)
        {
            // A listing that breaks off leaves files out just as one that
            // never opened.
            if (errno)
                unreadable.push_back(folder);
            break;
        }
        int kind;
        switch (entry->d_type)
        {
        case DT_DIR:
            kind = 1;
            break;
        case DT_UNKNOWN:
            kind = -1;
            break;
        default:
            kind = 0;
            break;
        }
        WalkDirectory_Entry(folder, entry->d_name, entry->d_name[0] == '.', files, kind, 0, unreadable, dot_files);
    }
    closedir(listing);
}

void WalkDirectory_Entry(const std::string& folder, const std::string& entry_name, bool hidden, std::vector<FileEntry>& files,
                         int directory_kind, uint64_t size, std::vector<std::string>& unreadable,
                         std::vector<std::string>* dot_files)
{
    if (entry_name == "." || entry_name == "..")
        return;
    std::string path = folder;
    if (path.empty() || !IsSeparator(path.back()))
        path += '/';
    path += entry_name;

    if (directory_kind < 0)
    {
        // Some file systems do not report the type in the listing. lstat
        // tells it the way the listing would have: a link stays a link (it is
        // listed, never followed), so a link to a parent cannot loop. When
        // even lstat fails the entry is listed, so that opening it reports it.
        struct stat info;
        directory_kind = lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
    }
    if (directory_kind)
    {
        WalkDirectory(path, files, unreadable, dot_files);
        return;
    }
    // The tool's own files are left out without a word, also when their
    // names begin with a dot.
    if (path.size() >= ReversibilitySuffix.size() &&
        path.compare(path.size() - ReversibilitySuffix.size(), ReversibilitySuffix.size(), ReversibilitySuffix) == 0)
        return;
    if (hidden)
    {
        if (dot_files)
            dot_files->push_back(std::move(path));
        return;
    }
    files.push_back({std::move(path), size});
}

bool OpenOrReport(filemap& map, const std::string& name, uint64_t size, errors* registry, bool writable,
                  uint64_t read_in_memory_size, directory* folder)
{
    auto open = [&](bool write) {
        if (read_in_memory_size)
            return map.Open_ReadInMemory(name.c_str(), read_in_memory_size, write, size, folder);
        return map.Open_ReadMode(name.c_str(), size, filemap::method_mmap, 0, 0, write, folder);
    };
    // A FIFO would hold the open until a writer comes, a device would be
    // read for ever: they are refused before any open, and the map refuses
    // one that took the file's place since.
    bool regular = !NotRegularFile(name, folder);
    int result = 1;
    if (regular)
    {
        map.RegularFilesOnly(true);
        result = open(writable);
        if (result && writable)
            result = open(false);
        map.RegularFilesOnly(false);
        if (!result)
            return false;
        regular = !NotRegularFile(name, folder);
    }
    if (registry)
    {
        // The name, then why: what the system said, or what it is.
        std::string shown = name;
        if (!regular)
            shown += " (not a regular file)";
        else if (map.LastError())
            shown += " (" + SystemErrorText(map.LastError()) + ")";
        registry->Error(error_kind::input_coherency, CannotOpen_Type, CannotOpen_Code, shown);
    }
    return true;
}
