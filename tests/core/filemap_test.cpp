/*
 * Checks that a filemap yields a file's bytes through its different ways of opening, and that a
 * directory lends its descriptor to such opens. The usual path is to write known bytes into a
 * temp_dir, open them with Open_ReadMode (methods 0 to 3) or Open_ReadInMemory, move the window
 * with Remap where there is one, and compare through SameBytes. Opens, Remap and WriteBack return
 * 0 for success and 1 for failure, and a failed open leaves its reason in LastError or
 * NotRegularType. Size() is the size of the whole file, while AvailableEnd() is the file offset at
 * which the bytes at hand stop. The limit for whole reads is shared by the process, so tests that
 * change it hold a limit_guard.
 */
#include "core/directory.h"
#include "core/filemap.h"
#include "core/platform_file.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using test_support::RandomBytes;
using test_support::temp_dir;

// Compares the view bytes [from, to) with the same bytes of the file.
::testing::AssertionResult SameBytes(const filemap& map, const std::string& expected, uint64_t from, uint64_t to)
{
    // A window may reach past the file: [99900, 103996) of 100000 bytes compares the last 100, and
    // a window that starts past the end compares nothing and succeeds.
    if (to > expected.size())
        to = expected.size();
    // The index is an offset in the file, not in the window, so map[i] has to work with the
    // window's own offset.
    for (uint64_t i = from; i < to; ++i)
        if (*map[i] != uint8_t(expected[i]))
            return ::testing::AssertionFailure() << "byte " << i << " differs";
    return ::testing::AssertionSuccess();
}

// The limit is process-wide: put it back after a test that changes it.
class limit_guard
{
public:
    // The old limit is saved in the initialiser list, before the body sets the new one; the other
    // way round the destructor would restore the test's value.
    explicit limit_guard(uint64_t limit) : saved_(ReadInMemoryLimit()) { SetReadInMemoryLimit(limit); }
    ~limit_guard() { SetReadInMemoryLimit(saved_); }

private:
    uint64_t saved_;
};

// Sizes around the 4096-byte page: nothing, one byte, one byte short of a page, exactly one and
// two pages, and a large size that ends inside a page (244 pages and 579 bytes).
const uint64_t kSizes[] = {0, 1, 4095, 4096, 8192, 1000003};

TEST(FileMap, EveryMethodYieldsTheFileBytes)
{
    temp_dir dir;
    for (uint64_t size : kSizes)
    {
        // Declared outside the method loop because the in-memory checks after it reuse the file
        // and bytes of the last method.
        std::string bytes, path;
        for (int method = 0; method <= 3; ++method)
        {
            SCOPED_TRACE("size " + std::to_string(size) + " method " + std::to_string(method));
            // Other bytes for every method: a freed window of the same size
            // may come back holding the previous method's bytes.
            bytes = RandomBytes(size, uint32_t(size * 8 + method));
            path = dir.Write("f" + std::to_string(size) + "_" + std::to_string(method), bytes);
            filemap map;
            ASSERT_EQ(map.Open_ReadMode(path, 0, method), 0);
            EXPECT_TRUE(map.IsOpen());
            EXPECT_EQ(map.Method(), method);
            ASSERT_EQ(map.Size(), size);
            EXPECT_EQ(map.AvailableEnd(), size);
            EXPECT_TRUE(SameBytes(map, bytes, 0, size));
            // The same with the size given instead of asked.
            if (size)
            {
                // The map is opened again without a Close, so an open must replace what was open
                // before. Size 0 is left out because a given size of 0 means that the file is
                // asked, which the first open has already done.
                ASSERT_EQ(map.Open_ReadMode(path, size, method), 0);
                EXPECT_TRUE(SameBytes(map, bytes, 0, size));
            }
            EXPECT_EQ(map.Close(), 0);
            EXPECT_FALSE(map.IsOpen());
            EXPECT_EQ(map.Size(), 0u);
        }
        SCOPED_TRACE("size " + std::to_string(size) + " in memory");
        filemap map;
        // UINT64_MAX asks for the whole file; a smaller count, as in the header read below, asks
        // for the first bytes only.
        ASSERT_EQ(map.Open_ReadInMemory(path, UINT64_MAX, false), 0);
        EXPECT_EQ(map.Method(), filemap::method_in_memory);
        ASSERT_EQ(map.Size(), size);
        EXPECT_EQ(map.AvailableSize(), size);
        EXPECT_TRUE(SameBytes(map, bytes, 0, size));
        if (size)
        {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(map.Data()) % 4096, 0u);
        }

        // Header only: the first bytes, with the whole file's size.
        ASSERT_EQ(map.Open_ReadInMemory(path, 100, false), 0);
        EXPECT_EQ(map.Size(), size);
        // Files shorter than the header give what they have: sizes 0 and 1 yield 0 and 1 bytes,
        // the larger ones 100.
        EXPECT_EQ(map.AvailableSize(), std::min<uint64_t>(100, size));
        EXPECT_EQ(map.AvailableEnd(), std::min<uint64_t>(100, size));
        EXPECT_TRUE(SameBytes(map, bytes, 0, map.AvailableEnd()));
    }
}

