/*
 * Accepts any input as supported and hands it on whole, unparsed.
 */
#include "formats/unknown.h"

#include "core/errors.h"

unknown::unknown() : input_base_uncompressed(nullptr, error_kind::unknown, false)
{
}

void unknown::ParseBuffer()
{
    SetDetected();
    SetSupported();
    HandOff_WholeFile();
}
