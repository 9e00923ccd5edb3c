#include "matroska/frame_writer.h"

#include "core/errors.h"
#include "core/safe_name.h"
#include "core/trace.h"
#include "formats/hashes.h"
#include "formats/input_base_uncompressed_compound.h"
#include "md5/md5_lanes.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace
{

// One question at a time, from whichever writer: held from reading the
// shared answer to the answer, so that an answer given for all files is seen
// by the next writer.
std::mutex prompt_mutex;

namespace writer_code
{
enum : uint8_t
{
    CannotCreateDirectory = 0,
    CannotCreateFile = 1,
    FileExists = 2,
    CannotWrite = 3,
    NotRestored = 5,
};
}
namespace check_code
{
enum : uint8_t
{
    NotSame = 0,
    MissingFrameInCompressed = 5,
    ExtraFrameInCompressed = 6,
    MissingFrameInSource = 8,
};
}

using position = input_base_uncompressed_compound::position;

// The bytes of a piece in file order: Pre, the main buffer, every plane
// present, Post. Empty ranges are left out.
void PieceParts(const raw_frame* frame, std::vector<md5_part>& parts)
{
    parts.clear();
    auto add = [&parts](const buffer_base& b) {
        if (b.Size())
            parts.push_back(md5_part{b.Data(), b.Size()});
    };
    add(frame->Pre());
    add(frame->Buffer());
    for (size_t i = 0; i < frame->PlaneCount(); ++i)
        if (const raw_frame::plane* p = frame->Plane(i))
            add(p->Buffer());
    add(frame->Post());
}

} // namespace

void restore_tally::Done()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
}

void restore_tally::NotDone(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++not_done_;
    if (names_.size() < NamesKept)
        names_.push_back(name);
}

void restore_tally::NotBegun(uint64_t count, const std::vector<std::string>& first_names)
{
    std::lock_guard<std::mutex> lock(mutex_);
    not_done_ += count;
    for (size_t i = 0; i < first_names.size() && names_.size() < NamesKept; ++i)
        names_.push_back(first_names[i]);
}

uint64_t restore_tally::DoneCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

uint64_t restore_tally::NotDoneCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return not_done_;
}

std::vector<std::string> restore_tally::NotDoneNames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
}

frame_writer::frame_writer(std::string output_folder, int* answer, ask_overwrite_function ask, frame_writer_owner* owner, errors* registry)
    : output_folder_(std::move(output_folder)), answer_(answer), ask_(ask), owner_(owner), errors_(registry)
{
}

frame_writer::frame_writer(const frame_writer& other)
    : raw_frame_process(), Mode(other.Mode), Container(other.Container), output_folder_(other.output_folder_), answer_(other.answer_),
      ask_(other.ask_), owner_(other.owner_), errors_(other.errors_), existing_size_(other.existing_size_)
{
}

// A file begun and never ended (the run stopped, its track went away) is not
// restored: its temporary file goes with it. The own record (not a
// container's) closes its file and map and frees its MD5 context.
frame_writer::~frame_writer()
{
    if (own_output_ && output_ == own_output_.get() && own_output_->File.IsTemporary())
    {
        if (own_output_->BytesDone != Failed)
            Tally_End(false);
        NotRestored();
    }
}

bool frame_writer::SafeName(const std::string& stored, std::string& cleaned)
{
    cleaned = stored;
    SafeStoredName(cleaned);
    if (cleaned.empty() || cleaned[0] == '/')
        return false;
    // SafeRelativeName leaves no ".." component; checked again here because
    // this is where a stored name becomes a path.
    size_t begin = 0;
    for (;;)
    {
        size_t end = cleaned.find('/', begin);
        if (end == std::string::npos)
            end = cleaned.size();
        if (end - begin == 2 && cleaned.compare(begin, 2, "..") == 0)
            return false;
        if (end == cleaned.size())
            return true;
        begin = end + 1;
    }
}

void frame_writer::Tally_End(bool done)
{
    if (!owner_)
        return;
    if (done)
        owner_->Tally.Done();
    else
        owner_->Tally.NotDone(ReportName());
}

void frame_writer::NotRestored()
{
    output_->File.Discard();
    if (errors_)
        errors_->Error(error_kind::file_writer, error_type::undecodable, writer_code::NotRestored, ReportName());
}