// An empty file is open and yet has no data pointer, so callers must tell "open" by IsOpen() and
// not by Data(). The system refuses a mapping of length zero, hence no mapping to reference, and
// Remap has nothing to do but still succeeds.
TEST(FileMap, EmptyFileIsNeverMapped)
{
    temp_dir dir;
    std::string path = dir.Write("empty", "");
    filemap map;
    ASSERT_EQ(map.Open_ReadMode(path), 0);
    EXPECT_TRUE(map.IsOpen());
    EXPECT_EQ(map.Data(), nullptr);
    EXPECT_EQ(map.Mapping_AddRef(), nullptr);
    EXPECT_EQ(map.Remap(), 0);
    ASSERT_EQ(map.Open_ReadInMemory(path, UINT64_MAX, false), 0);
    EXPECT_TRUE(map.IsOpen());
    EXPECT_EQ(map.Size(), 0u);
}

TEST(FileMap, WholeReadUsesTheNextPageAboveTheSize)
{
    temp_dir dir;
    std::string bytes = RandomBytes(8192, 1);
    std::string path = dir.Write("f", bytes);
    filemap map;
    // The block is rounded up to the page strictly above the size, so even 8192 bytes, exactly two
    // pages, take three: 12288. At least one byte of room is left behind the file's bytes.
    ASSERT_EQ(map.Open_ReadInMemory(path, UINT64_MAX, false), 0);
    EXPECT_EQ(map.Size(), 8192u);
    const uint8_t* block = map.Data();
    // A 12288-byte block was taken: a file up to 12287 bytes reuses it.
    std::string path2 = dir.Write("g", RandomBytes(12287, 2));
    ASSERT_EQ(map.Open_ReadInMemory(path2, UINT64_MAX, false), 0);
    EXPECT_EQ(map.Data(), block);
    std::string path3 = dir.Write("h", RandomBytes(12288, 3));
    // 12288 bytes no longer fit with a byte to spare, so a larger block is needed. Only the size
    // is checked, since nothing fixes the address of the new block.
    ASSERT_EQ(map.Open_ReadInMemory(path3, UINT64_MAX, false), 0);
    EXPECT_EQ(map.Size(), 12288u);
}

TEST(FileMap, WholeReadFallsBackToMappingAboveTheLimitOrWhenTheFileGrew)
{
    temp_dir dir;
    std::string bytes = RandomBytes(5000, 4);
    std::string path = dir.Write("f", bytes);
    filemap map;
    {
        // The limit is inclusive: 5000 bytes are mapped under a limit of 4999 and read into memory
        // under a limit of 5000.
        limit_guard limit(4999);
        ASSERT_EQ(map.Open_ReadInMemory(path, UINT64_MAX, false), 0);
        EXPECT_EQ(map.Method(), filemap::method_mmap);
        EXPECT_EQ(map.Size(), 5000u);
        EXPECT_TRUE(SameBytes(map, bytes, 0, 5000));
    }
    {
        limit_guard limit(5000);
        ASSERT_EQ(map.Open_ReadInMemory(path, UINT64_MAX, false), 0);
        EXPECT_EQ(map.Method(), filemap::method_in_memory);
    }
    // A size taken before the file grew: the read brings more than expected,
    // and the map falls back to a mapping of the file as it is now.
    ASSERT_EQ(map.Open_ReadInMemory(path, UINT64_MAX, false, 100), 0);
    // The last argument above gave an expected size of 100 for a file of 5000 bytes. Trusting it
    // would have cut the file short without a word.
    EXPECT_EQ(map.Method(), filemap::method_mmap);
    EXPECT_EQ(map.Size(), 5000u);
    EXPECT_TRUE(SameBytes(map, bytes, 0, 5000));
}

