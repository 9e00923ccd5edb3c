// One loader of the FFmpeg libraries: its library path, its state (not
// attempted, loaded, failed), the last failure text and the function table it
// fills. The process has one (ffmpeg_functions.h); tests make their own with
// candidate folders of their own.
//
// Failure texts, returned and never printed:
//   "FFmpeg library " + path + " can not be loaded, " + system reason or "unknown error"
//   "FFmpeg library " + path + " has no function " + name
//   "FFmpeg library " + path + " has an incompatible version"
//   "FFmpeg library " + library path + " is not found"
//   "FFmpeg libraries ... are not found in ..." when no candidate exists.
// Each failing candidate replaces the text, so the one that stays is that of
// the last candidate that existed but could not be used.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "decode/ffmpeg/ffmpeg_functions.h"

// Looks the 27 names up through an open libavcodec handle and checks the
// major versions. On failure the table is all null again and `error` names
// `path` and the reason.
bool FFmpeg_Functions_Resolve(void* handle, const std::string& path, ffmpeg_functions& table, std::string& error);
void FFmpeg_Functions_Clear(ffmpeg_functions& table);
// The text given when no candidate exists.
std::string FFmpeg_NotFound_Text();

class ffmpeg_loader
{
public:
    using candidates_source = std::function<std::vector<std::string>()>;

    // `candidates` gives the files to try when no library path is set; it is
    // asked at each search.
    explicit ffmpeg_loader(candidates_source candidates);
    ffmpeg_loader(const ffmpeg_loader&) = delete;
    ffmpeg_loader& operator=(const ffmpeg_loader&) = delete;

    // See FFmpeg_Load, FFmpeg_Load_Reset and FFmpeg_LibraryPath_Set.
    bool Load(std::string* error = nullptr);
    void Reset();
    bool LibraryPath_Set(const std::string& value);

    const ffmpeg_functions& Functions() const { return Functions_; }

private:
    // One search: the library path alone, or else every candidate, in
    // order; the first that opens and passes FFmpeg_Functions_Resolve stays
    // open. On failure `error` holds the text of the last candidate that
    // existed, or the not-found text.
    bool FFmpeg_Load_Libraries(std::string& error);

    candidates_source Candidates;
    std::mutex Mutex; // guards everything below
    std::string LibraryPath;
    std::string LastError;
    bool Attempted = false;
    bool Loaded = false;
    ffmpeg_functions Functions_;
};