std::string frame_writer::Reason() const
{
    return output_ ? output_->File.LastErrorText() : std::string();
}

void frame_writer::Fail(int32_t kind, uint8_t code, const std::string& reason, const std::string& subject)
{
    const std::string& what = subject.empty() ? ReportName() : subject;
    if (errors_)
        errors_->Error(kind, error_type::undecodable, code, reason.empty() ? what : what + " (" + reason + ")");
    if (!output_)
        return;
    if (output_->BytesDone != Failed)
    {
        Tally_End(false);
        GiveName();
    }
    // A file that was to be written and will not be: nothing of it stays.
    const bool writing = !Mode[Mode_CheckOnly] && !Mode[Mode_HashOnly];
    if (output_->File.IsTemporary() || (writing && kind == error_kind::file_writer && output_->BytesDone != Failed))
        NotRestored();
    output_->BytesDone = Failed;
}

void frame_writer::FailOpen(int result)
{
    switch (result)
    {
    case file::cannot_create_directory:
        // The folder is named: it may be the output folder itself.
        Fail(error_kind::file_writer, writer_code::CannotCreateDirectory, Reason(), output_->File.FailedFolder());
        break;
    case file::cannot_create_file:
        Fail(error_kind::file_writer, writer_code::CannotCreateFile, Reason());
        break;
    default:
        Fail(error_kind::file_writer, writer_code::CannotWrite, Reason());
        break;
    }
}

hashes* frame_writer::RunStore() const
{
    hashes* store = owner_ ? owner_->RunHashes : nullptr;
    return store && (store->HashFiles_Count() || store->ComputedAsReference) ? store : nullptr;
}

bool frame_writer::HashWanted() const
{
    if (!owner_)
        return false;
    return RunStore() || owner_->ReversibilityHashes || owner_->HashListHashes;
}

void frame_writer::Stores_Give(const std::string& name, const uint8_t* md5) const
{
    auto give = [&name, md5](hashes* store) {
        if (md5)
            store->FromComputedHash(name, md5);
        else
            store->FromPresentFile(name);
    };
    if (hashes* run = RunStore())
        give(run);
    if (owner_->HashListHashes)
        give(owner_->HashListHashes);
    if (owner_->ReversibilityHashes)
        give(owner_->ReversibilityHashes);
}

void frame_writer::File_Accounted(const std::string& stored_name) const
{
    std::string name;
    if (HashWanted() && SafeName(stored_name, name))
        Stores_Give(name, nullptr);
}

bool frame_writer::GiveHash()
{
    MD5_Final(digest_, output_->MD5.get());
    if (Container)
        output_->MD5.reset(); // a container is hashed once, by one of its writers
    std::string name;
    if (!owner_ || !SafeName(Name, name))
        return false;
    output_->Given = true;
    Stores_Give(name, digest_);
    return owner_->ReversibilityHashes && owner_->ReversibilityHashes->ListedDiffers(name, digest_);
}

void frame_writer::GiveName()
{
    if (output_->Given)
        return;
    output_->Given = true;
    File_Accounted(Name);
}

bool frame_writer::BeginFile()
{
    output_->Existing.Close();
    if (!Container)
    {
        // A failed file of before is closed (and removed) here at the latest.
        output_->File.Close();
        output_->File.Discard();
    }
    output_->BytesDone = 0;
    output_->Damaged = false;
    output_->Replace = false;
    output_->Given = false;
    existing_size_ = Failed;

    if (!SafeName(Name, path_name_))
    {
        path_name_.clear();
        Fail(error_kind::file_writer, writer_code::CannotCreateFile);
        return false;
    }

    // Check-only and hash-only modes never open a file for writing: the
    // check after encoding compares with the source files themselves. A file
    // already on disk is compared first; a new one begins under its
    // temporary name.
    bool compare = Mode[Mode_CheckOnly] && !Mode[Mode_HashOnly];
    if (!Mode[Mode_CheckOnly] && !Mode[Mode_HashOnly])
    {
        struct stat info;
        if (lstat((output_folder_ + path_name_).c_str(), &info) == 0)
            compare = true;
        else if (int result = output_->File.Open_Temporary(output_folder_, path_name_))
        {
            FailOpen(result);
            return false;
        }
    }

    if (HashWanted())
    {
        if (!output_->MD5)
            output_->MD5 = std::make_unique<md5_context>();
        MD5_Init(output_->MD5.get());
    }
    else
        output_->MD5.reset();

    if (compare && !OpenExisting())
        return false;

    if (Container)
    {
        if (!ContainerHeader(ContainerAction()))
        {
            if (compare)
            {
                output_->Existing.Close();
                Fail(error_kind::output_check, check_code::NotSame);
            }
            else
                Fail(error_kind::file_writer, writer_code::CannotWrite, Reason());
            return false;
        }
        Mode.set(Mode_OutputOpen);
        Mode.set(Mode_MorePieces);
    }
    return true;
}

