// One raw-format reader's whole-file parse, as the encoding runs it, with the
// restore property as the oracle: a file the reader accepts must come back
// from what it hands to the reversibility writer. Built once per format
// (FUZZ_FORMAT names it).
#include "restore_property.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    restore_property::outcome result = restore_property::Check(restore_property::format::FUZZ_FORMAT, data, size);
    fuzz::Expect(result.Failure.empty(), result.Failure.c_str());
    return 0;
}
