#include "core/file.h"

#include "core/filemap.h"
#include "core/platform_file.h"
#include "core/temp_file_name.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace
{

bool Exists(const std::string& path, bool follow)
{
    struct stat info;
    return (follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) == 0;
}

} // namespace

std::string SystemErrorText(int error_number)
{
    return std::generic_category().message(error_number);
}

file::~file()
{
    Close();
    Discard();
}

file::file(file&& other) noexcept
{
    *this = std::move(other);
}

file& file::operator=(file&& other) noexcept
{
    if (this == &other)
        return *this;
    Close();
    Discard();
    descriptor_ = other.descriptor_;
    path_ = std::move(other.path_);
    error_ = other.error_;
    not_regular_type_ = other.not_regular_type_;
    failed_folder_ = std::move(other.failed_folder_);
    temporary_path_ = std::move(other.temporary_path_);
    target_path_ = std::move(other.target_path_);
    temporary_device_ = other.temporary_device_;
    temporary_inode_ = other.temporary_inode_;
    other.descriptor_ = -1;
    other.path_.clear();
    other.Forget();
    return *this;
}

int file::CreateFolders(const std::string& path)
{
    // From the top down. Only '/' separates folders here: '\' is an ordinary
    // character of a name on this host.
    for (size_t i = 1; i < path.size(); ++i)
    {
        if (path[i] != '/')
            continue;
        std::string folder = path.substr(0, i);
        if (Exists(folder, true))
            continue;
        if (mkdir(folder.c_str(), 0755) == 0)
            continue;
        // Taken before the test below, whose own failure would replace it.
        const int error_number = errno;
        if (Exists(folder, true))
            continue; // made meanwhile by another writer
        error_ = error_number;
        failed_folder_ = folder;
        return cannot_create_directory;
    }
    return ok;
}

int file::Open(const std::string& base, const std::string& name, bool exclusive, bool truncate)
{
    Close();
    error_ = 0;
    not_regular_type_ = 0;
    failed_folder_.clear();
    std::string path = base + name;
    // What stands under the name and is not a regular file is never opened
    // (a FIFO would hold the open for ever, a device would take the bytes),
    // as for every file the user gave.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : 0) | (truncate ? O_TRUNC : 0);
    int descriptor = OpenRegularFile(path.c_str(), flags, 0644, not_regular_type_);
    if (descriptor == -1 && !not_regular_type_)
    {
        if (int result = CreateFolders(path))
            return result;
        descriptor = OpenRegularFile(path.c_str(), flags, 0644, not_regular_type_);
        if (descriptor == -1 && !not_regular_type_)
        {
            error_ = errno;
            if (Exists(path, false))
                return already_exists;
            return exclusive ? cannot_create_file : cannot_write;
        }
    }
    if (descriptor == -1)
        return cannot_write;
    descriptor_ = descriptor;
    path_ = name;
    return ok;
}

int file::Open_Temporary(const std::string& base, const std::string& name)
{
    Close();
    Discard();
    error_ = 0;
    not_regular_type_ = 0;
    failed_folder_.clear();
    const std::string target = base + name;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
    bool folders_made = false;
    for (unsigned n = 0; n < 100;)
    {
        const std::string candidate = folder + PartialFileName(last, n);
        int descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (descriptor != -1)
        {
            struct stat info;
            if (fstat(descriptor, &info) != 0)
            {
                error_ = errno;
                close(descriptor);
                unlink(candidate.c_str());
                return cannot_create_file;
            }
            descriptor_ = descriptor;
            path_ = name;
            temporary_path_ = candidate;
            target_path_ = target;
            temporary_device_ = uint64_t(info.st_dev);
            temporary_inode_ = uint64_t(info.st_ino);
            return ok;
        }
        error_ = errno;
        if ((error_ == ENOENT || error_ == ENOTDIR) && !folders_made)
        {
            folders_made = true;
            if (int result = CreateFolders(candidate))
                return result;
            continue; // the same candidate again, now that its folder exists
        }
        // A name somebody else holds (a file, a link) is passed over.
        if (error_ != EEXIST && error_ != ELOOP)
            return cannot_create_file;
        ++n;
    }
    return cannot_create_file;
}

bool file::TemporaryIsOurs() const
{
    struct stat info;
    return lstat(temporary_path_.c_str(), &info) == 0 && uint64_t(info.st_dev) == temporary_device_ &&
           uint64_t(info.st_ino) == temporary_inode_;
}

void file::Forget()
{
    temporary_path_.clear();
    target_path_.clear();
    temporary_device_ = 0;
    temporary_inode_ = 0;
}

int file::Commit(bool replace)
{
    if (!IsTemporary())
        return cannot_write;
    not_regular_type_ = 0;
    if (int result = Close())
        return result;
    if (!TemporaryIsOurs())
    {
        // Another file stands under the temporary name now: it is not ours
        // to rename, nor to remove.
        error_ = ESTALE;
        Forget();
        return cannot_write;
    }
    if (replace)
    {
        // A folder, a FIFO or a device under the name is nothing this file
        // may take the place of. Looked at just before the rename: a link
        // to a regular file is replaced, as the file would be.
        if ((not_regular_type_ = NotRegularFileType(target_path_)))
        {
            error_ = 0;
            return cannot_write;
        }
        error_ = rename(temporary_path_.c_str(), target_path_.c_str()) == 0 ? 0 : errno;
    }
    else
        error_ = File_RenameNoReplace(temporary_path_, target_path_);
    if (error_)
        return error_ == EEXIST ? already_exists : cannot_write;
    Forget();
    return ok;
}

void file::Discard()
{
    if (!IsTemporary())
        return;
    Close();
    if (TemporaryIsOurs())
        unlink(temporary_path_.c_str());
    Forget();
}

std::string file::LastErrorText() const
{
    if (not_regular_type_)
        return NotRegularFileText(not_regular_type_);
    return error_ ? SystemErrorText(error_) : std::string();
}

int file::SetPermissions(uint32_t mode)
{
    if (descriptor_ == -1)
        return cannot_write;
    if (fchmod(descriptor_, mode_t(mode)) != 0)
    {
        error_ = errno;
        return cannot_write;
    }
    return ok;
}

int file::Write(const uint8_t* data, uint64_t size)
{
    uint64_t done = 0;
    while (done < size)
    {
        ssize_t result = write(descriptor_, data + done, std::min<uint64_t>(size - done, 0x7ffff000));
        if (result < 0 && errno == EINTR)
            continue; // a signal is no write failure
        if (result <= 0)
        {
            // A write that takes nothing without saying why: the device
            // takes no more.
            error_ = result < 0 ? errno : ENOSPC;
            break;
        }
        done += uint64_t(result);
    }
    return done == size ? ok : cannot_write;
}

int file::Seek(uint64_t offset, int origin)
{
    if (descriptor_ == -1)
        return cannot_create_file;
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    if (lseek(descriptor_, off_t(offset), whence) == -1)
    {
        error_ = errno;
        return cannot_seek;
    }
    return ok;
}

int file::SetEndOfFile()
{
    if (descriptor_ == -1)
        return cannot_create_file;
    off_t position = lseek(descriptor_, 0, SEEK_CUR);
    if (position == -1 || ftruncate(descriptor_, position) != 0)
    {
        error_ = errno;
        return cannot_write;
    }
    return ok;
}

int file::Close()
{
    if (descriptor_ == -1)
        return ok;
    int result = close(descriptor_);
    if (result)
        error_ = errno;
    descriptor_ = -1;
    path_.clear();
    return result ? cannot_write : ok;
}
