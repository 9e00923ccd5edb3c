#include "reversibility/intermediate_write.h"

#include <cerrno>
#include <cstdio>

#include "core/errors.h"

namespace
{

// Result codes of file::Open.
constexpr int OpenParentFailed = 1;
constexpr int OpenCreateFailed = 2;
constexpr int OpenExists = 3;

} // namespace

intermediate_write::~intermediate_write()
{
    Close();
}

void intermediate_write::Report(uint8_t code) const
{
    // The folder that could not be made, or the file, with the system's
    // reason when it gave one.
    const bool folder = code == CannotCreateDirectory && !file_.FailedFolder().empty();
    std::string text = folder ? file_.FailedFolder() : Name;
    if ((code == CannotCreateDirectory || code == CannotCreateFile || code == CannotWrite) &&
        (file_.LastError() || file_.NotRegularType()))
        text += " (" + file_.LastErrorText() + ")";
    Report(code, text);
}

void intermediate_write::Report(uint8_t code, const std::string& text) const
{
    failed_.store(true);
    if (Channel.Errors)
        Channel.Errors->Error(error_kind::file_output, error_type::undecodable, code, text);
}

bool intermediate_write::Open()
{
    // A system-chosen name was created exclusively for this object by
    // MakeTempFileName: reopening it needs no question, and it is empty.
    const prompt_channel& c = Channel;
    bool replace = SystemChosenName || (c.Answer && *c.Answer == Overwrite_Always);
    int result = file_.Open(std::string(), Name, !replace, false);
    if (result == OpenExists && !replace && c.Answer && *c.Answer == Overwrite_Ask && c.Prompt
        && c.Prompt(c.Answer, Name, std::string(), false, c.Waiting, c.Condition) == Overwrite_Always)
        result = file_.Open(std::string(), Name, false, false);
    if (result)
    {
        switch (result)
        {
        case OpenParentFailed:
            Report(CannotCreateDirectory);
            break;
        case OpenCreateFailed:
            Report(CannotCreateFile);
            break;
        case OpenExists:
            Report(AlreadyExists);
            break;
        default:
            Report(CannotWrite);
            break;
        }
        return false;
    }
    SetOpened();
    return true;
}

void intermediate_write::Write(const uint8_t* data, uint64_t size)
{
    if (!IsOpened() && !Open())
        return;
    if (!size)
        return;
    // A large piece with nothing pending goes to the file as it is instead of
    // being copied through the buffer first.
    if (buffer_.empty() && size >= FlushSize)
    {
        if (file_.Write(data, size))
            Report(CannotWrite);
        return;
    }
    if (buffer_.capacity() < FlushSize)
        buffer_.reserve(FlushSize);
    buffer_.insert(buffer_.end(), data, data + size);
    if (buffer_.size() >= FlushSize)
        Flush();
}

void intermediate_write::Flush()
{
    if (buffer_.empty())
        return;
    if (file_.Write(buffer_.data(), buffer_.size()))
        Report(CannotWrite);
    buffer_.clear();
}

bool intermediate_write::Close()
{
    if (!file_.IsOpen())
        return false;
    Flush();
    bool failed = file_.SetEndOfFile() != 0;
    failed = file_.Close() != 0 || failed;
    if (failed)
        Report(CannotWrite);
    // The file is gone or closed: the buffer has nothing left to go to.
    buffer_.clear();
    buffer_.shrink_to_fit();
    return failed;
}

bool intermediate_write::Remove()
{
    if (!IsOpened())
    {
        // The empty file reserved for a system-chosen name goes too; no data
        // file was deleted, so the answer stays true.
        if (SystemChosenName && !Name.empty())
            std::remove(Name.c_str());
        return true;
    }
    if (!std::remove(Name.c_str()))
        return false;
    const int error_number = errno;
    Report(CannotRemove, Name + " (" + SystemErrorText(error_number) + ")");
    return true;
}

bool intermediate_write::Rename(const std::string& new_name)
{
    if (!IsOpened())
        return true;
    if (!std::rename(Name.c_str(), new_name.c_str()))
    {
        Name = new_name;
        return false;
    }
    const int error_number = errno;
    Report(CannotRemove, Name + " (" + SystemErrorText(error_number) + ")");
    return true;
}
