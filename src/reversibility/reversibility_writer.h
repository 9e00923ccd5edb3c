// The single writer of a run's reversibility data. Readers hand in one record
// per source file with its order number in its track; the writer codes the
// record and builds its elements on the caller's thread, outside any lock,
// then appends them to the intermediate file strictly in order-number order
// (attachments take no part in the order).
//
// A second writer, given the first-pass document as its version-2 source,
// appends the version-2 document after the Matroska file that ffmpeg wrote
// (Version2_Append below).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/buffer.h"
#include "reversibility/intermediate_write.h"
#include "reversibility/reversibility_file_info.h"
#include "reversibility/reversibility_record.h"

class filemap;

class reversibility_writer : public intermediate_write
{
public:
    using payload = reversibility_payload;

    // Codes of the file-output kind the writer adds to those of
    // intermediate_write.
    enum writer_code : uint8_t
    {
        // A container file (AVI) whose elements cannot go into the segment
        // element: another container file or a track element came before it.
        ContainerNotFirst = 6,
        // The version-2 source is not a first-pass document.
        SourceUnreadable = 7,
    };

    // State shared by the threads that hand in records.
    struct shared_state
    {
        // Copies of the current track's mask bases. Written by the track's
        // first masked record, handed in alone; only read afterwards.
        buffer NameBase, BeforeBase, AfterBase;
        std::atomic<bool> BasesSet{false};
        std::atomic<bool> FirstFileHasInData{false};

        // Guard the turn: the record whose order number is NextOrderNumber
        // appends; Stop makes waiting records give up.
        std::mutex Mutex;
        std::condition_variable Condition;
        uint64_t NextOrderNumber = 0;
        bool Stop = false;

        // Read and written by the record that appends (under the append lock).
        uint64_t BytesWritten = 0;
        bool TrackWritten = false;     // an InkWashedTrack element was appended
        bool ContainerWritten = false; // a container file's elements were appended
    };

    reversibility_writer();
    ~reversibility_writer() override;

    // The first-pass document, in the version-2 pass only.
    filemap* Version2Source = nullptr;
    // 0 version 1 only; 1 version 1, switching to version 2 when the data
    // grows past SizeLimit; 2 version 2. Read by the readers' threads.
    std::atomic<int> Mode{0};
    // Largest size of a version-1 document (256 MiB); settable for tests.
    uint64_t SizeLimit = 0x10000000;

    // Codes and appends one record; failures go to the error registry.
    void AddFile(const reversibility_file_info& info, uint64_t order_number = 0);
    // Waiting records, and ordered records handed in later, give up until
    // ResetTrack.
    void Stop();
    // At the start of every input, while no AddFile is under way.
    void ResetTrack();
    // The record that set the current track's bases had in data.
    bool FirstFile_HasInData() const { return state_->FirstFileHasInData.load(); }

private:
    // Waits for the record's turn; false when stopped.
    bool WaitTurn(uint64_t order_number);
    void PassTurn();
    void Append(const ebml_writer& body, bool container, bool writes_track);
    void Version2Pass();
    // Hands the source's bytes [begin, end) to use, in order; true when they
    // cannot all be read.
    bool Version2Source_Read(uint64_t begin, uint64_t end, const std::function<void(const uint8_t*, uint64_t)>& use);

    std::unique_ptr<shared_state> state_;
    // Serialises appends, so that an attachment handed in while an ordered
    // record appends cannot interleave with it.
    std::mutex append_mutex_;
};

// The version-2 pass: appends after the last byte of the file `target` (the
// Matroska file that ffmpeg wrote) the version-2 document made of the
// first-pass document in `first_pass` (mapped or windowed): the EBML header
// with versions 2, then InkWashedRoot holding the CRC-32 of what follows and
// the first pass without its own header, copied in pieces of at most 1 MiB.
// Failures go to `registry` under the file-output kind: a target that cannot
// be opened or a source that is no first-pass document get nothing appended,
// and a copy that fails half way is cut off again. True after a failure.
bool Version2_Append(filemap& first_pass, const std::string& target, errors* registry);
// The same with the first-pass document mapped from the file `first_pass_name`
// (one that cannot be opened is reported as no first-pass document).
bool Version2_Append(const std::string& first_pass_name, const std::string& target, errors* registry);
