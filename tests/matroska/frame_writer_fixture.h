// Test-side helpers for the frame writer: pieces of restored files as raw
// frames, a stubbed overwrite question, and file inspection.
#pragma once

#include "core/raw_frame.h"
#include "core/run_shared.h"
#include "formats/hashes.h"
#include "matroska/frame_writer.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

namespace writer_fixture
{

// The bytes of one piece as the writer takes them: Pre, main buffer, one
// plane, Post (each may be empty).
struct piece
{
    std::string pre, main, plane, post;
    std::string Bytes() const { return pre + main + plane + post; }
};

std::unique_ptr<raw_frame> MakeFrame(const piece& p);
// A plane of exactly those bytes (one line, one byte a block).
std::unique_ptr<raw_frame::plane> MakePlane(const std::string& bytes);

// Hands the pieces of one file to the writer with the mode bits of a
// multi-piece file (bit 0 from the second piece on, bit 1 on all but the
// last); the writer's check-only and hash-only bits are kept.
void Restore(frame_writer& writer, const std::string& name, const std::vector<piece>& pieces);
std::string Concatenate(const std::vector<piece>& pieces);

// The reader's store of stored MD5s, closed, holding the MD5 of each (name,
// content) pair and reporting as the reader's does; and the owner that hands
// it to writers.
struct stored_md5s
{
    hashes store;
    frame_writer_owner owner;
    stored_md5s(errors* registry, const std::vector<std::pair<std::string, std::string>>& files);
};

// The overwrite question, stubbed: answers Answer, counts the calls and
// checks the progress line was paused.
struct stub_prompt
{
    static int Answer;
    static int Calls;
    static bool Remember; // store the answer for all later files
    static int Ask(int* answer, const std::string& name, const std::string& extra, bool ask_for_all, std::atomic<bool>* waiting,
                   std::condition_variable* condition);
    static void Reset(int answer)
    {
        Answer = answer;
        Calls = 0;
        Remember = false;
    }
};

std::string ReadAll(const std::string& path);
// How many times `what` stands in `text`.
size_t Count(const std::string& text, const std::string& what);
// Every file below root whose name holds the temporary suffix of a restored
// file not yet complete.
std::vector<std::string> PartialFiles(const std::string& root);
bool Exists(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);
// Digest of the bytes, as the writer gives it to the hash stores.
std::string MD5Of(const std::string& bytes);

} // namespace writer_fixture
