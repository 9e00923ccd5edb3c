// The own FFV1 decoder on any stream, decoding into a raw frame of each file
// layout family (DPX, TIFF, OpenEXR, AVI v210), with and without a thread
// pool. The input is
//   control byte: bits 0-1 the layout family, bit 2 decode on the pool,
//                 bit 3 mend the CRCs of the record and of every slice,
//                 bits 4-5 the slices per job of the interleaved run (2 to 5);
//   flavour row (taken modulo the family's rows), width - 1, height - 1;
//   16-bit length of the configuration record (0: none, versions 0 and 1),
//   the record; then up to three frames, each behind a 16-bit length, the
//   last one taking the rest.
// Every frame handed to the decoder must be reported done exactly once, and a
// frame reported good must have been laid out in the planes of its layout.
// The stream is then decoded twice more into transforms that log every line
// they get, slice by slice and with the lines of slices interleaved: both
// must report the same frames failed and hand every slice the same lines, so
// that a damaged slice beside a sound one decodes as it does alone, and so
// does its neighbour.
#include "decode/ffv1/ffv1_frame.h"

#include "core/raw_frame.h"
#include "core/thread_pool.h"
#include "formats/dpx.h"
#include "formats/tiff.h"

#include "ffv1_crc.h"
#include "fuzz_support.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace
{

struct family
{
    raw_frame_kind Kind;
    uint8_t Rows;
};

const family Families[4] = {
    {RawFrame_DPX, dpx::Flavor_Max},
    {RawFrame_TIFF, tiff::Flavor_Max},
    {RawFrame_EXR, 1},
    {RawFrame_AVI, 1},
};

ThreadPool& Pool()
{
    static ThreadPool* pool = [] {
        ThreadPool* p = new ThreadPool(2);
        p->init();
        return p;
    }();
    return *pool;
}

// The lines each slice's transform was handed, by frame and rectangle. Two
// slices of one frame may claim the same rectangle (the frame then fails):
// the order in which their lines arrive depends on the schedule, so such a
// rectangle keeps no lines, only the mark that it was shared.
struct line_log
{
    struct entry
    {
        std::vector<int32_t> lines;
        bool shared = false;
        bool operator==(const entry& other) const { return lines == other.lines && shared == other.shared; }
    };
    std::mutex mutex;
    const raw_frame* frames = nullptr; // the frames of the run, for their index
    std::map<std::array<uint64_t, 6>, entry> entries;
};
line_log* Log = nullptr; // the log of the run in progress

class logging_transform : public transform_base
{
public:
    logging_transform(line_log& log, line_log::entry& entry, uint64_t width) : log_(log), entry_(entry), width_(width) {}

    // Each plane line at the slice's width: a chroma line is narrower, and
    // the samples after it are what the slice decoded before in its own line
    // buffer for this frame, the same in both runs.
    void From(const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, const int32_t* plane3) override
    {
        std::lock_guard<std::mutex> lock(log_.mutex);
        if (entry_.shared)
            return;
        for (const int32_t* plane : {plane0, plane1, plane2, plane3})
        {
            entry_.lines.push_back(plane != nullptr);
            if (plane)
                entry_.lines.insert(entry_.lines.end(), plane, plane + width_);
        }
    }

private:
    line_log& log_;
    line_log::entry& entry_;
    uint64_t width_;
};

std::unique_ptr<transform_base> LoggingTransform_Create(raw_frame* frame, int colour_kind, uint64_t, uint64_t x, uint64_t y, uint64_t w,
                                                        uint64_t h)
{
    std::lock_guard<std::mutex> lock(Log->mutex);
    auto [at, fresh] = Log->entries.try_emplace({uint64_t(frame - Log->frames), uint64_t(colour_kind), x, y, w, h});
    if (!fresh)
    {
        at->second.shared = true;
        at->second.lines.clear();
    }
    return std::make_unique<logging_transform>(*Log, at->second, w);
}

// Every frame decoded into logging transforms with `interleave` slices per
// job; the failed flag of each frame.
std::vector<int> LoggedRun(const std::vector<uint8_t>& record, const std::vector<std::vector<uint8_t>>& frames, const family& f, uint8_t row,
                           uint32_t width, uint32_t height, ThreadPool* pool, uint64_t interleave, line_log& log)
{
    raw_frame raw[3];
    for (raw_frame& r : raw)
    {
        r.Kind = f.Kind;
        r.Flavor = row;
    }
    log.frames = raw;
    Log = &log;
    std::vector<int> failed(frames.size(), -1);
    {
        ffv1_frame decoder(pool);
        decoder.TransformCreate = LoggingTransform_Create;
        decoder.Interleave = interleave;
        decoder.SetWidth(width);
        decoder.SetHeight(height);
        decoder.OutOfBand(record.data(), record.size());
        for (size_t i = 0; i < frames.size(); i++)
        {
            decoder.frame = &raw[i];
            int* flag = &failed[i];
            decoder.Process(frames[i].data(), frames[i].size(), [flag](bool bad) { *flag = bad; });
        }
        decoder.WaitIdle();
    }
    Log = nullptr;
    return failed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::input in(data, size);
    uint8_t control = in.U8();
    const family& f = Families[control & 3];
    uint8_t row = uint8_t(in.U8() % f.Rows);
    uint32_t width = uint32_t(in.U8()) + 1;
    uint32_t height = uint32_t(in.U8()) + 1;
    size_t taken;
    const uint8_t* p = in.Take(in.U16(), taken);
    std::vector<uint8_t> record(p, p + taken);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 3 && in.RestSize(); i++)
    {
        size_t length = i < 2 ? in.U16() : in.RestSize();
        p = in.Take(length, taken);
        frames.emplace_back(p, p + taken);
    }
    if (control & 8)
    {
        fuzz::Record_MendCrc(record);
        for (auto& frame : frames)
            fuzz::Frame_MendCrcs(frame);
    }

    raw_frame raw[3];
    std::atomic<int> done[3] = {0, 0, 0};
    std::atomic<int> failed[3] = {0, 0, 0};
    {
        ffv1_frame decoder(control & 4 ? &Pool() : nullptr);
        decoder.SetWidth(width);
        decoder.SetHeight(height);
        decoder.OutOfBand(record.data(), record.size());
        for (size_t i = 0; i < frames.size(); i++)
        {
            raw[i].Kind = f.Kind;
            raw[i].Flavor = row;
            decoder.frame = &raw[i];
            decoder.Process(frames[i].data(), frames[i].size(), [&done, &failed, i](bool bad) {
                done[i]++;
                failed[i] = bad;
            });
        }
        decoder.WaitIdle();
    }
    for (size_t i = 0; i < frames.size(); i++)
    {
        fuzz::Expect(done[i] == 1, "every frame is reported done exactly once");
        if (!failed[i])
            fuzz::Expect(raw[i].PlaneCount() > 0 && raw[i].DataSize() > 0, "a good frame is laid out in planes");
    }

    ThreadPool* pool = control & 4 ? &Pool() : nullptr;
    line_log alone, interleaved;
    std::vector<int> failed_alone = LoggedRun(record, frames, f, row, width, height, pool, 1, alone);
    std::vector<int> failed_interleaved = LoggedRun(record, frames, f, row, width, height, pool, 2 + ((control >> 4) & 3), interleaved);
    fuzz::Expect(failed_alone == failed_interleaved, "interleaved slices fail the frames that slices decoded alone fail");
    fuzz::Expect(alone.entries == interleaved.entries, "interleaved slices hand their transforms the lines of slices decoded alone");
    return 0;
}
