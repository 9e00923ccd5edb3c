#include "formats/unknown.h"

unknown::unknown() : input_base_uncompressed(nullptr, 11, false)
{
}

void unknown::ParseBuffer()
{
    SetDetected();
    SetSupported();
    HandOff_WholeFile();
}
