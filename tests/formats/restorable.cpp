// Every test reader of the format tests (test_support::test_reader) checks
// the restore property on each whole file before it parses it.
#include "restorable.h"

#include "support/test_reader.h"

namespace
{

const bool Installed = [] {
    test_support::FileCheck = [](const input_base_uncompressed& Reader, const uint8_t* Data, size_t Size) {
        restore_property::ExpectRestorable(Reader, Data, Size);
    };
    return true;
}();

} // namespace
