// The programs the tests run (ffmpeg, ffprobe, ImageMagick, sox, the TIFF and
// OpenEXR tools, mkvtoolnix, python3). make installs every one of them from
// tools/deps.txt, so a missing one is a broken setup: a test that needs it
// fails, naming it, instead of skipping.
#pragma once

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace test_support
{

// Success when every named program is on the PATH; the failure names the
// missing ones:
//   ASSERT_TRUE(test_support::Programs({"ffmpeg", "ffprobe"}));
inline ::testing::AssertionResult Programs(std::initializer_list<const char*> names)
{
    std::string missing;
    for (const char* name : names)
        if (!HaveProgram(name))
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    if (missing.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing program: " << missing
                                         << " (a package of tools/deps.txt: make deps installs it)";
}

} // namespace test_support