bool frame_writer::OpenExisting()
{
    // Only a regular file (or a link to one) is opened to be compared: a
    // FIFO would hold the open until a writer comes, a device would be read,
    // and neither they nor a folder can be the restored file.
    output_->Existing.RegularFilesOnly(true);
    if (output_->Existing.Open_ReadMode(output_folder_ + path_name_) == 0)
    {
        existing_size_ = output_->Existing.Size();
        return true;
    }
    if (const uint32_t type = output_->Existing.NotRegularType())
    {
        // A check says what it found there; a restore cannot put the file
        // there, and takes nothing's place.
        if (Mode[Mode_CheckOnly])
            Fail(error_kind::output_check, check_code::NotSame, NotRegularFileText(type));
        else
            Fail(error_kind::file_writer, writer_code::CannotWrite, NotRegularFileText(type));
    }
    else
        Fail(error_kind::output_check, check_code::MissingFrameInSource);
    return false;
}

bool frame_writer::Overwrite()
{
    if (Mode[Mode_CheckOnly] || !answer_)
    {
        output_->Existing.Close();
        Fail(error_kind::output_check, check_code::NotSame);
        return false;
    }
    // A file with a piece that could not be decoded is no reason to replace
    // one: nobody is asked, and it is not restored.
    if (output_->Damaged)
    {
        output_->Existing.Close();
        Fail(error_kind::output_check, check_code::NotSame);
        NotRestored();
        return false;
    }
    int answer;
    {
        std::lock_guard<std::mutex> lock(prompt_mutex);
        answer = *answer_;
        if (answer == Overwrite_Ask && ask_)
            answer = ask_(answer_, path_name_, " and is not same", true, owner_ ? owner_->ProgressPaused : nullptr,
                          owner_ ? owner_->ProgressCondition : nullptr);
    }
    if (answer != Overwrite_Always)
    {
        output_->Existing.Close();
        Fail(error_kind::output_check, check_code::NotSame);
        return false;
    }
    int result = output_->File.Open_Temporary(output_folder_, path_name_);
    if (result)
    {
        output_->Existing.Close();
        FailOpen(result);
        return false;
    }
    // The new file keeps the permissions of the one it replaces; it begins
    // with the bytes that were found equal to the restored ones.
    struct stat info;
    if (stat((output_folder_ + path_name_).c_str(), &info) == 0)
        output_->File.SetPermissions(uint32_t(info.st_mode & 07777));
    const bool copied = !output_->File.Write(output_->Existing.Data(), output_->BytesDone);
    output_->Existing.Close();
    if (!copied)
    {
        Fail(error_kind::file_writer, writer_code::CannotWrite, Reason());
        return false;
    }
    output_->Replace = true;
    return true;
}

void frame_writer::File_End(bool md5_differs)
{
    if (output_->File.Close())
    {
        Fail(error_kind::file_writer, writer_code::CannotWrite, Reason());
        return;
    }
    // A piece that could not be decoded was reported with the file's name;
    // a differing MD5 by the hash store.
    if (output_->Damaged || md5_differs)
    {
        Tally_End(false);
        NotRestored();
        output_->BytesDone = Failed;
        return;
    }
    // The stored MD5 is not known yet: the file waits for it.
    if (output_->MD5 && owner_ && owner_->ReversibilityHashes && !owner_->ReversibilityHashes->IsClosed() && !Container)
    {
        std::string name;
        if (SafeName(Name, name))
        {
            pending_file waiting;
            waiting.File = std::move(output_->File);
            waiting.Name = name;
            std::memcpy(waiting.MD5, digest_, 16);
            waiting.Replace = output_->Replace;
            std::lock_guard<std::mutex> lock(owner_->PendingMutex);
            owner_->Pending.push_back(std::move(waiting));
            return;
        }
    }
    const int result = output_->File.Commit(output_->Replace);
    if (result == file::already_exists)
        Fail(error_kind::file_writer, writer_code::FileExists);
    else if (result)
        Fail(error_kind::file_writer, writer_code::CannotWrite, Reason());
    else
        Tally_End(true);
}

