/*
 * Builds a Matroska file from source files and later proves that the same bytes come back out of
 * it. Encode parses each source with the reader for its format, all of them feeding one
 * reversibility writer, and assembles the ffmpeg command as it goes; the command runs only after
 * that writer is closed. RestoreAndCompare and HashCheck take the same encoding struct afterwards,
 * so Encode has to have succeeded first. Each function collects errors in a registry of its own
 * and answers with a string that is empty when nothing went wrong.
 */
#include "encode_fixture.h"

#include <memory>

#include "core/errors.h"
#include "core/filemap.h"
#include "core/safe_name.h"
#include "core/text.h"
#include "core/thread_pool.h"
#include "formats/aiff.h"
#include "formats/avi.h"
#include "formats/dpx.h"
#include "formats/exr.h"
#include "formats/psd.h"
#include "reversibility/reversibility_writer.h"
#include "formats/tiff.h"
#include "formats/unknown.h"
#include "formats/wav.h"
#include "matroska/matroska.h"
#include "support/temp_dir.h"

namespace test_matroska
{

namespace
{

std::unique_ptr<input_base_uncompressed> Reader(const std::string& format, errors* reg)
{
    if (format == "dpx")
        return std::make_unique<dpx>(reg);
    if (format == "tiff")
        return std::make_unique<tiff>(reg);
    if (format == "psd")
        return std::make_unique<psd>(reg);
    if (format == "exr")
        return std::make_unique<exr>(reg);
    if (format == "wav")
        return std::make_unique<wav>(reg);
    if (format == "aiff")
        return std::make_unique<aiff>(reg);
    if (format == "avi")
        return std::make_unique<avi>(reg);
    // Any name not listed above ends here, which is how "attachment" sources get their reader.
    return std::make_unique<unknown>();
}

bool IsSequence(const std::string& format)
{
    return format == "dpx" || format == "tiff" || format == "psd" || format == "exr";
}

} // namespace

std::string Encode(encoding& e)
{
    // The path is stored back into the caller's struct: "a.mkv" gives
    // "a.mkv.inkwashed_reversibility_data".
    if (e.doc.empty())
        e.doc = e.mkv + ".inkwashed_reversibility_data";
    errors reg;
    uint64_t av_streams = 0;
    std::string inputs, attachments;
    uint64_t input_count = 0;
    {
        // The writer lives only in this block, so it is closed and gone before ffmpeg or the
        // version-2 pass is given e.doc.
        reversibility_writer writer;
        writer.Name = e.doc;
        writer.Channel.Errors = &reg;
        writer.Mode = e.version == 2 ? 2 : 0;
        for (const source& s : e.sources)
        {
            writer.ResetTrack();
            uint64_t order = 0;
            uint64_t tracks = 1;
            for (size_t i = 0; i < s.names.size(); i++)
            {
                const std::string& name = s.names[i];
                // stored is either empty or parallel to names: once one name is given, every file
                // needs an entry at the same index.
                const std::string& stored = s.stored.empty() ? name : s.stored[i];
                std::unique_ptr<input_base_uncompressed> reader = Reader(s.format, &reg);
                reader->ActionFlags.set(Action_Encode);
                if (e.hash)
                    reader->ActionFlags.set(Action_Hash);
                reader->Writer = &writer;
                reader->FileName = stored;
                reader->OrderNumber = order++;
                filemap map;
                if (map.Open_ReadMode(e.root + "/" + name))
                    return "cannot open " + name;
                // Parse returns true on failure; a file that parses but is not supported ends the
                // encoding too.
                if (reader->Parse(map) || !reader->IsSupported())
                    return "not supported: " + name + "\n" + reg.ReportText();
                // One AVI input can bring several streams, and the attachment numbering below
                // needs their count. Reader returns an avi for exactly this name, so the cast
                // holds.
                if (s.format == "avi")
                    tracks = static_cast<avi*>(reader.get())->TrackCount();
            }
            // Attachments are neither an ffmpeg input nor an audio-visual stream, so they leave
            // before the two counters are raised. The @ holds the place of a stream index that is
            // known only once every source is counted.
            if (s.format == "attachment")
            {
                for (size_t i = 0; i < s.names.size(); i++)
                    // An empty file is passed over: its size in the
                    // reversibility data restores it.
                    if (!test_support::ReadFile(e.root + "/" + s.names[i]).empty())
                        attachments += " -attach " + QuoteForShell(e.root + "/" + s.names[i]) + " -metadata:s:@ mimetype=application/octet-stream -metadata:s:@ "
                                     + QuoteForShell("filename=" + (s.stored.empty() ? s.names[i] : s.stored[i]));
                continue;
            }
            // Options before -i belong to that input, so -c:v picks the decoder here; ffmpeg's
            // decoder names equal these format names.
            if (IsSequence(s.format))
                inputs += " -framerate 24 -r 24 -f image2 -c:v " + s.format + " -start_number " + std::to_string(s.first_number) + " -i "
                        + QuoteForShell(e.root + "/" + s.pattern);
            else
                inputs += " -i " + QuoteForShell(e.root + "/" + s.names[0]);
            input_count++;
            av_streams += tracks;
        }
        // Closed before the report is read, so that an error raised by closing stops the encoding
        // as well.
        writer.Close();
        if (!reg.ReportText().empty())
            return "analysis: " + reg.ReportText();
    }

    std::string command = "ffmpeg -nostdin -v error -y -xerror" + inputs;
    // With several inputs ffmpeg would by default pick one video and one audio stream among them
    // all; -map k takes every stream of input k.
    if (input_count > 1)
        for (uint64_t k = 0; k < input_count; k++)
            command += " -map " + std::to_string(k);
    command += " -c:a flac -c:v ffv1 -g 1 -level 3 -slicecrc 1 -slices 4";
    if (e.version != 2)
    {
        attachments += " -attach " + QuoteForShell(e.doc) + " -metadata:s:@ mimetype=application/octet-stream -metadata:s:@ \"filename=INKwashed reversibility data\"";
        // Each attachment's stream index follows the audio-visual streams.
        uint64_t n = av_streams;
        // With two audio-visual streams the first attachment gets index 2 and the next 3.
        // Replacements happen behind at, so the search can go on from at + 1.
        for (size_t at = attachments.find(" -attach "); at != std::string::npos; at = attachments.find(" -attach ", at + 1), n++)
        {
            size_t end = attachments.find(" -attach ", at + 1);
            for (size_t m = attachments.find('@', at); m != std::string::npos && m < end; m = attachments.find('@', m))
                attachments.replace(m, 1, std::to_string(n));
        }
        command += attachments;
    }
    command += " -f matroska " + QuoteForShell(e.mkv);
    if (test_support::Run(command) != 0)
        return "ffmpeg failed: " + command;

    if (e.version == 2)
    {
        Version2_Append(e.doc, e.mkv, &reg);
        if (!reg.ReportText().empty())
            return "version-2 pass: " + reg.ReportText();
    }
    return std::string();
}

std::string RestoreAndCompare(const encoding& e, const std::string& out_dir, int method, unsigned threads)
{
    errors reg;
    int answer = 2;
    std::string differences;
    {
        // Declared before the reader, so the pool is destroyed after the reader that uses it.
        std::unique_ptr<ThreadPool> pool;
        if (threads >= 2)
        {
            pool = std::make_unique<ThreadPool>(threads);
            pool->init();
        }
        matroska reader(out_dir + "/", &answer, nullptr, pool.get(), &reg);
        reader.Quiet = true;
        reader.ActionFlags.set(Action_Decode);
        reader.IoMethod = uint32_t(method);
        reader.FileName = e.mkv;
        filemap map;
        if (map.Open_ReadMode(e.mkv, 0, method, 0, 0x10000000, false))
            return "cannot open " + e.mkv;
        if (reader.Parse(map))
            return "not recognised";
        reader.Shutdown();
        if (reader.INKwashed_LibraryNameVersion_Get().empty())
            differences += "no reversibility data\n";
    }
    for (const source& s : e.sources)
        for (size_t i = 0; i < s.names.size(); i++)
        {
            const std::string& name = s.names[i];
            std::string stored = s.stored.empty() ? name : s.stored[i];
            // The restored file is looked for under the name as SafeStoredName leaves it, not
            // under the raw stored one.
            SafeStoredName(stored);
            std::string original = test_support::ReadFile(e.root + "/" + name);
            std::string restored = test_support::ReadFile(out_dir + "/" + stored);
            // Only sizes are told, so two equal numbers mean the same length with different
            // content.
            if (restored != original)
                differences += name + ": " + std::to_string(restored.size()) + " bytes restored, " + std::to_string(original.size()) + " in the source\n";
        }
    std::string report = reg.ReportText();
    if (!report.empty())
        differences += report;
    return differences;
}

std::string HashCheck(const encoding& e)
{
    errors reg;
    int answer = 1;
    {
        matroska reader(e.root + "/", &answer, nullptr, nullptr, &reg);
        reader.Quiet = true;
        reader.ActionFlags.set(Action_Check);
        reader.HashOnlyCheck = true;
        filemap map;
        if (map.Open_ReadMode(e.mkv) || reader.Parse(map))
            return "not recognised";
        reader.Shutdown();
        // Without this a file encoded with hash off would give an empty report and pass as
        // checked.
        if (!reader.ReversibilityHashes())
            return "no stored hashes";
    }
    return reg.ReportText();
}

} // namespace test_matroska
