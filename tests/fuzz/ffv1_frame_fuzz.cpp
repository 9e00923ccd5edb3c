// The own FFV1 decoder on any stream, decoding into a raw frame of each file
// layout family (DPX, TIFF, OpenEXR, AVI v210), with and without a thread
// pool. The input is
//   control byte: bits 0-1 the layout family, bit 2 decode on the pool,
//                 bit 3 mend the CRCs of the record and of every slice;
//   flavour row (taken modulo the family's rows), width - 1, height - 1;
//   16-bit length of the configuration record (0: none, versions 0 and 1),
//   the record; then up to three frames, each behind a 16-bit length, the
//   last one taking the rest.
// Every frame handed to the decoder must be reported done exactly once, and a
// frame reported good must have been laid out in the planes of its layout.
#include "decode/ffv1/ffv1_frame.h"

#include "core/raw_frame.h"
#include "core/thread_pool.h"
#include "formats/dpx.h"
#include "formats/tiff.h"

#include "ffv1_crc.h"
#include "fuzz_support.h"

#include <atomic>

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
    return 0;
}
