// The raw-format attempts of one input: the readers in kind order, then a
// hash list (with --hash or the conformance checks), then the reader of
// files of no known format; a recognised raw input becomes one stream of the
// ffmpeg command.
#include "cli/core.h"
#include "cli/first_file.h"
#include "cli/parse_files.h"
#include "cli/reader_factory.h"
#include "cli/statistics.h"
#include "core/errors.h"
#include "formats/avi.h"
#include "formats/hashes.h"
#include "formats/hashsum.h"
#include "formats/unknown.h"

#include <cstdio>

namespace
{

// Fixed notation with six decimals, so 23.976 becomes "23.976000".
std::string SixDecimals(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.6f", value);
    return text;
}

} // namespace

// Returns 1 when the run must stop. 0 also covers an input that no raw reader recognised and that
// was not refused: it adds no stream.
int core::ParseFile_Uncompressed(parse_info& info, size_t index)
{
    writer.ResetTrack();

    bool not_image = false;
    for (int32_t kind = 0; kind < RawFormat_KindCount; ++kind)
    {
        // Each kind gets a new reader, so a failed attempt leaves nothing behind in the next. The
        // first kind that detects the input ends the loop, which makes the kind order a priority.
        std::unique_ptr<input_base_uncompressed> reader = CreateParser(kind, &errors, nullptr);
        bool stop = ParseFile_TryFormat(info, *reader, files, index);
        if (!stop && reader->IsDetected())
        {
            if (kind == error_kind::wav || kind == error_kind::aiff)
                not_image = true;
            if (kind == error_kind::avi)
            {
                const avi& container = static_cast<const avi&>(*reader);
                not_image = true;
                info.is_avi = true;
                // The first track is not an extra one: 3 tracks give 2. The test keeps a count of
                // 0 from wrapping below zero.
                info.extra_tracks = container.TrackCount() ? container.TrackCount() - 1 : 0;
                info.avi_frame_count = container.GetFrameCount();
                info.avi_frame_rate = container.GetFrameRate();
            }
            // Sound has no slice grid. Its `slices` text is left unset here, and the frame count
            // further down relies on that to tell pictures from sound.
            if (kind != error_kind::wav && kind != error_kind::aiff)
            {
                const auto grid = reader->SliceGrid(actions[Action_Encode] ? LibavcodecIsOlder() : false);
                // The text holds the total, so a grid of 4 rows and 4 columns gives "16".
                info.slices = std::to_string(grid.Rows * grid.Columns);
                info.slice_rows = grid.Rows;
                info.slice_columns = grid.Columns;
            }
            info.handled = true;
            break;
        }
        if (stop)
            return 1;
    }

    if (!info.handled)
    {
        bool hash_list = false;
        // The sources' MD5s are compared with the checksum lists among them.
        if (actions[Action_Quorl] || actions[Action_Hash])
        {
            hashsum list(&errors);
            // The list goes by the same relative form of name that readers store for files, and
            // that name is also what is added to the hash store.
            std::string relative = RelativeName(*this, *info.name);
            list.ListName = relative;
            list.Store = hashes.get();
            if (ParseFile_TryFormat(info, list, files, index))
                return 1;
            hash_list = list.IsDetected();
            if (hash_list && hashes)
                hashes->HashFiles_Add(relative);
        }
        // The reader for unknown formats is the last resort, tried only after both the raw kinds
        // and the hash list have declined.
        if (!hash_list)
        {
            unknown other;
            if (ParseFile_TryFormat(info, other, files, index))
                return 1;
        }
    }

    if (ParseFile_CheckFileInput(*this, not_image))
        return 1;

    if (info.handled)
    {
        stream s;
        s.first_file_name = info.files.empty() ? *info.name : info.files.front().name;
        // Both parts are needed to describe a numbered sequence; otherwise the stream has its
        // first file name alone.
        if (!info.pattern.empty() && !info.first_number.empty())
        {
            s.pattern = info.pattern;
            s.first_number = info.first_number;
            s.last_number = info.last_number;
            s.file_list_text = info.file_list_text;
        }
        s.flavour_name = info.flavour_name;
        s.extra_tracks = info.extra_tracks;
        s.is_avi = info.is_avi;
        s.slices = info.slices;
        s.slice_rows = info.slice_rows;
        s.slice_columns = info.slice_columns;
        s.video_filter = info.video_filter;
        s.sound = info.sound;
        // An AVI is one file with many frames, so its own count is used. For other pictures each
        // file is one frame, and sound gets no count.
        if (info.is_avi)
            s.frame_count = info.avi_frame_count;
        else if (!info.slices.empty())
            s.frame_count = info.files.size();

        // A framerate option takes precedence over the rate found in the file. It also replaces
        // the timing record's rate, so the duration computed below follows it.
        auto rate = ffmpeg_input_options.find("framerate");
        if (rate != ffmpeg_input_options.end())
        {
            // "24000/1001" is 23.976 frames per second, not 24000.
            s.frame_rate = rate->second;
            info.timing.FrameRate = FrameRate_Value(rate->second);
        }
        else if (info.timing.FrameRate)
            s.frame_rate = SixDecimals(info.timing.FrameRate);

        const parse_info_rates& t = info.timing;
        // A count of 0 means no samples are known and is left out. From 1 to 15 samples the frame
        // size is set to 16, unless the options already have one.
        if (t.SampleCount >= 1 && t.SampleCount <= 15 && !ffmpeg_output_options.count("frame_size"))
            ffmpeg_output_options["frame_size"] = "16";

        // Samples come first, then frames, then the AVI header's values: 96000 samples at 48000
        // give 2 seconds. A zero count or rate skips that source, and a duration of 0 means
        // unknown.
        double duration = 0;
        if (t.SampleCount && t.SampleRate)
            duration = double(t.SampleCount) / t.SampleRate;
        else if (t.FrameCount && t.FrameRate)
            duration = double(t.FrameCount) / t.FrameRate;
        if (!duration && info.avi_frame_count && info.avi_frame_rate)
            duration = double(info.avi_frame_count) / info.avi_frame_rate;
        s.duration = duration;
        streams.push_back(std::move(s));

        // The two lists are filled together, so a duration and its name share the same index.
        // Unknown durations are left out.
        if (actions[Action_Coherency] && duration)
        {
            durations.push_back(duration);
            duration_names.push_back(RelativeName(*this, *info.name));
        }
    }
    return 0;
}
