// The end of the restoration path: every restored source file reaches a
// frame writer as one or more finished raw frames ("pieces"), handed over by
// raw_frame::Process. The writer creates the file under the output folder, or
// compares the pieces with the file already there, asks before overwriting
// one that differs, and computes the file's MD5 for the hash stores that want
// it. A container file (AVI) is rebuilt from the pieces of several tracks in
// file order through its reader's payload positions.
//
// A file appears under its real name only when it is complete and right:
// it is written under a temporary name beside it (PartialFileName, created
// exclusively) and renamed once its last piece is in, every piece of it was
// decoded (no piece handed over with Damaged), and its MD5 matches the one
// stored in the reversibility data, when there is one. Otherwise the
// temporary file is removed and the file is reported as not restored (file
// writer kind, code 5), beside the report of why. An existing file the user
// agreed to overwrite is replaced the same way, at the end: until then it
// stays as it was. A file whose stored MD5 is not known yet when it ends (an
// attachment met before the reversibility data, or stored inside it) waits,
// complete under its temporary name, until the reader closes its hash store
// (Pending_Settle); the agreement to replace waits with it.
// Compare (check-only) and hash-only modes never create nor change a file.
//
// Ownership and threads: the Matroska reader owns one writer; everyone who
// writes files works on a copy (each track decoder, each output thread, the
// attachment handlers). A writer is used by one thread at a time. Shared
// between writers are only the process-wide prompt mutex (one question at a
// time), the owner's tally and pending files (each under its own mutex) and,
// for a container, the container reader's output record and positions,
// guarded by the container's own mutex around every piece.
//
// Paths: a file's path is the output folder followed by its stored name in
// the one form SafeStoredName gives it; the same name keys the hash stores. A
// name that cleans to nothing is refused (file writer kind, "cannot create
// file") and nothing is written. What stands under a name and is not a
// regular file (a folder, a FIFO, a socket, a device; a link is followed) is
// never opened nor replaced: a restore reports that it cannot write in the
// file ("not a regular file", or the system's "Is a directory") and does not
// restore it, a check that the files are not same.
//
// Reports go to the error registry (type undecodable, the file's name as
// sample text, followed by the system's reason in parentheses where the
// system gave one; the folder itself for a folder that cannot be made) under
// the file writer kind (13: 0 cannot create directory, 1 cannot create file,
// 2 file already exists, 3 cannot write in the file, 4 cannot seek in the
// file, 5 file not restored) and the output check kind (14: 0 files are not
// same, 5 missing frame in compressed file, 8 missing frame in source).
#pragma once

#include "core/output_file.h"
#include "core/raw_frame.h"
#include "core/run_shared.h"

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class errors;
class hashes;
class input_base_uncompressed_compound;

// What the writers of one reader made of the files handed to them: done
// (restored, or found identical, or checked), or not (failed, removed,
// stopped before their turn). Read for the report of a stopped restore. Any
// thread.
class restore_tally
{
public:
    static constexpr size_t NamesKept = 10;

    void Done();
    void NotDone(const std::string& name);
    // Files never handed to a writer; names beyond the kept ones are counted
    // only.
    void NotBegun(uint64_t count, const std::vector<std::string>& first_names);
    uint64_t DoneCount() const;
    uint64_t NotDoneCount() const;
    // The first names of files not done, in the order they were told.
    std::vector<std::string> NotDoneNames() const;

private:
    mutable std::mutex mutex_;
    uint64_t done_ = 0;
    uint64_t not_done_ = 0;
    std::vector<std::string> names_;
};

// A file complete under its temporary name, waiting for the stored MD5 it is
// to be compared with.
struct pending_file
{
    file File;
    std::string Name; // stored relative name, the hash stores' key
    uint8_t MD5[16] = {};
    bool Replace = false; // the user agreed to replace the different file under its name
};