void frame_writer::Pending_Settle(bool discard)
{
    if (!owner_)
        return;
    std::vector<pending_file> waiting;
    {
        std::lock_guard<std::mutex> lock(owner_->PendingMutex);
        waiting.swap(owner_->Pending);
    }
    for (pending_file& p : waiting)
    {
        const bool differs = owner_->ReversibilityHashes && owner_->ReversibilityHashes->ListedDiffers(p.Name, p.MD5);
        std::string reason;
        uint8_t code = writer_code::NotRestored;
        if (!discard && !differs)
        {
            const int result = p.File.Commit(p.Replace);
            if (!result)
            {
                owner_->Tally.Done();
                continue;
            }
            code = result == file::already_exists ? writer_code::FileExists : writer_code::CannotWrite;
            if (result != file::already_exists)
                reason = p.File.LastErrorText();
        }
        p.File.Discard();
        owner_->Tally.NotDone(p.Name);
        if (!errors_)
            continue;
        if (code != writer_code::NotRestored)
            errors_->Error(error_kind::file_writer, error_type::undecodable, code, reason.empty() ? p.Name : p.Name + " (" + reason + ")");
        errors_->Error(error_kind::file_writer, error_type::undecodable, writer_code::NotRestored, p.Name);
    }
}

void frame_writer::File_Damaged()
{
    if (Container)
    {
        std::lock_guard<std::mutex> lock(Container->WriterMutex);
        Container->Output.Damaged = true;
    }
    else if (output_)
        output_->Damaged = true;
}

void frame_writer::FrameCall(raw_frame* frame)
{
    const bool damaged = Damaged;
    Damaged = false;
    std::unique_lock<std::mutex> container_lock;
    if (Container)
    {
        container_lock = std::unique_lock<std::mutex>(Container->WriterMutex);
        if (output_ != &Container->Output)
        {
            own_output_.reset();
            output_ = &Container->Output;
            // Another writer began the container: this one continues it. A
            // container that failed counts as begun, so it is reported once.
            if (output_->File.IsOpen() || output_->Existing.IsOpen() || output_->BytesDone == Failed || output_->MD5)
            {
                Mode.set(Mode_OutputOpen);
                Mode.set(Mode_MorePieces);
            }
        }
    }
    else if (!own_output_ || output_ != own_output_.get())
    {
        if (!own_output_)
            own_output_ = std::make_unique<output_file>();
        output_ = own_output_.get();
    }

    Piece(frame, damaged);
    // The last piece of a file ends it: the next piece begins another one.
    if (!Container && !Mode[Mode_MorePieces])
        Mode.reset(Mode_OutputOpen);
}

void frame_writer::Piece(raw_frame* frame, bool damaged)
{
    if (!Mode[Mode_OutputOpen])
    {
        const bool begun = BeginFile();
        // The next pieces of a multi-piece file continue it, also a failed
        // one (they are ignored).
        if (!Container && Mode[Mode_MorePieces])
            Mode.set(Mode_OutputOpen);
        if (!begun)
            return;
    }
    if (damaged)
        output_->Damaged = true;
    if (output_->BytesDone == Failed)
        return;

    if (Container)
    {
        const container_action action = ContainerAction();
        if (action == Container_Hash && !output_->MD5)
            return;
        trace::scope span(action == Container_Compare ? "Check file" : action == Container_Write ? "Write file" : "MD5", frame->OrderNumber);
        if (ContainerPiece(frame, action) || output_->BytesDone == Failed)
            return;
        if (action == Container_Compare)
        {
            output_->Existing.Close();
            Fail(error_kind::output_check, check_code::NotSame);
        }
        else
            Fail(error_kind::file_writer, writer_code::CannotWrite, Reason());
        return;
    }

    const bool last = !Mode[Mode_MorePieces];
    bool md5_differs = false;
    if (output_->MD5)
    {
        trace::scope span("MD5", frame->OrderNumber);
        HashPiece(frame);
        if (last)
            md5_differs = GiveHash();
    }

    bool same_but_longer = false;
    if (output_->Existing.IsOpen())
    {
        trace::scope span("Check file", frame->OrderNumber);
        if (CheckPiece(frame))
        {
            if (!last)
                return;
            if (output_->BytesDone == existing_size_)
            {
                // The file on disk is the restored one.
                output_->Existing.Close();
                Tally_End(!md5_differs && !output_->Damaged);
                return;
            }
            same_but_longer = true;
        }
        span.End();
        if (!Overwrite())
            return;
    }

    if (!output_->File.IsOpen())
    {
        // Hash-only: the MD5 was all there was to do.
        if (last)
            Tally_End(!md5_differs);
        return;
    }

    if (!same_but_longer)
    {
        trace::scope span("Write file", frame->OrderNumber);
        if (!WritePiece(frame))
        {
            Fail(error_kind::file_writer, writer_code::CannotWrite, Reason());
            return;
        }
    }
    if (!last)
        return;
    File_End(md5_differs);
}

