// The track decoder's synchronous side: codec private data, the first
// frame's reader probe, the header checks, blocks of FLAC and PCM tracks,
// and the end-of-track reports. The asynchronous side (FFV1 frames through
// the decoded-frame queue) is in track_info_async.cpp.
#include "matroska/track_info.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/platform.h"
#include "core/safe_name.h"
#include "formats/aiff.h"
#include "formats/dpx.h"
#include "formats/exr.h"
#include "formats/input_base_uncompressed_compound.h"
#include "formats/raw_frame_layouts.h"
#include "formats/psd.h"
#include "formats/tiff.h"
#include "formats/wav.h"

namespace
{

// Output check codes of the track.
enum check_code : uint8_t
{
    Check_MissingFrame = 5,
    Check_ExtraFrame = 6,
    Check_FrameUndecodable = 7,
    Check_TrackFormat = 10,
    Check_AudioSize = 11,
};

buffer_or_view Owned(buffer&& bytes)
{
    return buffer_or_view(std::move(bytes));
}

} // namespace

track_info::track_info(const frame_writer& writer_, const action_flags& flags, errors* Errors_, ThreadPool* pool_)
    : input_base(Errors_, error_kind::reversibility_data), pool(pool_), writer(std::make_unique<frame_writer>(writer_))
{
    ActionFlags = flags;
}

void track_info::Undecodable(undecodable_code code)
{
    if (Errors)
        Errors->Error(error_kind::reversibility_data, error_type::undecodable, code);
}

// One report of the output check kind with its sample text (the registry
// lists such entries by their texts, an empty one included).
static void Report_Check(errors* registry, check_code code, const std::string& text)
{
    if (!registry)
        return;
    registry->Error(error_kind::output_check, error_type::undecodable, code);
    registry->Error(error_kind::output_check, error_type::undecodable, code, text);
}

std::string track_info::FileName_At(uint64_t index, bool* failed) const
{
    if (failed)
        *failed = false;
    if (!store)
        return std::string();
    // Names written on Windows have '\' separators; the stored form makes
    // them '/' and keeps the path inside the output folder.
    std::string name(store->DataAt(reversibility::Kind_FileName, index, failed));
    SafeStoredName(name);
    return name;
}

std::string track_info::FileName_Current(bool* failed) const
{
    if (failed)
        *failed = false;
    return store ? FileName_At(store->CurrentFrame(), failed) : std::string();
}

bool track_info::StoredBytes(uint64_t index, buffer& pre, buffer& post, buffer& in, bool name_failed) const
{
    bool pre_failed = false, post_failed = false, in_failed = false;
    pre = store->DataAt(reversibility::Kind_BeforeData, index, &pre_failed);
    post = store->DataAt(reversibility::Kind_AfterData, index, &post_failed);
    in = store->DataAt(reversibility::Kind_InData, index, &in_failed);
    if (!(pre_failed || post_failed || in_failed || name_failed))
        return false;
    // Empty bytes in their place would make a file that was never there.
    pre.Clear();
    post.Clear();
    in.Clear();
    return true;
}

void track_info::Header_Report(const std::string& name)
{
    if (!Errors)
        return;
    Errors->Error(error_kind::reversibility_data, error_type::undecodable, Undecodable_FrameHeader);
    Errors->Error(error_kind::reversibility_data, error_type::undecodable, Undecodable_FrameHeader, name);
    if (writer)
        writer->File_Accounted(name);
}

std::unique_ptr<input_base_uncompressed> track_info::Reader_Same() const
{
    std::unique_ptr<input_base_uncompressed> reader;
    switch (parser->ParserKind)
    {
    case error_kind::dpx:
        reader = std::make_unique<dpx>(Errors);
        break;
    case error_kind::tiff:
        reader = std::make_unique<tiff>(Errors);
        break;
    case error_kind::exr:
        reader = std::make_unique<exr>(Errors);
        break;
    case error_kind::psd:
        reader = std::make_unique<psd>(Errors);
        break;
    default:
        return nullptr;
    }
    reader->ActionFlags.set(Action_Encode);
    reader->ActionFlags.set(Action_HeaderOnly);
    return reader;
}

