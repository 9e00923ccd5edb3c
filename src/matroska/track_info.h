// The track decoder: restores the source files carried by one Matroska
// track. The Matroska reader makes one per track, gives it the track's
// reversibility store, CodecID, frame size and codec private data, calls Init
// at the first Cluster, Process for every block of the track, and Finish (or,
// when the run stops early, Flush and WaitAll) at the end.
//
// It probes the stored header of the track's first file with the raw-format
// readers to learn the layout to restore, makes the codec wrapper, gives
// every decoded frame the bytes the reversibility data keeps for its file
// (header, trailer, bytes inside the payload, name), checks each stored
// header again when conformance or coherency checks are asked, hands each
// frame to its frame writer, and reports missing or extra frames at the end.
// A file whose stored bytes cannot be read (corrupt or oversized compressed
// data) is reported once, as missing from the compressed file, and nothing
// of it is written; the track goes on with the next file.
// FFV1 tracks go through the decoded-frame queue and its output threads; FLAC
// and PCM tracks are decoded and written on the reading thread.
//
// Threads: every operation runs on the reading thread. The output threads
// and the decoders' threads meet it only through the queue's mutex and
// condition variable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/buffer.h"
#include "core/raw_frame.h"
#include "formats/input_base.h"
#include "reversibility/reversibility.h"
#include "matroska/base_wrapper.h"
#include "matroska/frame_writer.h"
#include "matroska/output_pending.h"
#include "matroska/wrapper_create.h"

class ThreadPool;
class data_holder;
class input_base_uncompressed;
class input_base_uncompressed_compound;

class track_info : public input_base
{
public:
    // Codes of the track's reports (reversibility-data kind).
    enum undecodable_code : uint8_t
    {
        Undecodable_FrameHeader = 0,    // "Unreadable frame header"
        Undecodable_MoreVideoFrames = 1, // "More video frames in source content than saved frame headers"
    };

    // writer: the reader's writer, copied. pool: the input's pool, or null.
    track_info(const frame_writer& writer, const action_flags& flags, errors* Errors, ThreadPool* pool);
    ~track_info() override;

    // The track element's values.
    void SetFormat(const std::string& codec_id) { format = CodecId_TrackFormat(codec_id); }
    void SetWidth(uint32_t value) { width = value; }
    void SetHeight(uint32_t value) { height = value; }

    // CodecPrivate. True when it was refused (a VFW header that is not FFV1,
    // no wrapper for the format).
    bool OutOfBand(const uint8_t* data, size_t size);
    // At the first Cluster: base and size of the bytes the store's offsets
    // refer to. True when no wrapper can be made. Runs once.
    bool Init(const uint8_t* base, uint64_t size);
    // One block. True when it could not be handed to a decoder.
    bool Process(const uint8_t* data, size_t size, data_holder* holder);
    // The track's last block was given.
    void Flush();
    // Until every frame handed to a decoder is written.
    void WaitAll();
    // End of the track: flush, wait, close a single-file output and report
    // missing, extra or short frames. track_index: the track's 0-based
    // position in the reader's list.
    void Finish(uint64_t track_index);
    // An AVI input: the writer places its pieces in the container's one
    // output file.
    void SetCompound(reversibility* segment_store, input_base_uncompressed_compound* container, raw_frame_kind kind);
    bool IsCompound() const { return writer->Container != nullptr; }
    // Zero bytes the reader's block buffers must carry after each block.
    size_t Padding() const { return wrapper ? wrapper->Padding() : 0; }

    void Undecodable(undecodable_code code);
    // The run stopped: the track's files no block reached are counted as not
    // restored.
    void Files_NotBegun(restore_tally& tally) const;

