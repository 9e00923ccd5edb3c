// A file the tool produces for later use (the reversibility data, the
// concatenation lists of the ffmpeg command). It is created on the first
// write, never earlier, so nothing is left behind when nothing is written. An
// existing file is replaced only when the user agrees, through the run's
// shared overwrite answer or its prompt. Bytes are gathered in memory and
// written in pieces of 4 MiB. Every failure goes to the error registry under
// the file-output kind, with the file's name as sample text.
//
// One thread at a time uses an object; the reversibility writer's turn
// protocol guarantees that for the reversibility data.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/run_shared.h"

class errors;

// How a file of the run asks before it replaces an existing file, and where
// its failures go: the run's shared overwrite answer, the run's question, the
// paused flag of the progress line that the question stops and the condition
// that wakes that line, and the error registry. The run gives every file it
// writes the same record (global::PromptChannel); null members leave out
// what they stand for (no registry: failures are not reported).
struct prompt_channel
{
    int* Answer = nullptr; // 0 ask, 1 never overwrite, 2 always overwrite
    ask_overwrite_function Prompt = nullptr;
    std::atomic<bool>* Waiting = nullptr;
    std::condition_variable* Condition = nullptr;
    errors* Errors = nullptr;
};

class intermediate_write
{
public:
    // Codes of the file-output kind of the error registry.
    enum code : uint8_t
    {
        CannotCreateDirectory = 0,
        CannotCreateFile = 1,
        AlreadyExists = 2,
        CannotWrite = 3,
        CannotRemove = 4,
        TooBig = 5,
    };
    static constexpr uint64_t FlushSize = 0x400000; // 4 MiB

    intermediate_write() = default;
    virtual ~intermediate_write();
    intermediate_write(const intermediate_write&) = delete;
    intermediate_write& operator=(const intermediate_write&) = delete;

    // Filled by the owner after construction.
    std::string Name;
    prompt_channel Channel;
    // The name was chosen by the system: MakeTempFileName has just created
    // the file, empty, exclusively and for this object. It is opened without
    // the overwrite question (whatever the answer, the file is ours), and
    // Remove deletes it even when nothing was written.
    bool SystemChosenName = false;

    // Appends bytes, opening the file first when this object has not opened
    // it yet. A refused or failed open drops the bytes of the call.
    void Write(const uint8_t* data, uint64_t size);
    void Flush();
    // Writes what is pending, cuts the file at the current position and
    // closes it. True on failure; false and nothing done when not open.
    bool Close();
    // Deletes the file; false when deleted, true otherwise (also when this
    // object never opened a file, then without a report).
    bool Remove();
    // Renames the file and takes the new name; false on success, true
    // otherwise (also when never opened: nothing reported, name unchanged).
    bool Rename(const std::string& new_name);

    // This object has opened the file (set once, never cleared).
    bool IsOpened() const { return opened_.load(); }
    // A failure was reported (set once, never cleared).
    bool HasFailed() const { return failed_.load(); }
    bool IsOpen() const { return file_.IsOpen(); }

protected:
    void Report(uint8_t code) const;
    void Report(uint8_t code, const std::string& text) const;
    bool Open();
    void SetOpened() { opened_.store(true); }
    // Forgets the bytes not yet written.
    void DiscardPending() { buffer_.clear(); }

    file file_;

private:
    std::atomic<bool> opened_{false};
    mutable std::atomic<bool> failed_{false};
    std::vector<uint8_t> buffer_;
};