bool track_info::Header_Refused(const std::string& name, const buffer_base& pre, const buffer_base& post, uint64_t in_size, uint64_t file_size)
{
    bool refused = header_refused;
    if (!refused && parser && frame)
    {
        // A reader keeps what it found from one parse to the next: each
        // header goes to a new one.
        std::unique_ptr<input_base_uncompressed> reader = Reader_Same();
        if (reader)
        {
            // Without a stored size, the file is its header, its payload in
            // the track's layout and its trailer.
            if (file_size == 0 || file_size == UINT64_MAX)
            {
                const uint64_t payload = std::max(in_size, RawFrame_PayloadSize(frame->Kind, frame->Flavor, width, height));
                if (__builtin_add_overflow(pre.Size(), post.Size(), &file_size) || __builtin_add_overflow(file_size, payload, &file_size))
                    file_size = UINT64_MAX;
            }
            reader->FileName = name;
            refused = CheckHeader_Sized(*reader, pre, post, in_size, file_size) || !reader->IsSupported();
        }
    }
    if (refused)
        Header_Report(name);
    return refused;
}

void track_info::StoredBytes_Unreadable(const std::string& name)
{
    // As for an attached file whose stored content cannot be read: the file
    // is missing from what the compressed file can give back.
    Report_Check(Errors, Check_MissingFrame, name);
    if (writer)
        writer->File_Accounted(name);
}

bool track_info::Wrapper_Make()
{
    wrapper = Wrapper_Create(format, pool, ActionFlags[Action_DecoderInternal], ActionFlags[Action_DecoderFFmpeg], ActionFlags[Action_DecoderVulkan],
                             ActionFlags[Action_DecoderAuto], ActionFlags[Action_EncoderVulkan]);
    return wrapper != nullptr;
}

bool track_info::OutOfBand(const uint8_t* data, size_t size)
{
    if (format == TrackFormat_VFW)
    {
        // A BITMAPINFOHEADER (40 bytes) whose compression names the codec,
        // then the codec's own private data. Its size counts that data but
        // not the zero byte that pads it to an even length: the FFV1
        // record's CRC-32 cannot tell a padding zero from its own last byte,
        // and its range-coded part ends 4 bytes before the record does. A
        // size of 40 alone leaves all the bytes after the header to the
        // codec.
        format = TrackFormat_None;
        if (size < 40)
            return true;
        const uint32_t header_size = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
        if (header_size > size)
            return true;
        if (std::memcmp(data + 16, "FFV1", 4) == 0)
            format = TrackFormat_FFV1;
        if (header_size > 40)
            size = header_size;
        data += 40;
        size -= 40;
    }
    if (!wrapper && !Wrapper_Make())
        return true;
    wrapper->output = frame.get();
    wrapper->OutOfBand(data, size);
    return false;
}

bool track_info::Init(const uint8_t* base, uint64_t size)
{
    if (initialized)
        return false;
    initialized = true;

    frame = std::make_unique<raw_frame>();
    frame->FrameProcess = writer.get();
    if (IsCompound())
        frame->Kind = compound_kind;
    bool probe = false;
    std::unique_ptr<input_base_uncompressed> probed;
    if (store)
    {
        store->Rewind(base, size);
        buffer pre, post, in;
        if (store->IsSingleFile())
        {
            bool name_failed = false;
            const std::string name = FileName_Current(&name_failed);
            if (StoredBytes(0, pre, post, in, name_failed))
            {
                single_unreadable = true;
                StoredBytes_Unreadable(name);
            }
            else
            {
                frame->SetPre(Owned(std::move(pre)));
                frame->SetPost(Owned(std::move(post)));
                frame->SetIn(Owned(std::move(in)));
                probe = true;
                probed = Parser_Probe(store->FileSize(), name);
            }
        }
        else
        {
            // The layout of the track comes from the first file whose stored
            // bytes can be read and whose header a reader recognises: the
            // others are reported on their turn. A few tries: a track none
            // of whose first headers is recognised is not restored.
            for (uint64_t index = 0, tries = 0; index < store->Count() && !probed && tries < 16; index++)
                if (!StoredBytes(index, pre, post, in, false))
                {
                    frame->SetPre(Owned(std::move(pre)));
                    frame->SetPost(Owned(std::move(post)));
                    frame->SetIn(Owned(std::move(in)));
                    probe = true;
                    tries++;
                    probed = Parser_Probe(store->FileSizeAt(index), FileName_At(index));
                }
        }
    }
    frame->SetIn(buffer_or_view());
    // Without a reader for its stored header the layout of the track's
    // files is unknown: a WAV would come back as bare samples, a picture
    // without its header. None of its files is restored, each is named.
    if (probe && !probed && TrackFormat_MediaType(format))
    {
        header_refused = true;
        if (store->IsSingleFile())
        {
            single_unreadable = true;
            Header_Report(FileName_Current());
        }
    }

    if (!wrapper && !Wrapper_Make())
        return true;
    wrapper->output = frame.get();
    if (TrackFormat_MediaType(format) == 1)
    {
        if (video_wrapper* video = dynamic_cast<video_wrapper*>(wrapper.get()))
        {
            video->SetWidth(width);
            video->SetHeight(height);
        }
        parser = std::move(probed);
    }
    else if (probed)
    {
        auto* audio = dynamic_cast<input_base_uncompressed_audio*>(probed.get());
        auto* audio_out = dynamic_cast<audio_wrapper*>(wrapper.get());
        if (audio && audio_out)
        {
            audio_out->SetSampleFormat(audio->BitDepth(), audio->Sign(), audio->Endianness());
            if (store->IsSingleFile())
                audio_size = audio->AudioDataSize;
        }
        probed.reset();
    }
    frame->SetPost(buffer_or_view());

    // A single file (an audio file) is written piece by piece: its header
    // now, the samples of every block, its trailer at the end.
    if (store && store->IsSingleFile() && !single_unreadable)
    {
        writer->Name = FileName_Current();
        writer->Mode.set(frame_writer::Mode_MorePieces);
        frame->Process();
        writer->Mode.set(frame_writer::Mode_OutputOpen);
    }
    return false;
}

