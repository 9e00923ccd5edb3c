// The FFV1 configuration record (a Matroska track's codec private data) on
// any bytes. The first input byte is a control: with its bit 0 set the
// record's CRC is mended, so that the parameters behind it are reached. A
// record that is read must describe a stream the slice decoder can size:
// slices in a grid of at least one cell, at most the table sets there are
// room for, and initial states for every context of the range coder.
#include "decode/ffv1/ffv1_frame.h"
#include "decode/ffv1/ffv1_slice.h"

#include "ffv1_crc.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::input in(data, size);
    uint8_t control = in.U8();
    std::vector<uint8_t> record(in.Rest(), in.Rest() + in.RestSize());
    if (control & 1)
        fuzz::Record_MendCrc(record);

    ffv1_parameters p;
    rangecoder coder;
    bool failed = ConfigurationRecord_Read(p, coder, record.data(), record.size());
    fuzz::Expect(failed == (Error_Get(p) != nullptr) || record.empty(), "a failed record has an error key, a read one none");
    if (failed || record.empty())
        return 0;
    fuzz::Expect(p.num_h_slices >= 1 && p.num_v_slices >= 1, "a read record has a slice grid");
    fuzz::Expect(p.quant_table_set_count <= MAX_QUANT_TABLES, "a read record has at most the table sets there is room for");
    if (p.coder_type == 1)
        for (uint32_t i = 0; i < p.quant_table_set_count; i++)
            fuzz::Expect(p.initial_states[i].size() >= p.quant_table_sets[i].context_count * 32,
                         "every context has its initial states");

    // The frame decoder takes the same record; what it refuses, it refuses
    // with a key.
    ffv1_frame decoder;
    decoder.SetWidth(16);
    decoder.SetHeight(16);
    decoder.OutOfBand(record.data(), record.size());
    fuzz::Expect(decoder.record_valid == !Ffv1_Unsupported(decoder.parameters), "a record the decoder takes is one it decodes");
    return 0;
}
