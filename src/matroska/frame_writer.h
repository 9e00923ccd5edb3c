// The end of the restoration path: every restored source file reaches a
// frame writer as one or more finished raw frames ("pieces"), handed over by
// raw_frame::Process. The writer creates the file under the output folder, or
// compares the pieces with the file already there, asks before overwriting
// one that differs, and computes the file's MD5 for the hash stores that want
// it. A container file (AVI) is rebuilt from the pieces of several tracks in
// file order through its reader's payload positions.
//
// Ownership and threads: the Matroska reader owns one writer; everyone who
// writes files works on a copy (each track decoder, each output thread, the
// attachment handlers). A writer is used by one thread at a time. Shared
// between writers are only the process-wide prompt mutex (one question at a
// time) and, for a container, the container reader's output record and
// positions, guarded by the container's own mutex around every piece.
//
// Paths: a file's path is the output folder followed by its stored name in
// the one form SafeStoredName gives it; the same name keys the hash stores. A
// name that cleans to nothing is refused (file writer kind, "cannot create
// file") and nothing is written.
//
// Reports go to the error registry (type undecodable, the file's name as
// sample text) under the file writer kind (13: 0 cannot create directory,
// 1 cannot create file, 3 cannot write in the file, 4 cannot seek in the
// file) and the output check kind (14: 0 files are not same, 8 missing frame
// in source).
#pragma once

#include "core/output_file.h"
#include "core/raw_frame.h"
#include "core/run_shared.h"

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>

class errors;
class hashes;
class input_base_uncompressed_compound;

// What a writer reads of the reader that owns it, at every file: the stores
// that want the MD5 of restored files, and the progress line that pauses while
// a question waits. The reader keeps it current (its stores come and go
// during the parse); the writers only read it.
struct frame_writer_owner
{
    hashes* RunHashes = nullptr;           // the run's store; used while it holds at least one hash-list file
    hashes* ReversibilityHashes = nullptr; // MD5s stored in the reversibility data
    hashes* HashListHashes = nullptr;      // hash lists found among the attachments
    std::atomic<bool>* ProgressPaused = nullptr;       // raised while a question waits
    std::condition_variable* ProgressCondition = nullptr; // notified with it
};

class frame_writer : public raw_frame_process
{
public:
    enum mode_bit : size_t
    {
        Mode_OutputOpen = 0,  // this piece continues a file already begun
        Mode_MorePieces = 1,  // more pieces follow: do not finish the file
        Mode_CheckOnly = 2,   // never create nor change a file: compare only
        Mode_HashOnly = 3,    // neither write nor compare: only hash
    };

    // output_folder: prefix of every path, ending with '/'. answer: the run's
    // shared answer mode (overwrite_answer), may be null (then nothing is
    // overwritten). ask: the overwrite question, may be null. owner and
    // registry may be null.
    frame_writer(std::string output_folder, int* answer, ask_overwrite_function ask, frame_writer_owner* owner, errors* registry);
    // A copy for another thread: same settings, mode and container, but no
    // name, no MD5 hint and its own output record, made on first use.
    frame_writer(const frame_writer& other);
    frame_writer& operator=(const frame_writer&) = delete;
    virtual ~frame_writer();

    // Handles one piece of the file named Name, as the mode bits say.
    // Failures are reported and mark the file as failed: its later pieces
    // are ignored until the next file begins.
    void FrameCall(raw_frame* frame) override;

    // Ends the container file once every track has handed over its pieces:
    // a compared file must have been matched to its last byte (else "files
    // are not same"), a written one must have received every payload (else
    // "missing frame in compressed file") and is closed, a hashed one gives
    // its MD5 to the hash stores. Later pieces of it are ignored. Nothing
    // happens without a container or when its file has failed.
    void Container_Finish();

    std::bitset<4> Mode;
    std::string Name; // stored relative name of the file, set before its first piece
    // Reader of the container file whose pieces this writer places; null for
    // every other file. Its output record is shared by all writers of it.
    input_base_uncompressed_compound* Container = nullptr;
    uint64_t MD5_Hint = 0; // expected-jobs hint for the multi-lane MD5 engine

    const std::string& OutputFolder() const { return output_folder_; }
    // Size of the existing file being compared, all ones when none.
    uint64_t ExistingSize() const { return existing_size_; }
    // The record of the current file (null before first use).
    const output_file* Output() const { return output_; }

    // The path of a stored name below the output folder: the name cleaned by
    // SafeStoredName; false when nothing is left of it.
    static bool SafeName(const std::string& stored, std::string& cleaned);

private:
    static constexpr uint64_t Failed = ~uint64_t(0);

    // Begins a file (first piece); false when the piece is not to be handled.
    bool BeginFile();
    // The existing file differs: overwrite it when the answer says so (one
    // question at a time), else report. True when writing goes on.
    bool Overwrite();
    bool HashWanted() const;
    void GiveHash();
    void Fail(int32_t kind, uint8_t code);
    void FailOpen(int result);

    // Pieces of a plain file: the frame's Pre, main buffer, planes and Post.
    bool CheckPiece(const raw_frame* frame);
    bool WritePiece(const raw_frame* frame);
    void HashPiece(const raw_frame* frame);

    // Pieces of a container file, placed in file order.
    enum container_action
    {
        Container_Hash,
        Container_Compare,
        Container_Write,
    };
    bool ContainerPiece(const raw_frame* frame, container_action action);
    bool ContainerEmit(const uint8_t* data, uint64_t size, container_action action);
    bool ContainerHeader(container_action action);

    std::string output_folder_;
    int* answer_;
    ask_overwrite_function ask_;
    frame_writer_owner* owner_;
    errors* errors_;
    uint64_t existing_size_ = Failed;
    output_file* output_ = nullptr;          // own record or the container's
    std::unique_ptr<output_file> own_output_;
    std::string path_name_; // the current file's cleaned name
};