std::unique_ptr<input_base_uncompressed> track_info::Parser_Probe(uint64_t file_size, const std::string& name)
{
    if (!store)
        return nullptr;
    std::unique_ptr<input_base_uncompressed> reader;
    switch (TrackFormat_MediaType(format))
    {
    case 1:
        if ((reader = Parser_Try(std::make_unique<dpx>(Errors), RawFrame_DPX, false, file_size, name)))
            return reader;
        if ((reader = Parser_Try(std::make_unique<tiff>(Errors), RawFrame_TIFF, false, file_size, name)))
            return reader;
        if ((reader = Parser_Try(std::make_unique<exr>(Errors), RawFrame_EXR, false, file_size, name)))
            return reader;
        // PSD pictures are laid out as TIFF.
        return Parser_Try(std::make_unique<psd>(Errors), RawFrame_TIFF, true, file_size, name);
    case 2:
        if ((reader = Parser_Try(std::make_unique<wav>(Errors), RawFrame_None, false, file_size, name)))
            return reader;
        return Parser_Try(std::make_unique<aiff>(Errors), RawFrame_None, false, file_size, name);
    default:
        return nullptr;
    }
}

std::unique_ptr<input_base_uncompressed> track_info::Parser_Try(std::unique_ptr<input_base_uncompressed> reader, raw_frame_kind kind,
                                                                bool is_psd, uint64_t file_size, const std::string& name)
{
    // Only the header is parsed, and layouts it does not support are said.
    reader->FileName = name;
    reader->ActionFlags.set(Action_Encode);
    reader->ActionFlags.set(Action_HeaderOnly);
    const bool single = store->IsSingleFile();
    if (single)
    {
        reader->ActionFlags[Action_Quorl] = reader->ActionFlags[Action_Quorl] || ActionFlags[Action_Quorl];
        reader->ActionFlags[Action_Coherency] = reader->ActionFlags[Action_Coherency] || ActionFlags[Action_Coherency];
    }
    if (CheckHeader(file_size, reader.get()))
        return nullptr;
    if (!reader->IsSupported())
    {
        Undecodable(Undecodable_FrameHeader);
        return nullptr;
    }
    frame->Kind = IsCompound() ? compound_kind : kind;
    frame->Flavor = is_psd ? psd::TiffFlavor(reader->Flavor) : reader->Flavor;
    if (!single)
    {
        reader->ActionFlags[Action_Quorl] = reader->ActionFlags[Action_Quorl] || ActionFlags[Action_Quorl];
        reader->ActionFlags[Action_Coherency] = reader->ActionFlags[Action_Coherency] || ActionFlags[Action_Coherency];
    }
    return reader;
}

bool track_info::CheckHeader(uint64_t file_size, input_base_uncompressed* reader)
{
    input_base_uncompressed* r = reader ? reader : parser.get();
    if (!r || !frame)
        return false;
    // With the stored file size, the reader sees the file as it was, with
    // zeros for the payload: the header before it and the bytes after it
    // where they stood. Formats that keep part of their header after the
    // payload (a TIFF whose directory follows the pixels) need both.
    if (file_size != 0 && file_size != UINT64_MAX)
        return CheckHeader_Sized(*r, frame->Pre(), frame->Post(), frame->In().Size(), file_size);
    return r->Parse(buffer_view(frame->Pre()), reader ? UINT64_MAX : frame->TotalSize());
}