bool frame_writer::CheckPiece(const raw_frame* frame)
{
    std::vector<md5_part> parts;
    PieceParts(frame, parts);
    const uint8_t* existing = output_->Existing.Data();
    uint64_t existing_size = output_->Existing.Size();
    uint64_t offset = output_->BytesDone;
    for (const md5_part& part : parts)
    {
        if (part.size > existing_size || offset > existing_size - part.size || std::memcmp(existing + offset, part.data, part.size))
            return false;
        offset += part.size;
    }
    output_->BytesDone = offset;
    return true;
}

bool frame_writer::WritePiece(const raw_frame* frame)
{
    std::vector<md5_part> parts;
    PieceParts(frame, parts);
    for (const md5_part& part : parts)
    {
        if (output_->File.Write(part.data, part.size))
            return false;
        output_->BytesDone += part.size;
    }
    return true;
}

void frame_writer::HashPiece(const raw_frame* frame)
{
    std::vector<md5_part> parts;
    PieceParts(frame, parts);
    if (parts.empty())
        return; // an empty last piece ends a file
    MD5_Lanes_Hash(output_->MD5.get(), parts.data(), parts.size(), MD5_Hint);
}

bool frame_writer::ContainerEmit(const uint8_t* data, uint64_t size, container_action action)
{
    if (!size)
        return true;
    switch (action)
    {
    case Container_Hash:
        break;
    case Container_Compare:
    {
        uint64_t existing_size = output_->Existing.Size();
        uint64_t offset = output_->BytesDone;
        if (size > existing_size || offset > existing_size - size || std::memcmp(output_->Existing.Data() + offset, data, size))
            return false;
        break;
    }
    case Container_Write:
        if (output_->File.Write(data, size))
            return false;
        break;
    }
    if (output_->MD5)
        MD5_Update(output_->MD5.get(), data, size);
    output_->BytesDone += size;
    return true;
}

frame_writer::container_action frame_writer::ContainerAction() const
{
    if (output_->Existing.IsOpen())
        return Container_Compare;
    if (output_->File.IsOpen())
        return Container_Write;
    return Container_Hash;
}

bool frame_writer::ContainerHeader(container_action action)
{
    const buffer& between = Container->InData;
    uint64_t end = between.Size();
    if (!Container->Positions.empty())
        end = std::min(end, Container->Positions[0].Offset);
    return ContainerEmit(between.Data(), end, action);
}

