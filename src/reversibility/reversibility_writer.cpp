#include "reversibility/reversibility_writer.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <zlib.h>

#include "core/errors.h"
#include "core/filemap.h"

namespace
{

using layout = reversibility_record::layout;

constexpr uint64_t CopyChunk = 0x100000; // 1 MiB

} // namespace

reversibility_writer::reversibility_writer() : state_(std::make_unique<shared_state>()) {}

reversibility_writer::~reversibility_writer()
{
    Close();
}

void reversibility_writer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(state_->Mutex);
        state_->Stop = true;
    }
    state_->Condition.notify_all();
}

void reversibility_writer::ResetTrack()
{
    state_->BasesSet.store(false);
    std::lock_guard<std::mutex> lock(state_->Mutex);
    state_->NextOrderNumber = 0;
    state_->Stop = false;
}

bool reversibility_writer::WaitTurn(uint64_t order_number)
{
    std::unique_lock<std::mutex> lock(state_->Mutex);
    state_->Condition.wait(lock, [&] { return state_->Stop || state_->NextOrderNumber == order_number; });
    return !state_->Stop;
}

void reversibility_writer::PassTurn()
{
    {
        std::lock_guard<std::mutex> lock(state_->Mutex);
        state_->NextOrderNumber++;
    }
    state_->Condition.notify_all();
}

void reversibility_writer::AddFile(const reversibility_file_info& info, uint64_t order_number)
{
    if (Version2Source)
    {
        Version2Pass();
        return;
    }
    shared_state& s = *state_;

    // A container file's elements belong in the segment element, which the
    // Matroska side reads before any track: refuse one that would land after
    // a track element or beside another container file, before any coding.
    if (info.ContainerSegment)
    {
        bool refused;
        {
            std::lock_guard<std::mutex> lock(append_mutex_);
            refused = s.TrackWritten || s.ContainerWritten;
        }
        if (refused)
        {
            Report(ContainerNotFirst, info.FileName.empty() ? Name : info.FileName);
            if (!info.Attachment && WaitTurn(order_number))
                PassTurn();
            return;
        }
    }

    // The track's first masked record sets the bases. It is handed in alone,
    // before any other record of its track, so no lock is needed here.
    bool first_of_track = !s.BasesSet.load();
    if (!info.NoMask && first_of_track)
    {
        s.NameBase.Create(reinterpret_cast<const uint8_t*>(info.FileName.data()), info.FileName.size());
        s.BeforeBase.Create(info.BeforeData, info.BeforeData ? info.BeforeData_Size : 0);
        s.AfterBase.Create(info.AfterData, info.AfterData ? info.AfterData_Size : 0);
        s.FirstFileHasInData.store(info.InData_Size != 0);
        s.BasesSet.store(true);
    }

    layout how;
    if (info.ContainerSegment)
        how = layout::segment;
    else if (info.Attachment)
        // An attachment never becomes a block of the current track, even if
        // it is handed in while a track's bases are set.
        how = layout::attached_file;
    else if (first_of_track)
        how = info.NoMask ? layout::track_single : layout::track_masked;
    else
        how = layout::block;

    reversibility_record record;
    record.Code(info, !info.NoMask, s.NameBase, s.BeforeBase, s.AfterBase, how == layout::track_masked);

    // In version 2 an attachment carries its whole content as in data and no
    // size; an empty file would then leave no trace of its length and not be
    // restored, so its size 0 is written.
    uint64_t file_size = info.FileSize;
    if (info.Attachment && Mode.load() == 2 && !info.InData_Size && file_size == reversibility_file_info::UnknownSize)
        file_size = 0;

    ebml_writer body;
    record.Elements(body, how, info, file_size);
    body.WritePass_Begin();
    record.Elements(body, how, info, file_size);
    if (body.Failed())
    {
        // Only sizes beyond what EBML can hold get here.
        Report(CannotWrite, info.FileName.empty() ? Name : info.FileName);
        if (!info.Attachment && WaitTurn(order_number))
            PassTurn();
        return;
    }

    if (!info.Attachment && !WaitTurn(order_number))
        return;
    Append(body, how == layout::segment, how == layout::track_masked || how == layout::track_single);
    if (!info.Attachment)
        PassTurn();
}