TEST(FileMap, ReadInMemoryLimitFormula)
{
    const uint64_t GiB = uint64_t(1) << 30, MiB = uint64_t(1) << 20;
    // The results follow from memory divided by the second argument and then by 4, with 1 GiB as
    // the ceiling: 8 GiB / 8 / 4 is 256 MiB, while 64 GiB / 1 / 4 would be 16 GiB and is held at 1
    // GiB.
    EXPECT_EQ(ComputeReadInMemoryLimit(8 * GiB, 8, 128 * MiB), 256 * MiB);
    EXPECT_EQ(ComputeReadInMemoryLimit(64 * GiB, 1, 128 * MiB), GiB);
    EXPECT_EQ(ComputeReadInMemoryLimit(GiB, 16, 128 * MiB), 16 * MiB); // may fall below the start value
    // A zero in either of the first two arguments gives the third back unchanged, so unknown
    // memory leaves the limit as it was and a zero count is never divided by.
    EXPECT_EQ(ComputeReadInMemoryLimit(0, 4, 77), 77u);
    EXPECT_EQ(ComputeReadInMemoryLimit(GiB, 0, 77), 77u);

    // The kB of the text count 1024 bytes each: 8388608 * 1024 is 8 GiB. Without a MemAvailable
    // line the result is 0, which the formula above takes as unknown.
    EXPECT_EQ(ParseMemAvailable("MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    8388608 kB\n"), 8 * GiB);
    EXPECT_EQ(ParseMemAvailable("MemTotal: 1 kB\n"), 0u);
    EXPECT_GT(FreeMemorySize(), 0u);

    // Sets the limit to the value it already has; the guard is here only to undo what
    // UpdateReadInMemoryLimit does next.
    limit_guard limit(ReadInMemoryLimit());
    UpdateReadInMemoryLimit(2);
    // Free memory differs between machines and moments, so only the bounds can be checked.
    EXPECT_GT(ReadInMemoryLimit(), 0u);
    EXPECT_LE(ReadInMemoryLimit(), GiB);
}

TEST(FileMap, PartialReadKeepsTheFileSizeAndBoundsWriteBack)
{
    temp_dir dir;
    std::string path = dir.File("big");
    {
        std::string head = RandomBytes(4096, 5);
        dir.Write("big", head);
        // Grows the file from 4096 to 10000000 bytes; the added part reads as zeros and need not
        // take space on disk.
        ASSERT_EQ(truncate(path.c_str(), 10000000), 0);
    }
    std::string original = test_support::ReadFile(path);

    filemap map;
    ASSERT_EQ(map.Open_ReadInMemory(path, 2048, true), 0);
    EXPECT_TRUE(map.IsWritable());
    EXPECT_EQ(map.Size(), 10000000u);
    EXPECT_EQ(map.AvailableSize(), 2048u);
    EXPECT_EQ(map.AvailableEnd(), 2048u);
    // WriteBack takes a range [from, to) within the bytes that were read. 2049 is one past the
    // 2048 at hand and is refused, as is a range that ends before it starts.
    EXPECT_EQ(map.WriteBack(0, 2049), 1);
    EXPECT_EQ(map.WriteBack(200, 100), 1);
    // Data() is const for every map; writing through it is allowed here because the map was opened
    // writable.
    uint8_t* bytes = const_cast<uint8_t*>(map.Data());
    for (int i = 100; i < 200; ++i)
        bytes[i] = uint8_t(~bytes[i]);
    EXPECT_EQ(map.WriteBack(100, 200), 0);
    // Writing back the whole available range, changed or not, must leave the file as it is.
    EXPECT_EQ(map.WriteBack(0, 2048), 0);
    map.Close();
    // The whole file is compared, so a write-back at a wrong offset, or one that cut the file to
    // the 2048 bytes read, would show.
    std::string changed = test_support::ReadFile(path);
    ASSERT_EQ(changed.size(), original.size());
    for (int i = 100; i < 200; ++i)
        original[i] = char(~original[i]);
    EXPECT_TRUE(changed == original);

    // Read-only: nothing is written back.
    ASSERT_EQ(map.Open_ReadInMemory(path, 2048, false), 0);
    EXPECT_EQ(map.WriteBack(100, 200), 1);
}

TEST(FileMap, WriteBackOfMappedFiles)
{
    temp_dir dir;
    std::string path = dir.Write("f", RandomBytes(3000, 6));
    filemap map;
    ASSERT_EQ(map.Open_ReadMode(path, 0, filemap::method_mmap, 0, 0, true), 0);
    // With the last argument true the mapping is shared and writable, so this store reaches the
    // file by itself and WriteBack has nothing left to copy.
    const_cast<uint8_t*>(map.Data())[10] = 0x5A;
    EXPECT_EQ(map.WriteBack(0, 3000), 0); // already in the shared mapping
    map.Close();
    EXPECT_EQ(test_support::ReadFile(path)[10], 0x5A);

    ASSERT_EQ(map.Open_ReadMode(path), 0);
    EXPECT_EQ(map.WriteBack(0, 10), 1);
    ASSERT_EQ(map.Open_ReadMode(path, 0, filemap::method_open), 0);
    // Writing back needs a writable map: neither the read-only mapping above nor this file read
    // through a descriptor accepts it.
    EXPECT_EQ(map.WriteBack(0, 10), 1);
    EXPECT_EQ(map.Remap(0, 0), 0);
    map.Close();
    // A closed map refuses even the empty range, so 0 from WriteBack also means that a file is
    // open.
    EXPECT_EQ(map.WriteBack(0, 0), 1);
}