uint64_t track_info::FileSize_Max(uint64_t pre_size, uint64_t post_size, uint64_t in_size) const
{
    if (TrackFormat_MediaType(format) != 1 || !width || !height)
        return UINT64_MAX;
    // Once the probe found the layout, the track's pictures are of that
    // flavour; before, any picture reader's layout may be the one.
    const uint64_t payload = parser && frame && frame->Kind != RawFrame_None ? RawFrame_PayloadSize(frame->Kind, frame->Flavor, width, height)
                                                                               : RawFrame_PayloadSize_Max(width, height);
    uint64_t limit;
    if (__builtin_add_overflow(pre_size, post_size, &limit) || __builtin_add_overflow(limit, std::max(in_size, payload), &limit))
        return UINT64_MAX;
    return limit;
}

bool track_info::CheckHeader_Sized(input_base_uncompressed& reader, const buffer_base& pre, const buffer_base& post, uint64_t in_size,
                                   uint64_t file_size)
{
    const uint64_t p = pre.Size();
    const uint64_t q = post.Size();
    if (!(p < file_size && q < file_size && p < file_size - q))
        return true;
    // The size comes from the file: one that the stored bytes and a picture
    // of the track's size cannot fill is not a file this track restores,
    // and no image of it is made.
    if (file_size > FileSize_Max(p, q, in_size))
    {
        Undecodable(Undecodable_FrameHeader);
        return true;
    }
    if (check_buffer.Size() == file_size)
    {
        // Only what the previous image wrote is not zero.
        check_buffer.SetZero(0, check_pre_size);
        check_buffer.SetZero(file_size - check_post_size, check_post_size);
    }
    else
    {
        // The size comes from the file: a size no memory can hold makes the
        // header unreadable, not the run end. Sizes beyond the memory there
        // is are not even asked for (an allocator may grant them and fail
        // only when the pages are touched).
        check_buffer.Clear();
        check_pre_size = check_post_size = 0;
        const uint64_t available = platform::FreeMemory();
        if (available && file_size > available)
        {
            Undecodable(Undecodable_FrameHeader);
            return true;
        }
        try
        {
            check_buffer.Create(file_size);
        }
        catch (const std::bad_alloc&)
        {
            check_buffer.Clear();
            Undecodable(Undecodable_FrameHeader);
            return true;
        }
        check_buffer.SetZero();
    }
    if (p)
        std::memcpy(check_buffer.Data(), pre.Data(), p);
    if (q)
        std::memcpy(check_buffer.Data() + (file_size - q), post.Data(), q);
    check_pre_size = p;
    check_post_size = q;
    return reader.Parse(buffer_view(check_buffer), UINT64_MAX);
}

bool track_info::Process(const uint8_t* data, size_t size, data_holder* holder)
{
    // Blocks come after Init (the first Cluster).
    if (!frame)
        return true;
    if (wrapper && wrapper->IsAsync())
        return Process_Async(data, size, holder);

    // The samples of a single file whose stored bytes cannot be read go
    // nowhere: the file was reported and is not written.
    if (single_unreadable)
        return false;
    const bool per_file = store && !store->IsSingleFile();
    bool unreadable = false;
    uint64_t in_size = 0;
    std::string name;
    if (per_file)
    {
        bool name_failed = false;
        name = FileName_Current(&name_failed);
        writer->Name = name;
        if (writer->Name.empty() && store->Count() && !name_failed)
            Undecodable(Undecodable_MoreVideoFrames);
        buffer pre, post, in;
        unreadable = StoredBytes(store->CurrentFrame(), pre, post, in, name_failed);
        if (unreadable)
            StoredBytes_Unreadable(writer->Name);
        else
            unreadable = Header_Refused(writer->Name, pre, post, in.Size(), store->FileSize());
        in_size = in.Size();
        frame->SetPre(Owned(std::move(pre)));
        frame->SetPost(Owned(std::move(post)));
        frame->SetIn(Owned(std::move(in)));
    }
    if (!wrapper)
    {
        Report_Check(Errors, Check_TrackFormat, std::string());
        return true;
    }
    // The block is still decoded, so that the decoder's state follows the
    // stream, but an unreadable file's frame is handed to no writer.
    if (unreadable)
        frame->FrameProcess = nullptr;
    // A file of one block ends once the block is decoded, so that a block
    // that fails keeps it from its real name.
    const bool held = per_file && !unreadable;
    if (held)
    {
        writer->Mode.reset(frame_writer::Mode_OutputOpen);
        writer->Mode.set(frame_writer::Mode_MorePieces);
    }
    const bool failed = wrapper->Process(data, size, holder);
    frame->FrameProcess = writer.get();
    if (failed && !unreadable)
    {
        Report_Check(Errors, Check_FrameUndecodable, FileName_Current());
        writer->File_Damaged();
    }
    if (held)
        Writer_EndFile();
    if (per_file)
    {
        if (!unreadable && (ActionFlags[Action_Quorl] || ActionFlags[Action_Coherency]))
        {
            frame->SetPre(Owned(store->Data(reversibility::Kind_BeforeData)));
            frame->SetPost(Owned(store->Data(reversibility::Kind_AfterData)));
            const uint64_t file_size = store->FileSize();
            if (parser)
                parser->FileName = name;
            if (file_size != 0 && file_size != UINT64_MAX && parser)
                CheckHeader_Sized(*parser, frame->Pre(), frame->Post(), in_size, file_size);
            else
                CheckHeader(file_size);
        }
        store->NextFrame();
    }
    return false;
}