void reversibility_writer::Append(const ebml_writer& body, bool container, bool writes_track)
{
    std::lock_guard<std::mutex> lock(append_mutex_);
    shared_state& s = *state_;

    // What comes before the record is decided here, by the record whose turn
    // it is: the EBML header and the segment element until the file is open,
    // and the segment element around a container file's elements.
    ebml_writer prefix;
    for (int pass = 0; pass < 2; pass++)
    {
        if (!IsOpened())
        {
            reversibility_record::EbmlHeader(prefix, 1);
            reversibility_record::Segment_Begin(prefix);
            prefix.Master_End(container ? body.Size() : 0);
        }
        else if (container)
        {
            prefix.Master_Begin(reversibility_id::InkWashedSegment);
            prefix.Master_End(body.Size());
        }
        if (!pass)
            prefix.WritePass_Begin();
    }

    if (prefix.Size())
    {
        Write(prefix.Data(), prefix.Size());
        // The open failed (and was reported): the record is lost, and the
        // next one writes the header again.
        if (!IsOpened())
            return;
    }
    Write(body.Data(), body.Size());
    if (!IsOpened())
        return;

    s.BytesWritten += prefix.Size() + body.Size();
    if (container)
        s.ContainerWritten = true;
    if (writes_track)
        s.TrackWritten = true;
    if (s.BytesWritten > SizeLimit)
    {
        int expected = 1;
        Mode.compare_exchange_strong(expected, 2);
        if (Mode.load() != 2)
            Report(TooBig);
    }
}

void reversibility_writer::Version2Pass()
{
    filemap& source = *Version2Source;

    ebml_writer header;
    reversibility_record::EbmlHeader(header, 1);
    header.WritePass_Begin();
    reversibility_record::EbmlHeader(header, 1);
    const uint64_t header_size = header.Size();

    // The source must be a first-pass document: its header, byte for byte
    // but for the versions, is the one the copy skips.
    uint64_t source_size = source.Size();
    if (source_size < header_size || source.AvailableEnd() < header_size || source.WindowOffset() || !source.Data()
        || std::memcmp(source.Data(), header.Data(), header_size))
    {
        Report(SourceUnreadable);
        return;
    }

    // The root carries a CRC-32 of its content first: a reading pass over
    // the document before the copy.
    uLong crc = crc32_z(0, nullptr, 0);
    if (Version2Source_Read(header_size, source_size, [&crc](const uint8_t* data, uint64_t count) { crc = crc32_z(crc, data, size_t(count)); }))
    {
        Report(SourceUnreadable);
        return;
    }
    const std::string crc_bytes{char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24)};

    ebml_writer w;
    for (int pass = 0; pass < 2; pass++)
    {
        reversibility_record::EbmlHeader(w, 2);
        w.Master_Begin(reversibility_id::InkWashedRoot);
        w.String(reversibility_id::Crc32, crc_bytes);
        w.Master_End(source_size - header_size);
        if (!pass)
            w.WritePass_Begin();
    }

    Flush();
    // A failed copy must not leave a partial document behind the Matroska
    // data: remember where the file ended.
    uint64_t original_size = 0;
    struct stat st;
    if (!stat(Name.c_str(), &st))
        original_size = uint64_t(st.st_size);
    int result = file_.Open(std::string(), Name, false, false);
    if (result)
    {
        Report(result == 1 ? CannotCreateDirectory : result == 2 ? CannotCreateFile : result == 3 ? AlreadyExists : CannotWrite);
        return;
    }
    if (file_.Seek(0, 2))
    {
        Report(CannotWrite);
        file_.Close();
        return;
    }
    SetOpened();
    Write(w.Data(), w.Size());

    // The first-pass document after its header.
    if (Version2Source_Read(header_size, source_size, [this](const uint8_t* data, uint64_t count) { Write(data, count); }))
    {
        Report(SourceUnreadable);
        DiscardPending();
        if (file_.Seek(original_size, 0) || file_.SetEndOfFile())
            Report(CannotWrite);
    }
}

bool reversibility_writer::Version2Source_Read(uint64_t begin, uint64_t end, const std::function<void(const uint8_t*, uint64_t)>& use)
{
    // A mapped source holds every byte at once; a windowed one is moved
    // forward and checked before each piece of at most 1 MiB.
    filemap& source = *Version2Source;
    uint64_t pos = begin;
    while (pos < end)
    {
        if (pos >= source.AvailableEnd() || pos < source.WindowOffset())
        {
            if (source.Remap(pos, std::min(end, pos + CopyChunk)) || pos >= source.AvailableEnd() || pos < source.WindowOffset()
                || !source.Data())
                return true;
        }
        uint64_t count = std::min({CopyChunk, source.AvailableEnd() - pos, end - pos});
        use(source.Data() + pos, count);
        pos += count;
    }
    return false;
}

bool Version2_Append(filemap& first_pass, const std::string& target, errors* registry)
{
    reversibility_writer appender;
    appender.Name = target;
    appender.Channel.Errors = registry;
    appender.Mode = 2;
    appender.Version2Source = &first_pass;
    appender.AddFile(reversibility_file_info());
    appender.Close();
    return appender.HasFailed();
}

bool Version2_Append(const std::string& first_pass_name, const std::string& target, errors* registry)
{
    filemap first_pass;
    first_pass.Open_ReadMode(first_pass_name, 0, filemap::method_mmap);
    return Version2_Append(first_pass, target, registry);
}