TEST(FileMap, WindowsSlideForwardAndJumpAnywhere)
{
    temp_dir dir;
    const uint64_t size = 100000, window = 4096;
    for (int method = 1; method <= 3; ++method)
    {
        SCOPED_TRACE("method " + std::to_string(method));
        std::string bytes = RandomBytes(size, 7 + method);
        std::string path = dir.Write("f" + std::to_string(method), bytes);
        filemap map;
        // The fifth argument is the length of the first window. Only methods 1 to 3 are run, those
        // that read the file in pieces.
        ASSERT_EQ(map.Open_ReadMode(path, 0, method, 0, window), 0);
        EXPECT_EQ(map.Size(), size);
        EXPECT_EQ(map.AvailableSize(), window);
        EXPECT_TRUE(SameBytes(map, bytes, 0, window));

        // An ASSERT inside this lambda leaves only the lambda, so after a failed move the next
        // ones still run.
        auto check = [&](uint64_t begin) {
            ASSERT_EQ(map.Remap(begin, begin + window), 0);
            EXPECT_EQ(map.WindowOffset(), begin);
            // AvailableSize() is the end that was asked for, counted from the start of the file
            // and not cut at its end; AvailableEnd() is cut. For a window beginning at 99900 they
            // are 103996 and 100000.
            EXPECT_EQ(map.AvailableSize(), begin + window);
            EXPECT_EQ(map.AvailableEnd(), std::min(size, begin + window));
            EXPECT_TRUE(SameBytes(map, bytes, begin, begin + window));
        };
        // Forward within the window (keeps bytes), exactly one window, then
        // jumps beyond it, backwards, and past the end of the file.
        for (uint64_t begin = 1000; begin < 20000; begin += 1777)
            check(begin);
        // The loop ended at 18770. Its steps of 1777 are shorter than the window, so 2319 bytes of
        // each window had to be carried over to the next. This call asks for the same place once
        // more, where all bytes are already there.
        check(map.WindowOffset());
        // Moves to 22866, right behind the old window: no byte is shared, and none may be skipped.
        check(map.WindowOffset() + window);
        check(60000);
        check(5);
        check(size - 100);
        // This window begins at 103996, past the end of the file: Remap still succeeds, and
        // AvailableEnd() then lies below WindowOffset().
        check(size - 100 + window);
        // Running into the end must not spoil the map for later moves; a stream, for one,
        // remembers that it met the end until that state is cleared.
        check(0);
    }
}

TEST(FileMap, ShortReadsAreNotTheEndOfTheFile)
{
    // A pipe hands its bytes over in the pieces the writer wrote: every
    // method must keep reading until the count.
    temp_dir dir;
    const size_t size = 20000;
    std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Method 4 is no method of Open_ReadMode; here it stands for Open_ReadInMemory.
    for (int method = 1; method <= 4; ++method)
    {
        SCOPED_TRACE("method " + std::to_string(method));
        // Other bytes each time: a freed window of the same size may come back.
        std::string bytes = RandomBytes(size, 8 + method);
        // Opening a FIFO for writing waits until somebody opens it for reading, so the writer
        // needs a thread of its own beside the map's open.
        std::thread writer([&] {
            int fd = open(fifo.c_str(), O_WRONLY);
            for (size_t done = 0; done < size; done += 700)
            {
                // 20000 bytes go out as 28 pieces of 700 and a last one of 400.
                ASSERT_GT(write(fd, bytes.data() + done, std::min<size_t>(700, size - done)), 0);
                // The pause gives the reader time to empty the pipe, so that its reads do come
                // back short.
                usleep(200);
            }
            close(fd);
        });
        filemap map;
        // The size is given because a pipe has none to ask for.
        int result = method == 4 ? map.Open_ReadInMemory(fifo, size, false, size) : map.Open_ReadMode(fifo, size, method, 0, size);
        // Joined before any ASSERT can leave the test: destroying a thread that is still joinable
        // ends the program. It also keeps bytes alive for as long as the writer uses them.
        writer.join();
        ASSERT_EQ(result, 0);
        EXPECT_EQ(map.AvailableEnd(), size);
        EXPECT_TRUE(SameBytes(map, bytes, 0, size));
    }
}

TEST(FileMap, FailedReadsFailTheOpen)
{
    temp_dir dir;
    std::string folder = dir.Path();
    filemap map;
    for (int method = 1; method <= 3; ++method)
    {
        // A folder can be opened for reading, but reading from it fails with EISDIR. The given
        // size and window make the open read at once, so it must report that failure itself.
        EXPECT_EQ(map.Open_ReadMode(folder, 100, method, 0, 100), 1) << method;
        EXPECT_FALSE(map.IsOpen());
        if (method != filemap::method_fstream) // a stream keeps its reason to itself
            EXPECT_EQ(map.LastError(), EISDIR) << method;
    }
    EXPECT_EQ(map.Open_ReadInMemory(folder, 100, false, 100), 1);
    EXPECT_FALSE(map.IsOpen());
    EXPECT_EQ(map.LastError(), EISDIR);
    EXPECT_EQ(map.Open_ReadInMemory(folder, UINT64_MAX, false, 100), 1);
    EXPECT_FALSE(map.IsOpen());
    // The expected size of 100 must not remain as the size of a map that failed to open.
    EXPECT_EQ(map.Size(), 0u);
}

