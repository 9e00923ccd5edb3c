// The restore property (restore_property.h) as the reader tests run it: every
// whole file a test reader parses is checked (restorable.cpp installs it in
// test_support::test_reader), so that each new fixture, from the fixture
// writers or patched by a test, is checked for free; tests that drive a
// reader of their own call ExpectRestorable. A file the reader refuses
// passes.
#pragma once

#include "restore_property.h"

#include "formats/aiff.h"
#include "formats/avi.h"
#include "formats/dpx.h"
#include "formats/exr.h"
#include "formats/psd.h"
#include "formats/tiff.h"
#include "formats/wav.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace restore_property
{

// The format of a reader of the tests (which derive from the format readers).
inline bool FormatOf(const input_base_uncompressed& Reader, format& Format)
{
    if (dynamic_cast<const dpx*>(&Reader))
        Format = format::dpx;
    else if (dynamic_cast<const tiff*>(&Reader))
        Format = format::tiff;
    else if (dynamic_cast<const exr*>(&Reader))
        Format = format::exr;
    else if (dynamic_cast<const psd*>(&Reader))
        Format = format::psd;
    else if (dynamic_cast<const wav*>(&Reader))
        Format = format::wav;
    else if (dynamic_cast<const aiff*>(&Reader))
        Format = format::aiff;
    else if (dynamic_cast<const avi*>(&Reader))
        Format = format::avi;
    else
        return false;
    return true;
}

// Adds a test failure when the file, accepted by a reader of that format,
// would not come back. Size all ones: Data holds the whole file; any other
// size is a partial read, which is not a file to check.
inline void ExpectRestorable(const input_base_uncompressed& Reader, const uint8_t* Data, size_t Size,
                             uint64_t FileSize = (uint64_t)-1)
{
    format Format;
    if (FileSize != (uint64_t)-1 && FileSize != Size)
        return;
    ASSERT_TRUE(FormatOf(Reader, Format));
    outcome Outcome = Check(Format, Data, Size);
    EXPECT_TRUE(Outcome.Failure.empty()) << Outcome.Failure;
}

inline void ExpectRestorable(const input_base_uncompressed& Reader, const std::vector<uint8_t>& File,
                             uint64_t FileSize = (uint64_t)-1)
{
    ExpectRestorable(Reader, File.data(), File.size(), FileSize);
}

} // namespace restore_property