    std::unique_ptr<reversibility> store; // null when the file has no reversibility data for the track
    ThreadPool* const pool;
    std::unique_ptr<frame_writer> writer;
    std::unique_ptr<input_base_uncompressed> parser; // kept for the per-frame header checks (video)
    std::unique_ptr<base_wrapper> wrapper;
    std::unique_ptr<raw_frame> frame;
    uint64_t audio_size = UINT64_MAX; // payload size a single-file audio header declares, all ones when unknown
    track_format format = TrackFormat_None;
    uint32_t width = 0;
    uint32_t height = 0;
    std::unique_ptr<output_pending> pending;

protected:
    void ParseBuffer() override {}
    void BufferOverflow() override {}

private:
    // The store's name of a frame, or of the current one, as a relative path.
    // failed, when given, tells a name recorded but unreadable.
    std::string FileName_At(uint64_t index, bool* failed = nullptr) const;
    std::string FileName_Current(bool* failed = nullptr) const;
    // A frame's stored bytes: before, inside and after the payload. True,
    // with all three empty, when one of them, or the name (name_failed), is
    // recorded but cannot be decoded: the file cannot be restored and is
    // reported once by StoredBytes_Unreadable.
    bool StoredBytes(uint64_t index, buffer& pre, buffer& post, buffer& in, bool name_failed) const;
    void StoredBytes_Unreadable(const std::string& name);
    // A file whose stored header is not one its track's reader recognises
    // and supports (the track's first, or this file's): reported with its
    // name ("Unreadable frame header"), never restored. True when refused.
    bool Header_Refused(const std::string& name, const buffer_base& pre, const buffer_base& post, uint64_t in_size, uint64_t file_size);
    void Header_Report(const std::string& name);
    // A new reader of the track's picture format, set to parse headers only.
    std::unique_ptr<input_base_uncompressed> Reader_Same() const;
    bool Wrapper_Make();
    // Ends the writer's file of several pieces with an empty last piece.
    void Writer_EndFile();
    // The reader that recognises the stored header of the track's first
    // file: DPX, TIFF, OpenEXR, PSD for video; WAV, AIFF for audio.
    // The frame probed is the first whose stored bytes can be read; file_size
    // is its stored size, name its stored name (the readers' reports carry
    // it).
    std::unique_ptr<input_base_uncompressed> Parser_Probe(uint64_t file_size, const std::string& name);
    std::unique_ptr<input_base_uncompressed> Parser_Try(std::unique_ptr<input_base_uncompressed> reader, raw_frame_kind kind, bool is_psd,
                                                        uint64_t file_size, const std::string& name);
    // True when the reader did not recognise the stored header (the frame's
    // Pre and Post) of a file of that stored size (0 or all ones: none).
    // Without a reader argument, the track's parser checks it.
    bool CheckHeader(uint64_t file_size, input_base_uncompressed* reader = nullptr);
    // Parses a full-size image of the file: pre at its start, zeros, post at
    // its end. True when not detected; the header is reported unreadable
    // when the image cannot be made, or when the size is more than the
    // stored bytes and the picture's payload can make (in_size: the bytes
    // stored inside the payload).
    bool CheckHeader_Sized(input_base_uncompressed& reader, const buffer_base& pre, const buffer_base& post, uint64_t in_size, uint64_t file_size);
    // The largest file of the track's pictures the stored bytes allow:
    // header, trailer and the larger of the bytes inside the payload and the
    // payload of the track's width and height, in the frame's layout once
    // the probe found it, else in the largest layout of any picture reader.
    // All ones when no bound is known (audio, no picture size).
    uint64_t FileSize_Max(uint64_t pre_size, uint64_t post_size, uint64_t in_size) const;
    // FFV1 blocks: each frame becomes an item of the decoded-frame queue,
    // written by its output threads (or here, without a pool).
    bool Process_Async(const uint8_t* data, size_t size, data_holder* holder);
    // The deferred header checks of decoded frames, in order; stops at the
    // first that needs the size of a decoded frame while none is known,
    // unless final.
    void ParseItems(bool final_call);

    bool initialized = false;
    // A single file whose stored bytes cannot be read: reported, nothing of
    // it written.
    bool single_unreadable = false;
    // No reader recognised the stored header of the track's first file.
    bool header_refused = false;
    raw_frame_kind compound_kind = RawFrame_None;
    // The full-size header image, reused; the ranges written last time.
    buffer check_buffer;
    uint64_t check_pre_size = 0;
    uint64_t check_post_size = 0;
};