TEST(FileMap, MissingFilesFailEveryOpen)
{
    temp_dir dir;
    std::string path = dir.File("missing");
    filemap map;
    // Each failure keeps the system's reason for the caller's report.
    for (int method = 0; method <= 3; ++method)
    {
        EXPECT_EQ(map.Open_ReadMode(path, 0, method), 1);
        EXPECT_FALSE(map.IsOpen());
        EXPECT_EQ(map.LastError(), ENOENT) << method;
    }
    EXPECT_EQ(map.Open_ReadMode(path, 0, 4), 1);
    EXPECT_EQ(map.LastError(), 0); // no such method: no system reason
    EXPECT_EQ(map.Open_ReadInMemory(path, UINT64_MAX, false), 1);
    EXPECT_EQ(map.LastError(), ENOENT);
    EXPECT_EQ(map.Open_ReadInMemory(path, 10, false), 1);
    EXPECT_EQ(map.LastError(), ENOENT);
    EXPECT_FALSE(map.IsOpen());
    const std::string there = dir.Write("there", "0123456789");
    EXPECT_EQ(map.Open_ReadMode(there, 0, filemap::method_mmap), 0);
    // A successful open clears the ENOENT left by the failures before it.
    EXPECT_EQ(map.LastError(), 0);
    map.Close();
    // Close keeps the method of the last open, and closing a second time is no error.
    EXPECT_EQ(map.Method(), filemap::method_mmap);
    EXPECT_EQ(map.Close(), 0);
}

