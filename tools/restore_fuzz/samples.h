// The sample folders the restore fuzzer packs: one per kind of source
// inkwashed handles (DPX, TIFF, PSD, WAV, AIFF, AVI, output version 2 with
// attachments), each a few small files made by ffmpeg or ImageMagick so that a
// restore takes a fraction of a second.
#pragma once

#include <string>
#include <vector>

class sample_maker;

struct sample_kind
{
    const char* Name;   // also the folder's name, and so the first part of every stored name
    const char* What;
    std::vector<std::string> PackOptions; // given before the folder
    void (*Make)(sample_maker&);
};

const std::vector<sample_kind>& SampleKinds();
const sample_kind* FindSampleKind(const std::string& name);

// Makes the kind's folder below `parent` (parent/<name>/...); false with the
// reason in `error` when a program failed.
bool MakeSample(const sample_kind& kind, const std::string& parent, std::string& error);

// Packs parent/<name> into parent/<name>.mkv with the kind's options and the
// given inkwashed executable; false with the reason and the tool's output.
bool PackSample(const sample_kind& kind, const std::string& inkwashed, const std::string& parent, std::string& error);