// What a writer reads of the reader that owns it, at every file: the stores
// that want the MD5 of restored files, and the progress line that pauses while
// a question waits. The reader keeps it current (its stores come and go
// during the parse); the writers only read it.
struct frame_writer_owner
{
    // The run's store: used while it holds at least one hash-list file, or
    // holds the digests of the sources as the reference (the check after
    // encoding with --hash): each restored file must come back under a name
    // a source has, with that source's digest.
    hashes* RunHashes = nullptr;
    hashes* ReversibilityHashes = nullptr; // MD5s stored in the reversibility data
    hashes* HashListHashes = nullptr;      // hash lists found among the attachments
    std::atomic<bool>* ProgressPaused = nullptr;       // raised while a question waits
    std::condition_variable* ProgressCondition = nullptr; // notified with it
    restore_tally Tally;
    std::mutex PendingMutex;
    std::vector<pending_file> Pending; // under PendingMutex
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
    // The run stopped before the container was complete: it is not
    // restored, its temporary file is removed.
    void Container_Abandon();
    // The reader's reversibility hash store is closed (or will never be):
    // each pending file takes its real name unless its MD5 differs from the
    // stored one; discard: all are removed (the data they depend on was
    // refused). Reading thread.
    void Pending_Settle(bool discard);

    std::bitset<4> Mode;
    std::string Name; // stored relative name of the file, set before its first piece
    // Reader of the container file whose pieces this writer places; null for
    // every other file. Its output record is shared by all writers of it.
    input_base_uncompressed_compound* Container = nullptr;
    uint64_t MD5_Hint = 0; // expected-jobs hint for the multi-lane MD5 engine
    // Set by the caller before a piece that could not be decoded: the writer
    // takes it into the piece's file and clears it; the file then never
    // takes its real name.
    bool Damaged = false;
    // The same, told after the piece was handed over (a block decoded on the
    // reading thread): the file being written, or the container, is marked.
    void File_Damaged();
    // A file the caller reported itself and hands to no writer (its stored
    // bytes or header cannot be used, no block of it is in the compressed
    // file): the hash stores learn its name, so that it is not also listed
    // as not present. Reading thread.
    void File_Accounted(const std::string& stored_name) const;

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

    // One piece, once the record is chosen.
    void Piece(raw_frame* frame, bool damaged);
    // Begins a file (first piece); false when the piece is not to be handled.
    bool BeginFile();
    // Opens the file on disk to compare it with the restored one; false,
    // with the file failed and reported, when it cannot be compared: it is
    // not there, cannot be read, or is not a regular file (then never
    // opened).
    bool OpenExisting();
    // The existing file differs: when the answer says so (one question at a
    // time), the restored file goes on in a temporary file that begins with
    // the bytes found equal, and replaces the existing one at the end.
    // Otherwise reported. True when writing goes on.
    bool Overwrite();
    bool HashWanted() const;
    // The run's store when it is to be given the restored files, else null.
    hashes* RunStore() const;
    // Ends the MD5, gives it to the stores and keeps it in digest_. True
    // when it differs from the MD5 stored for the file.
    bool GiveHash();
    // A file that failed before its MD5 was given is still one the archive
    // holds: the stores learn its name, so that it is not called missing too.
    void GiveName();
    // The file's MD5, or its name alone when md5 is null, to every store
    // that wants it, under its cleaned name (the stores' key).
    void Stores_Give(const std::string& name, const uint8_t* md5) const;
    // The file has failed: reported with the name (and the reason, when
    // given), counted as not done; a file being written is not restored.
    // subject: what the report names, when not the file (a folder).
    void Fail(int32_t kind, uint8_t code, const std::string& reason = std::string(), const std::string& subject = std::string());
    // The system's reason of the file's last failure, empty when it gave none.
    std::string Reason() const;
    void FailOpen(int result);
    // The restored file is complete: it takes its real name, waits for its
    // stored MD5, or is removed (damaged, or its MD5 differs).
    void File_End(bool md5_differs);
    // A commit failed, or the file cannot be kept: removed and reported.
    void NotRestored();
    // Counts the file's end in the owner's tally: done, or not (by name).
    void Tally_End(bool done);
    // Container_Finish, or Container_Abandon.
    void Container_End(bool abandon);
    std::string ReportName() const { return path_name_.empty() ? Name : path_name_; }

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
    // Each emitted range is also hashed when the file has an MD5 context.
    bool ContainerPiece(const raw_frame* frame, container_action action);
    bool ContainerEmit(const uint8_t* data, uint64_t size, container_action action);
    bool ContainerHeader(container_action action);
    container_action ContainerAction() const;

    std::string output_folder_;
    int* answer_;
    ask_overwrite_function ask_;
    frame_writer_owner* owner_;
    errors* errors_;
    uint64_t existing_size_ = Failed;
    output_file* output_ = nullptr;          // own record or the container's
    std::unique_ptr<output_file> own_output_;
    std::string path_name_; // the current file's cleaned name
    uint8_t digest_[16] = {};
};