TEST(FileMap, RegularFilesOnlyRefusesEverythingElseWithoutBlocking)
{
    temp_dir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO's write end stays open and it is full: an open that forgot
    // the rule would neither wait for a writer nor for bytes (stdio and
    // streams read ahead far less than a full pipe), and would fail the test
    // rather than hang it.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(writer, -1);
    std::string waiting;
    for (int i = 0; i < 1024; ++i)
        waiting += "abcd";
    // The descriptor does not block, so the write fails once the pipe is full and the loop ends.
    // The pipe then starts with "abcd", which the last part of this test reads.
    while (write(writer, waiting.data(), waiting.size()) > 0)
        ;
    const std::string socket = dir.File("socket");
    ASSERT_TRUE(test_support::MakeUnixSocket(socket));
    const std::string link = dir.File("link_to_fifo");
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    const std::string regular = dir.Write("regular", "0123456789");
    const std::string regular_link = dir.File("link_to_regular");
    ASSERT_EQ(symlink(regular.c_str(), regular_link.c_str()), 0);
    directory folder;
    // Opened before the watch is set: a watch for opens on a folder also reports opens of the
    // folder itself, and this one would count as an open of a refused file.
    ASSERT_EQ(folder.OpenParent(fifo), 0);

    // What is not a regular file is not even opened: the kernel's file
    // events of the folder show no open of the FIFO.
    int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(events, 0);
    ASSERT_GE(inotify_add_watch(events, dir.Path().c_str(), IN_OPEN), 0);

    filemap map;
    // The rule stays with the map for all later opens, until it is switched off near the end of
    // the test.
    map.RegularFilesOnly(true);
    // The type is that of what the path leads to, so the link is listed as a FIFO and not as a
    // link.
    const std::pair<std::string, uint32_t> refused[] = {
        {fifo, S_IFIFO}, {socket, S_IFSOCK}, {link, S_IFIFO}, {"/dev/null", S_IFCHR}, {dir.Path(), S_IFDIR},
    };
    for (const auto& [path, type] : refused)
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(NotRegularFileType(path), type);
        for (int method = 0; method <= 3; ++method)
        {
            // A size given by the caller is no reason to read the file.
            EXPECT_EQ(map.Open_ReadMode(path, 0, method), 1) << method;
            EXPECT_EQ(map.NotRegularType(), type) << method;
            EXPECT_EQ(map.Open_ReadMode(path, 10, method, 0, 10), 1) << method;
            EXPECT_FALSE(map.IsOpen());
        }
        // The rule must also hold for writable opens and for those through a folder's descriptor,
        // which may reach the file by another call than a plain path does.
        EXPECT_EQ(map.Open_ReadMode(path.c_str(), 0, filemap::method_mmap, 0, 0, true, &folder), 1);
        EXPECT_EQ(map.NotRegularType(), type);
        EXPECT_EQ(map.Open_ReadInMemory(path, UINT64_MAX, false), 1);
        EXPECT_EQ(map.Open_ReadInMemory(path.c_str(), 4, true, 10, &folder), 1);
        EXPECT_EQ(map.NotRegularType(), type);
        EXPECT_FALSE(map.IsOpen());
        // The open every map above refuses with: it says why.
        bool not_regular = false;
        EXPECT_EQ(OpenRegularFile(path.c_str(), O_RDWR | O_CLOEXEC, &folder, &not_regular), -1);
        EXPECT_TRUE(not_regular);
    }
    char event_buffer[4096];
    // Reading from the non-blocking descriptor fails when no event is waiting, so -1 is the good
    // result. It has to be checked before the regular files below are opened in the same folder.
    EXPECT_EQ(read(events, event_buffer, sizeof(event_buffer)), -1) << "a refused file was opened";
    close(events);
    EXPECT_EQ(NotRegularFileText(S_IFDIR), "Is a directory");
    EXPECT_EQ(NotRegularFileText(S_IFIFO), "not a regular file");

    // A file that is not there is no file of another type.
    EXPECT_EQ(map.Open_ReadMode(dir.File("missing")), 1);
    // The type of the last refused file must not linger and make a missing file look irregular.
    EXPECT_EQ(map.NotRegularType(), 0u);
    EXPECT_EQ(NotRegularFileType(dir.File("missing")), 0u);
    for (const std::string& path : {regular, regular_link})
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(NotRegularFileType(path), 0u);
        for (int method = 0; method <= 3; ++method)
        {
            ASSERT_EQ(map.Open_ReadMode(path, 0, method), 0) << method;
            EXPECT_EQ(map.NotRegularType(), 0u);
            EXPECT_EQ(map.Size(), 10u);
            EXPECT_TRUE(SameBytes(map, "0123456789", 0, 10)) << method;
        }
        ASSERT_EQ(map.Open_ReadMode(path.c_str(), 0, filemap::method_mmap, 0, 0, true, &folder), 0);
        EXPECT_TRUE(map.IsWritable());
        ASSERT_EQ(map.Open_ReadInMemory(path, UINT64_MAX, false), 0);
        EXPECT_TRUE(SameBytes(map, "0123456789", 0, 10));
        ASSERT_EQ(map.Open_ReadInMemory(path.c_str(), 4, true, 0, &folder), 0);
        EXPECT_TRUE(SameBytes(map, "0123", 0, 4));
        bool not_regular = true;
        const int descriptor = OpenRegularFile(path.c_str(), O_RDWR | O_CLOEXEC, &folder, &not_regular);
        ASSERT_NE(descriptor, -1);
        EXPECT_FALSE(not_regular);
        // The caller did not ask for O_NONBLOCK, so the descriptor must not carry it, even if the
        // open itself used it to avoid waiting.
        EXPECT_EQ(fcntl(descriptor, F_GETFL) & O_NONBLOCK, 0);
        close(descriptor);
    }
    // A file that can not be opened is not called irregular: errno says why.
    bool not_regular = true;
    EXPECT_EQ(OpenRegularFile(dir.File("missing").c_str(), O_RDONLY, nullptr, &not_regular), -1);
    // Looked at right after the call, since later system calls may overwrite errno.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(not_regular);

    // Without the rule the FIFO is read again as a stream of the given size.
    map.RegularFilesOnly(false);
    ASSERT_EQ(map.Open_ReadInMemory(fifo, 4, false, 4), 0);
    EXPECT_TRUE(SameBytes(map, "abcd", 0, 4));
    map.Close();
    // Closed only after the read above: without a writer, opening the FIFO for reading would wait
    // for one.
    close(writer);
}

TEST(FileMap, MappingsOutliveTheMapWhileReferenced)
{
    temp_dir dir;
    std::string bytes = RandomBytes(50000, 9);
    std::string path = dir.Write("f", bytes);
    filemap map;
    ASSERT_EQ(map.Open_ReadMode(path), 0);
    // Mapping_AddRef hands out a reference of the caller's own, to be given back with Release; the
    // mapping stays in place until the last one is released.
    filemap::mapping* first = map.Mapping_AddRef();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Address, map.Data());
    EXPECT_EQ(first->Length, 50000u);
    // Remap replaces the map's mapping by a new one. The old one lives on through the reference
    // just taken, and with both alive their pointers must differ.
    ASSERT_EQ(map.Remap(0, 0), 0);
    filemap::mapping* second = map.Mapping_AddRef();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    map.Close();
    // Both mappings are still readable by their holders, released on other
    // threads.
    EXPECT_EQ(0, std::memcmp(first->Address, bytes.data(), bytes.size()));
    EXPECT_EQ(0, std::memcmp(second->Address, bytes.data(), bytes.size()));
    // After Close only the test's own reference is left; six more make seven, one for each thread
    // below. The count must match, as a Release too many would touch a mapping that is already
    // gone.
    for (int i = 0; i < 6; ++i)
        second->References.fetch_add(1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 7; ++i)
        threads.emplace_back([second] { second->Release(); });
    first->Release();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(map.Mapping_AddRef(), nullptr);
}

