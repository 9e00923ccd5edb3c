#include "decode/ffmpeg/ffmpeg_loader.h"

#include "decode/ffmpeg/ffmpeg_build.h"
#include "decode/ffmpeg/ffmpeg_functions.h"
#include "decode/ffmpeg/ffmpeg_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace
{

using strings = std::vector<std::string>;

// The stand-ins built by the test build (tests/CMakeLists.txt).
enum variant
{
    usable,
    avcodec_older,    // libavcodec major one below the expected one
    avutil_newer,     // libavutil major one above
    lacks_two,        // no av_dict_set and no avcodec_open2
    lacks_version,    // no avutil_version
    not_a_library,    // a text file
};

std::string FakePath(variant v)
{
    static const char* const names[] = {"fake_avcodec_usable", "fake_avcodec_older", "fake_avutil_newer", "fake_avcodec_lacks_two", "fake_avcodec_lacks_version"};
    return std::string(INKWASHED_FAKE_AVCODEC_DIR) + "/" + names[v] + ".so";
}

// The version the usable stand-in reports, which the installed library does not.
unsigned UsableAvcodecVersion()
{
    return AV_VERSION_INT(ffmpeg_build::AvcodecMajor, 2, 100);
}

size_t NonNullCount(const ffmpeg_functions& table)
{
    size_t count = 0;
#define INKWASHED_COUNT(name) count += table.name != nullptr;
    INKWASHED_FFMPEG_FUNCTIONS(INKWASHED_COUNT)
#undef INKWASHED_COUNT
    return count;
}

// A tool folder with its ffmpeg subfolders and three system folders, all
// empty until a test places libraries under candidate names.
class library_folders
{
public:
    strings ExecutableDirs() const { return Executable_Directories(dir.File("tool/inkwashed")); }
    strings SystemDirs() const { return {dir.File("system 1"), dir.File("system 2"), dir.File("system 3")}; }
    strings Candidates() const { return FFmpeg_Library_Candidates(ExecutableDirs(), SystemDirs()); }
    ffmpeg_loader::candidates_source Source() const
    {
        return [this] { return Candidates(); };
    }

    // Copies a stand-in to candidate number `index` (0-13); returns its path.
    std::string Place(size_t index, variant v) const
    {
        std::string path = Candidates().at(index);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (v == not_a_library)
            dir.Write(path.substr(dir.Path().size() + 1), "not a shared object\n");
        else
            std::filesystem::copy_file(FakePath(v), path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }
    std::string File(const std::string& name) const { return dir.File(name); }

private:
    test_support::temp_dir dir;
};

class FFmpegLoader : public ::testing::Test, protected library_folders
{
};

TEST(FFmpegLoaderCandidates, FirstUsableWinsElseTheLastFailureText)
{
    struct
    {
        const char* Case;
        std::map<size_t, variant> Placed; // candidate index -> stand-in
        bool Loaded;
        size_t TextOf;                    // candidate index named by the text
        const char* Text;                 // after "FFmpeg library " + path
    } cases[] = {
        {"first usable wins", {{0, usable}, {13, lacks_two}}, true, 0, nullptr},
        {"an older one first is passed over", {{0, avcodec_older}, {11, usable}}, true, 0, nullptr},
        {"a later one is never opened", {{4, usable}, {5, not_a_library}}, true, 0, nullptr},
        {"incompatible: the last one tried", {{0, avcodec_older}, {12, avutil_newer}}, false, 12, " has an incompatible version"},
        {"the later of two missing functions", {{2, lacks_two}}, false, 2, " has no function avcodec_open2"},
        {"the first function missing", {{8, lacks_version}}, false, 8, " has no function avutil_version"},
        {"not a library", {{13, not_a_library}}, false, 13, " can not be loaded, "},
        {"last failure wins", {{1, not_a_library}, {7, lacks_two}}, false, 7, " has no function avcodec_open2"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Case);
        library_folders folders;
        for (const auto& [index, v] : c.Placed)
            folders.Place(index, v);
        ffmpeg_loader loader(folders.Source());
        std::string error = "untouched";
        EXPECT_EQ(loader.Load(&error), c.Loaded);
        if (c.Loaded)
        {
            EXPECT_EQ(error, "untouched");
            EXPECT_EQ(NonNullCount(loader.Functions()), FFmpeg_FunctionCount);
            EXPECT_EQ(loader.Functions().avcodec_version(), UsableAvcodecVersion());
        }
        else
        {
            std::string prefix = "FFmpeg library " + folders.Candidates()[c.TextOf] + c.Text;
            EXPECT_EQ(error.substr(0, prefix.size()), prefix);
            if (std::string(c.Text).find("can not") != std::string::npos) // the system's reason follows
                EXPECT_GT(error.size(), prefix.size());
            else
                EXPECT_EQ(error, prefix);
            EXPECT_EQ(NonNullCount(loader.Functions()), 0u); // no half-filled table
        }
    }
}

TEST_F(FFmpegLoader, NothingFound)
{
    ffmpeg_loader loader(Source());
    std::string error;
    EXPECT_FALSE(loader.Load(&error));
    EXPECT_EQ(error, FFmpeg_NotFound_Text());
    std::string folders;
#ifdef __APPLE__
    folders = "/opt/homebrew/lib, /usr/local/lib or /opt/local/lib";
#else
    folders = std::string("/usr/local/lib, /usr/lib/") + INKWASHED_LIBRARY_ARCHITECTURE + " or /usr/lib";
#endif
    EXPECT_EQ(error, std::string("FFmpeg libraries ") + ffmpeg_build::AvcodecName + " and " + ffmpeg_build::AvutilName + " (or " + ffmpeg_build::AvcodecQzName +
                         " and " + ffmpeg_build::AvutilQzName +
                         " of ffmpeg-qz) are not found in the directory of the executable, in its ffmpeg, ffmpeg/lib or ffmpeg/bin subdirectory, in " + folders);
}

TEST_F(FFmpegLoader, AttemptedOnceUntilReset)
{
    ffmpeg_loader loader(Source());
    std::string first, again;
    EXPECT_FALSE(loader.Load(&first));
    EXPECT_FALSE(loader.Load());

    // A library that appears now is not seen before the reset.
    Place(3, usable);
    EXPECT_FALSE(loader.Load(&again));
    EXPECT_EQ(again, first);

    loader.Reset();
    std::string error = "untouched";
    EXPECT_TRUE(loader.Load(&error));
    EXPECT_EQ(error, "untouched");

    // A load that succeeded stays, through resets and a new library path.
    loader.Reset();
    EXPECT_TRUE(loader.LibraryPath_Set(File("nowhere/libavcodec.so.59")));
    EXPECT_TRUE(loader.Load());
    EXPECT_EQ(loader.Functions().avcodec_version(), UsableAvcodecVersion());
}

TEST(FFmpegLibraryPath, FileNamesTaken)
{
    struct
    {
        const char* Value;
        bool Taken;
    } cases[] = {
        {"ffmpeg", false},
        {"/usr/bin/ffmpeg-qz", false},
#ifdef __APPLE__
        {"libavcodec.63.dylib", true},
        {"/opt/homebrew/lib/libavcodec-qz.63.dylib", true},
        {"libavcodec.dylib", false}, // exactly 16 characters
        {"libavcodec.63.so", false},
#else
        {"libavcodec.so.59", true},
        {"/usr/lib/x86_64-linux-gnu/libavcodec.so.59", true},
        {"/opt/with space/libavcodec-qz.so.59", true},
        {"libavcodec.so.59.37.100", true},
        {"libavcodec-custom.so", true},
        {"libavcodec.so", false}, // the bare development name, as "libavcodec.dylib"
        {"libavcodec.sox", false},
        {"libavcodec.63.dylib", false},
#endif
        {"libavutil.so.57", false},
        {"/lib/libavcodec.so.59/ffmpeg", false}, // only the file name counts
        {"libavcodec", false},
        {"", false},
    };
    for (const auto& c : cases)
    {
        ffmpeg_loader loader([] { return strings(); });
        EXPECT_EQ(loader.LibraryPath_Set(c.Value), c.Taken) << c.Value;
    }
}

TEST_F(FFmpegLoader, LibraryPathIsTheOnlyCandidate)
{
    // The candidates hold a usable library, but the library path is the only file tried.
    Place(0, usable);
    std::string missing = File("elsewhere/") + ffmpeg_build::AvcodecName;
    ffmpeg_loader loader(Source());
    ASSERT_TRUE(loader.LibraryPath_Set(missing));
    std::string error;
    EXPECT_FALSE(loader.Load(&error));
    EXPECT_EQ(error, "FFmpeg library " + missing + " is not found");

    // A name without folder goes to the system's search; open errors are
    // given only for paths, so the text is the "is not found" form.
    loader.Reset();
    const std::string bare = std::string("libavcodec-nonexistent.so.") + std::to_string(ffmpeg_build::AvcodecMajor);
    ASSERT_TRUE(loader.LibraryPath_Set(bare));
    EXPECT_FALSE(loader.Load(&error));
    EXPECT_EQ(error, "FFmpeg library " + bare + " is not found");

    // The reset forgets the path: the candidates are searched again.
    loader.Reset();
    EXPECT_TRUE(loader.Load(&error));

    // A path to a stand-in outside the candidates.
    ffmpeg_loader other([] { return strings(); });
    std::string lacking = File("user's folder/libavcodec-qz.so.59");
    std::filesystem::create_directories(File("user's folder"));
    std::filesystem::copy_file(FakePath(lacks_two), lacking);
    ASSERT_TRUE(other.LibraryPath_Set(lacking));
    EXPECT_FALSE(other.Load(&error));
    EXPECT_EQ(error, "FFmpeg library " + lacking + " has no function avcodec_open2");
}

// The libavcodec installed on the machine, through the system's search by
// its bare name and through the process's own candidates.
TEST(FFmpegInstalled, Loads)
{
    ffmpeg_loader by_name([] { return strings(); });
    ASSERT_TRUE(by_name.LibraryPath_Set(ffmpeg_build::AvcodecName));
    std::string error;
    ASSERT_TRUE(by_name.Load(&error)) << error << " (libavcodec-dev of tools/deps.txt missing?)";

    ASSERT_TRUE(FFmpeg_Load(&error)) << error << " (libavcodec-dev of tools/deps.txt missing?)";
    const ffmpeg_functions& f = FFmpeg_Functions();
    EXPECT_EQ(NonNullCount(f), FFmpeg_FunctionCount);
    EXPECT_EQ(AV_VERSION_MAJOR(f.avcodec_version()), ffmpeg_build::AvcodecMajor);
    EXPECT_EQ(AV_VERSION_MAJOR(f.avutil_version()), ffmpeg_build::AvutilMajor);
    EXPECT_NE(f.avcodec_version(), UsableAvcodecVersion());
    const AVCodec* ffv1 = f.avcodec_find_decoder(AV_CODEC_ID_FFV1);
    ASSERT_NE(ffv1, nullptr);
    EXPECT_STREQ(ffv1->name, "ffv1");

    // A reset keeps the loaded library.
    FFmpeg_Load_Reset();
    EXPECT_TRUE(FFmpeg_Load());
    EXPECT_EQ(&FFmpeg_Functions(), &f);
}

} // namespace
