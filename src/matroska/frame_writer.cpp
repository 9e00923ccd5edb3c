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
#include <vector>

namespace
{

// One question at a time, from whichever writer: held from reading the
// shared answer to the end of the reopen, so that an answer given for all
// files is seen by the next writer.
std::mutex prompt_mutex;

namespace writer_code
{
enum : uint8_t
{
    CannotCreateDirectory = 0,
    CannotCreateFile = 1,
    CannotWrite = 3,
    CannotSeek = 4,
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

frame_writer::frame_writer(std::string output_folder, int* answer, ask_overwrite_function ask, frame_writer_owner* owner, errors* registry)
    : output_folder_(std::move(output_folder)), answer_(answer), ask_(ask), owner_(owner), errors_(registry)
{
}

frame_writer::frame_writer(const frame_writer& other)
    : raw_frame_process(), Mode(other.Mode), Container(other.Container), output_folder_(other.output_folder_), answer_(other.answer_),
      ask_(other.ask_), owner_(other.owner_), errors_(other.errors_), existing_size_(other.existing_size_)
{
}

// The own record (not a container's) closes its file and map and frees its
// MD5 context with it.
frame_writer::~frame_writer() = default;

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

void frame_writer::Fail(int32_t kind, uint8_t code)
{
    if (errors_)
        errors_->Error(kind, error_type::undecodable, code, path_name_.empty() ? Name : path_name_);
    if (output_)
        output_->BytesDone = Failed;
}

void frame_writer::FailOpen(int result)
{
    switch (result)
    {
    case file::cannot_create_directory:
        Fail(error_kind::file_writer, writer_code::CannotCreateDirectory);
        break;
    case file::cannot_create_file:
        Fail(error_kind::file_writer, writer_code::CannotCreateFile);
        break;
    default:
        Fail(error_kind::file_writer, writer_code::CannotWrite);
        break;
    }
}

bool frame_writer::HashWanted() const
{
    if (!owner_ || (Container && !Mode[Mode_HashOnly]))
        return false;
    return (owner_->RunHashes && owner_->RunHashes->HashFiles_Count()) || owner_->ReversibilityHashes || owner_->HashListHashes;
}

void frame_writer::GiveHash()
{
    uint8_t digest[16];
    MD5_Final(digest, output_->MD5.get());
    if (Container)
        output_->MD5.reset(); // a container is hashed once, by one of its writers
    std::string name;
    if (!owner_ || !SafeName(Name, name))
        return;
    if (owner_->RunHashes && owner_->RunHashes->HashFiles_Count())
        owner_->RunHashes->FromComputedHash(name, digest);
    if (owner_->ReversibilityHashes)
        owner_->ReversibilityHashes->FromComputedHash(name, digest);
    if (owner_->HashListHashes)
        owner_->HashListHashes->FromComputedHash(name, digest);
}

bool frame_writer::BeginFile()
{
    output_->Existing.Close();
    if (!Container)
        output_->File.Close(); // a failed file of before stays open until here

    if (!SafeName(Name, path_name_))
    {
        path_name_.clear();
        Fail(error_kind::file_writer, writer_code::CannotCreateFile);
        return false;
    }

    // Check-only and hash-only modes never open a file for writing: the
    // check after encoding compares with the source files themselves.
    if (!Mode[Mode_CheckOnly] && !Mode[Mode_HashOnly])
    {
        int result = output_->File.Open(output_folder_, path_name_, true, false);
        if (result && result != file::already_exists)
        {
            FailOpen(result);
            return false;
        }
    }

    if (HashWanted())
    {
        bool created = !output_->MD5;
        if (created)
            output_->MD5 = std::make_unique<md5_context>();
        if (!Container || created)
            MD5_Init(output_->MD5.get());
        if (Container && created)
            ContainerHeader(Container_Hash);
    }
    else if (!Container)
        output_->MD5.reset();

    output_->BytesDone = 0;
    if (!Mode[Mode_HashOnly] && !output_->File.IsOpen())
    {
        if (output_->Existing.Open_ReadMode(output_folder_ + path_name_) != 0)
        {
            existing_size_ = Failed;
            Fail(error_kind::output_check, check_code::MissingFrameInSource);
            return false;
        }
        existing_size_ = output_->Existing.Size();
        if (Container && !ContainerHeader(Container_Compare))
        {
            Fail(error_kind::output_check, check_code::NotSame);
            return false;
        }
    }
    else
    {
        existing_size_ = Failed;
        if (Container && !Mode[Mode_HashOnly] && !ContainerHeader(Container_Write))
        {
            Fail(error_kind::file_writer, writer_code::CannotWrite);
            return false;
        }
    }

    if (Container)
    {
        Mode.set(Mode_OutputOpen);
        Mode.set(Mode_MorePieces);
    }
    return true;
}

bool frame_writer::Overwrite()
{
    if (Mode[Mode_CheckOnly] || !answer_)
    {
        Fail(error_kind::output_check, check_code::NotSame);
        return false;
    }
    std::lock_guard<std::mutex> lock(prompt_mutex);
    int answer = *answer_;
    if (answer == Overwrite_Ask && ask_)
        answer = ask_(answer_, path_name_, " and is not same", true, owner_ ? owner_->ProgressPaused : nullptr,
                      owner_ ? owner_->ProgressCondition : nullptr);
    if (answer != Overwrite_Always)
    {
        Fail(error_kind::output_check, check_code::NotSame);
        return false;
    }
    int result = output_->File.Open(output_folder_, path_name_, false, false);
    if (result)
    {
        FailOpen(result);
        return false;
    }
    if (output_->BytesDone && output_->File.Seek(output_->BytesDone, 0))
    {
        Fail(error_kind::file_writer, writer_code::CannotSeek);
        return false;
    }
    return true;
}

void frame_writer::FrameCall(raw_frame* frame)
{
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
            if (output_->File.IsOpen() || output_->Existing.IsOpen() || output_->BytesDone == Failed)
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

    if (!Mode[Mode_OutputOpen] && !BeginFile())
        return;
    if (output_->BytesDone == Failed)
        return;

    if (output_->MD5)
    {
        trace::scope span("MD5", frame->OrderNumber);
        if (Container)
            ContainerPiece(frame, Container_Hash);
        else
            HashPiece(frame);
        if (!Mode[Mode_MorePieces])
            GiveHash();
    }

    bool same_but_longer = false;
    if (output_->Existing.IsOpen())
    {
        trace::scope span("Check file", frame->OrderNumber);
        bool same = Container ? ContainerPiece(frame, Container_Compare) : CheckPiece(frame);
        if (output_->BytesDone == Failed)
            return;
        if (same)
        {
            if (Container || Mode[Mode_MorePieces] || output_->BytesDone == existing_size_)
                return;
            same_but_longer = true;
        }
        span.End();
        output_->Existing.Close();
        if (Container)
        {
            Fail(error_kind::output_check, check_code::NotSame);
            return;
        }
        if (!Overwrite())
            return;
    }

    if (!output_->File.IsOpen())
        return;

    if (!same_but_longer)
    {
        trace::scope span("Write file", frame->OrderNumber);
        bool written = Container ? ContainerPiece(frame, Container_Write) : WritePiece(frame);
        if (output_->BytesDone == Failed)
            return;
        if (!written)
        {
            Fail(error_kind::file_writer, writer_code::CannotWrite);
            return;
        }
    }
    if (Mode[Mode_MorePieces])
        return;

    // A longer file on disk is cut to the restored length.
    if (existing_size_ != Failed && existing_size_ != output_->BytesDone && output_->File.SetEndOfFile())
    {
        Fail(error_kind::file_writer, writer_code::CannotWrite);
        return;
    }
    if (output_->File.Close())
        Fail(error_kind::file_writer, writer_code::CannotWrite);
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
    MD5_Lanes_Hash(output_->MD5.get(), parts.data(), parts.size(), MD5_Hint);
}

bool frame_writer::ContainerEmit(const uint8_t* data, uint64_t size, container_action action)
{
    if (!size)
        return true;
    switch (action)
    {
    case Container_Hash:
        MD5_Update(output_->MD5.get(), data, size);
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
    output_->BytesDone += size;
    return true;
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
            // More decoded bytes than the container has room for.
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
    if (!Container)
        return;
    std::lock_guard<std::mutex> lock(Container->WriterMutex);
    output_ = &Container->Output;
    own_output_.reset();
    SafeName(Name, path_name_);
    if (output_->BytesDone == Failed)
        return;
    bool complete = Container->NextPosition >= Container->Positions.size();
    if (output_->MD5 && Mode[Mode_HashOnly])
        GiveHash();
    if (output_->Existing.IsOpen())
    {
        if (!complete || output_->BytesDone != output_->Existing.Size())
            Fail(error_kind::output_check, check_code::NotSame);
        output_->Existing.Close();
    }
    else if (output_->File.IsOpen())
    {
        if (!complete)
            Fail(error_kind::output_check, check_code::MissingFrameInCompressed);
        if (output_->File.Close())
            Fail(error_kind::file_writer, writer_code::CannotWrite);
    }
    output_->BytesDone = Failed; // finished: nothing more is placed
}