TEST(FileMap, ReadAtCopiesWithinTheFileOnly)
{
    temp_dir dir;
    std::string bytes = RandomBytes(10000, 10);
    std::string path = dir.Write("f", bytes);
    filemap map;
    uint8_t out[100];
    // ReadAt returns true for failure, the reverse of what its use in a condition suggests.
    EXPECT_TRUE(map.ReadAt(0, out, 1)); // closed
    ASSERT_EQ(map.Open_ReadMode(path), 0);
    ASSERT_FALSE(map.ReadAt(9999, out, 1));
    EXPECT_EQ(out[0], uint8_t(bytes[9999]));
    // The file has 10000 bytes, so two bytes from 9999 would end at 10001; the read fails as a
    // whole instead of giving the one byte there is.
    EXPECT_TRUE(map.ReadAt(9999, out, 2));
    EXPECT_TRUE(map.ReadAt(10001, out, 0));
    // Offset 10000, the end itself, is a valid place for an empty read, while 10001 is refused
    // even for zero bytes.
    EXPECT_FALSE(map.ReadAt(10000, out, 0));
    ASSERT_FALSE(map.ReadAt(1234, out, 100));
    EXPECT_EQ(0, std::memcmp(out, bytes.data() + 1234, 100));
    ASSERT_EQ(map.Open_ReadInMemory(path, UINT64_MAX, false), 0);
    // ReadAt does not serve a map that was read into memory, though its bytes can be reached
    // through Data().
    EXPECT_TRUE(map.ReadAt(0, out, 1));
}

TEST(FileMap, LargeSparseFile)
{
    // 5 GiB without writing them: offsets above 4 GiB through every method
    // that can reach them without reading the whole file.
    temp_dir dir;
    std::string path = dir.File("sparse");
    const uint64_t size = uint64_t(5) << 30;
    // The first byte, a place 4096 bytes below 2 GiB, the first offset that needs more than 32
    // bits, and the last byte. An offset cut to 32 bits would turn 1 << 32 into 0.
    const uint64_t marks[] = {0, 0x7ffff000, uint64_t(1) << 32, size - 1};
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_NE(fd, -1);
        // Not every file system takes a file of this size; the descriptor is closed first because
        // the skip leaves the test.
        if (ftruncate(fd, off_t(size)) != 0)
        {
            close(fd);
            GTEST_SKIP() << "no sparse file of 5 GiB here";
        }
        for (uint64_t mark : marks)
        {
            // Cut to a byte this gives 1 for the first three marks and 250 for the last. None is
            // 0, so a mark can not be mistaken for the hole around it, which reads as zeros.
            uint8_t value = uint8_t(mark * 7 + 1);
            ASSERT_EQ(pwrite(fd, &value, 1, off_t(mark)), 1);
        }
        close(fd);
    }
    filemap map;
    ASSERT_EQ(map.Open_ReadMode(path), 0);
    ASSERT_EQ(map.Size(), size);
    for (uint64_t mark : marks)
    {
        EXPECT_EQ(*map[mark], uint8_t(mark * 7 + 1));
        uint8_t value = 0;
        ASSERT_FALSE(map.ReadAt(mark, &value, 1));
        EXPECT_EQ(value, uint8_t(mark * 7 + 1));
    }
    {
        // Above the limit a whole read maps the file instead.
        limit_guard limit(uint64_t(1) << 30);
        ASSERT_EQ(map.Open_ReadInMemory(path, UINT64_MAX, false), 0);
        EXPECT_EQ(map.Method(), filemap::method_mmap);
        EXPECT_EQ(*map[size - 1], uint8_t((size - 1) * 7 + 1));
    }
    for (int method = 1; method <= 3; ++method)
    {
        SCOPED_TRACE("method " + std::to_string(method));
        ASSERT_EQ(map.Open_ReadMode(path, 0, method, 0, 65536), 0);
        for (uint64_t mark : marks)
        {
            // Starts 100 bytes before the mark, so the window at 1 << 32 lies across the 4 GiB
            // border. For mark 0 the subtraction would wrap around, hence the 0.
            uint64_t begin = mark > 100 ? mark - 100 : 0;
            ASSERT_EQ(map.Remap(begin, begin + 65536), 0);
            EXPECT_EQ(*map[mark], uint8_t(mark * 7 + 1));
        }
    }
}

TEST(FileMap, MethodNames)
{
    // The numbers are those the method loops in these tests count through; an unknown name gives
    // -1.
    EXPECT_EQ(filemap::MethodFromName("mmap"), 0);
    EXPECT_EQ(filemap::MethodFromName("fstream"), 1);
    EXPECT_EQ(filemap::MethodFromName("fopen"), 2);
    EXPECT_EQ(filemap::MethodFromName("open"), 3);
    EXPECT_EQ(filemap::MethodFromName("read"), -1);
}