void track_info::Finish(uint64_t track_index)
{
    Flush();
    WaitAll();
    // The conformance check hashes the restored files without writing them:
    // a single file needs its trailer too, so that its MD5 is complete and
    // reaches the stores. Frames missing or extra are said by a restore or
    // a check only.
    const bool restores = ActionFlags[Action_Decode] || ActionFlags[Action_Check];
    if (!restores && !ActionFlags[Action_Quorl])
        return;

    if (single_unreadable)
        return;
    if (store && store->IsSingleFile() && frame)
    {
        // The trailer closes the file.
        frame->AssignBufferView(nullptr, 0);
        frame->SetPre(buffer_or_view());
        frame->SetIn(buffer_or_view());
        frame->SetPost(Owned(store->Data(reversibility::Kind_AfterData)));
        writer->Mode.reset(frame_writer::Mode_MorePieces);
        // Missing or extra audio: the file is not the one described.
        const bool size_differs = audio_size != UINT64_MAX && audio_size != frame->BytesHandedOn;
        if (size_differs)
            writer->File_Damaged();
        frame->Process();
        if (size_differs)
            Report_Check(Errors, Check_AudioSize,
                         writer->Name + " (" + std::to_string(frame->BytesHandedOn) + " bytes instead of " + std::to_string(audio_size) + ")");
        return;
    }

    if (!restores || !store || !Errors)
        return;
    const uint64_t last = store->Count() ? store->Count() - 1 : 0;
    if (uint64_t extra = store->ExtraCount())
    {
        std::string text = "Track " + std::to_string(track_index) + ", " + std::to_string(extra) + " frames";
        const std::string last_name = store->Count() ? FileName_At(last) : std::string();
        if (!last_name.empty())
            text += " after " + last_name;
        Report_Check(Errors, Check_ExtraFrame, text);
    }
    if (uint64_t missing = store->RemainingCount())
    {
        Report_Check(Errors, Check_MissingFrame, FileName_At(store->CurrentFrame()));
        if (missing > 2)
            Report_Check(Errors, Check_MissingFrame, "...");
        if (missing > 1)
            Report_Check(Errors, Check_MissingFrame, FileName_At(last));
        // Said once, as a range: not again one by one as not present.
        if (writer)
            for (uint64_t i = store->CurrentFrame(); i <= last; i++)
                writer->File_Accounted(FileName_At(i));
    }
}

void track_info::Writer_EndFile()
{
    writer->Mode.reset(frame_writer::Mode_MorePieces);
    if (writer->Mode[frame_writer::Mode_OutputOpen])
    {
        raw_frame end;
        end.FrameProcess = writer.get();
        end.Process();
    }
}

void track_info::Files_NotBegun(restore_tally& tally) const
{
    if (!store)
        return;
    if (store->IsSingleFile())
    {
        // Begun at Init; the writer tells a file it never ended.
        if (!initialized)
            tally.NotBegun(1, {});
        return;
    }
    // Before Init the stored names are not at hand yet.
    const uint64_t first = initialized ? store->CurrentFrame() : 0;
    const uint64_t count = store->Count() > first ? store->Count() - first : 0;
    std::vector<std::string> names;
    for (uint64_t index = first; initialized && index < store->Count() && names.size() < restore_tally::NamesKept; index++)
        names.push_back(FileName_At(index));
    tally.NotBegun(count, names);
}

void track_info::SetCompound(reversibility* segment_store, input_base_uncompressed_compound* container, raw_frame_kind kind)
{
    WaitAll();
    std::string name;
    if (segment_store)
    {
        name = std::string(segment_store->Data(reversibility::Kind_FileName));
        SafeStoredName(name);
    }
    writer->Name = name;
    writer->Container = container;
    compound_kind = kind;
    if (frame)
        frame->Kind = kind;
    if (pending)
        pending->Writer_Changed();
}
