// UncompressPayload on any bytes: a payload of the reversibility data as a
// Matroska file may hold it. A decoded payload has exactly the length its
// length field declares (the bytes as they are for a length of 0); a refused
// one leaves the output empty.
#include "reversibility/reversibility.h"

#include "fuzz_support.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    buffer out;
    bool failed = UncompressPayload(data, size, out);
    if (failed)
    {
        fuzz::Expect(out.Size() == 0, "a refused payload leaves the output empty");
        return 0;
    }
    if (!size)
    {
        fuzz::Expect(out.Size() == 0, "an empty payload decodes to nothing");
        return 0;
    }

    // The length field: its first byte's leading zero bits count the bytes
    // that follow it.
    uint64_t length = 1;
    while (!(data[0] & (0x80 >> (length - 1))))
        length++;
    uint64_t declared = data[0] & (0xFF >> length);
    for (uint64_t i = 1; i < length; i++)
        declared = declared << 8 | data[i];
    if (!declared)
    {
        fuzz::Expect(out.Size() == size - length, "a stored payload is the bytes after its length field");
        fuzz::Expect(!out.Size() || !std::memcmp(out.Data(), data + length, out.Size()), "a stored payload is kept as it is");
    }
    else
        fuzz::Expect(out.Size() == declared, "a compressed payload decodes to its declared length");

    // The same bytes decode the same way into a buffer that held something.
    buffer again;
    again.Create(3);
    fuzz::Expect(!UncompressPayload(data, size, again), "a payload decodes again");
    fuzz::Expect(again.Size() == out.Size() && (!out.Size() || !std::memcmp(again.Data(), out.Data(), out.Size())),
                 "a payload decodes to the same bytes again");
    return 0;
}