// The pieces of one stream arrive in order; a chunk is emitted when it is the
// next in file order and all its bytes are there, else its bytes wait in the
// position's held buffer until the chunks before it are out.
bool frame_writer::ContainerPiece(const raw_frame* frame, container_action action)
{
    input_base_uncompressed_compound& c = *Container;
    const uint8_t* data;
    uint64_t remaining;
    uint16_t type;
    if (!frame->Buffer().Empty())
    {
        data = frame->Buffer().Data();
        remaining = frame->Buffer().Size();
        type = position::Audio;
    }
    else
    {
        const raw_frame::plane* p = frame->Plane(0);
        if (!p || p->Buffer().Empty())
            return true;
        data = p->Buffer().Data();
        remaining = p->Buffer().Size();
        type = position::Video;
    }
    uint64_t& index = type == position::Audio ? c.NextAudioPosition : c.NextVideoPosition;
    uint64_t offset = type == position::Audio ? c.AudioBytesPlaced : 0; // a video frame starts its chunk
    const uint64_t count = c.Positions.size();
    const uint64_t between_size = c.InData.Size();
    auto next_of_type = [&c, count, type](uint64_t i) {
        while (i < count && c.Positions[i].Type != type)
            ++i;
        return i;
    };

    bool ok = true;
    while (remaining && ok)
    {
        index = next_of_type(index);
        if (index >= count)
        {
            // More decoded bytes than the container has room for: the
            // stream and the stored layout disagree.
            output_->Damaged = true;
            if (errors_)
                errors_->Error(error_kind::output_check, error_type::undecodable, check_code::ExtraFrameInCompressed,
                               path_name_.empty() ? Name : path_name_);
            offset = 0;
            break;
        }
        position& pos = c.Positions[index];
        uint64_t need = pos.Size - std::min<uint64_t>(offset, pos.Size);
        if (remaining >= need && index == c.NextPosition)
        {
            if (pos.Held)
            {
                ok = ContainerEmit(pos.Held->Data(), std::min<uint64_t>(offset, pos.Held->Size()), action);
                pos.Held.reset();
            }
            ok = ok && ContainerEmit(data, need, action);
            data += need;
            remaining -= need;
            offset = 0;
            index = next_of_type(index + 1);
            // Out go the chunk's following bytes, then every chunk already
            // complete behind it, each with the bytes that follow it.
            while (ok)
            {
                position& next = c.Positions[c.NextPosition];
                if (next.Held)
                {
                    ok = ContainerEmit(next.Held->Data(), next.Held->Size(), action);
                    next.Held.reset();
                }
                uint64_t from = std::min(next.Offset, between_size);
                ++c.NextPosition;
                uint64_t to = c.NextPosition < count ? std::min(c.Positions[c.NextPosition].Offset, between_size) : between_size;
                ok = ok && ContainerEmit(c.InData.Data() + from, to > from ? to - from : 0, action);
                if (!(c.NextPosition < count && c.NextPosition < c.NextVideoPosition && c.NextPosition < c.NextAudioPosition))
                    break;
            }
        }
        else
        {
            if (!pos.Held)
            {
                pos.Held = std::make_unique<buffer>();
                pos.Held->Create(pos.Size);
            }
            uint64_t n = std::min(remaining, need);
            if (n)
                std::memcpy(pos.Held->Data() + (pos.Size - need), data, n);
            data += n;
            remaining -= n;
            if (n < need)
                offset += n;
            else
            {
                offset = 0;
                index = next_of_type(index + 1);
            }
        }
    }
    if (type == position::Audio)
        c.AudioBytesPlaced = offset;
    return ok;
}

void frame_writer::Container_Finish()
{
    Container_End(false);
}

void frame_writer::Container_Abandon()
{
    Container_End(true);
}

void frame_writer::Container_End(bool abandon)
{
    if (!Container)
        return;
    std::lock_guard<std::mutex> lock(Container->WriterMutex);
    output_ = &Container->Output;
    own_output_.reset();
    SafeName(Name, path_name_);
    if (output_->BytesDone == Failed)
        return;
    if (abandon)
    {
        // The run stopped before the container was complete.
        output_->Existing.Close();
        Tally_End(false);
        if (output_->File.IsTemporary())
            NotRestored();
        output_->MD5.reset();
        output_->BytesDone = Failed;
        return;
    }
    const bool complete = Container->NextPosition >= Container->Positions.size();
    const bool md5_differs = output_->MD5 && GiveHash();
    if (output_->Existing.IsOpen())
    {
        const bool same = complete && output_->BytesDone == output_->Existing.Size();
        output_->Existing.Close();
        if (same)
            Tally_End(!md5_differs);
        else
            Fail(error_kind::output_check, check_code::NotSame);
    }
    else if (output_->File.IsTemporary())
    {
        if (complete)
            File_End(md5_differs);
        else
            Fail(error_kind::output_check, check_code::MissingFrameInCompressed);
    }
    else
        Tally_End(complete && !md5_differs); // hash-only: the MD5 was all there was to do
    output_->BytesDone = Failed; // finished: nothing more is placed
}