TEST(Directory, OpenKeepsThePathAndNamesWholeComponentsOnly)
{
    temp_dir dir;
    dir.Write("scan/a.dpx", "inside");
    dir.Write("scana.dpx", "beside");
    dir.Write("scan/sub/a.dpx", "deeper");

    directory folder;
    EXPECT_FALSE(folder.IsOpen());
    // A closed folder names no file. The null tells an open to use the whole path instead.
    EXPECT_EQ(folder.RelativeName("a.dpx"), nullptr);
    std::string with_slash = dir.File("scan/");
    ASSERT_EQ(folder.Open(with_slash), 0);
    EXPECT_EQ(folder.Path(), with_slash);
    std::string inside = dir.File("scan/a.dpx");
    ASSERT_NE(folder.RelativeName(inside.c_str()), nullptr);
    EXPECT_STREQ(folder.RelativeName(inside.c_str()), "a.dpx");
    // Only files directly in the folder get a relative name, not those in its subfolders and not
    // the folder itself.
    EXPECT_EQ(folder.RelativeName(dir.File("scan/sub/a.dpx").c_str()), nullptr);
    EXPECT_EQ(folder.RelativeName(with_slash.c_str()), nullptr);

    std::string without_slash = dir.File("scan");
    ASSERT_EQ(folder.Open(without_slash), 0);
    EXPECT_STREQ(folder.RelativeName(inside.c_str()), "a.dpx");
    std::string beside = dir.File("scana.dpx");
    // Without its slash the folder's path is a plain prefix of "scana.dpx". Comparing the prefix
    // alone would leave "a.dpx", a file that does exist in the folder, and the wrong one would be
    // opened; its text "inside" would give that away below.
    EXPECT_EQ(folder.RelativeName(beside.c_str()), nullptr);
    EXPECT_EQ(folder.RelativeName(dir.File("scan2/a.dpx").c_str()), nullptr);

    // A file beside the folder whose name begins with the folder's name is
    // read from its own path.
    filemap map;
    ASSERT_EQ(map.Open_ReadMode(beside.c_str(), 0, 0, 0, 0, false, &folder), 0);
    EXPECT_EQ(std::string(map), "beside");
    ASSERT_EQ(map.Open_ReadInMemory(beside, 3, false, 0, &folder), 0);
    // The length is given because only three bytes were read and no terminating zero follows from
    // that.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.Data()), 3), "bes");

    std::string colon = dir.File("x:/");
    ASSERT_EQ(mkdir(dir.File("x:").c_str(), 0755), 0);
    ASSERT_EQ(folder.Open(colon), 0);
    EXPECT_EQ(folder.Path(), colon);

    // A failed Open also drops the folder that was open before: no descriptor and no path of it
    // remain.
    EXPECT_EQ(folder.Open(dir.File("missing/")), 1);
    EXPECT_FALSE(folder.IsOpen());
    EXPECT_EQ(folder.Path(), "");
    EXPECT_EQ(folder.Open(inside), 1); // not a folder
}

TEST(Directory, OpenParentAndOpensRelativeToTheFolder)
{
    temp_dir dir;
    std::string path = dir.Write("old/f.dpx", "0123456789");
    directory folder;
    ASSERT_EQ(folder.OpenParent(path), 0);
    EXPECT_EQ(folder.Path(), dir.File("old/"));
    // Once open, the folder serves its files even after it was renamed: the
    // open goes through the folder's descriptor, not the path.
    ASSERT_EQ(rename(dir.File("old").c_str(), dir.File("new").c_str()), 0);
    filemap map;
    // The old path leads nowhere after the rename, so this open can succeed only through the
    // descriptor.
    ASSERT_EQ(map.Open_ReadMode(path.c_str(), 0, 0, 0, 0, false, &folder), 0);
    EXPECT_EQ(std::string(map), "0123456789");
    ASSERT_EQ(map.Open_ReadInMemory(path, 4, false, 0, &folder), 0);
    EXPECT_EQ(map.Size(), 10u);
    EXPECT_EQ(map.AvailableSize(), 4u);
    // A whole read never goes through the folder.
    EXPECT_EQ(map.Open_ReadInMemory(path, UINT64_MAX, false, 0, &folder), 1);

    // A bare name has the current folder as parent.
    ASSERT_EQ(folder.OpenParent("f.dpx"), 0);
    // The path is empty although the folder is open, so an empty Path() alone does not mean
    // closed.
    EXPECT_EQ(folder.Path(), "");
    EXPECT_STREQ(folder.RelativeName("f.dpx"), "f.dpx");
    // This file lies in the root folder, not in the current one: the empty path must not match
    // every name.
    EXPECT_EQ(folder.RelativeName("/f.dpx"), nullptr);
    folder.Close();
    EXPECT_FALSE(folder.IsOpen());
}

} // namespace
