/*
 * Runs the packing tool, ffmpeg and plain shell commands as shell lines in a workspace's work
 * folder, and compares folder trees byte for byte. RoundTrip ties these together: it packs with
 * Inkwashed, restores with a second run and hands both folders to ExpectSameTree, which reads them
 * through Tree. The checks report through gtest, and a failed ASSERT leaves just the function it
 * stands in, so the caller goes on after it.
 */
#include "workspace.h"

#include "core/text.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace test_cli
{

namespace fs = std::filesystem;

program_result workspace::Inkwashed(const std::vector<std::string>& arguments, unsigned watchdog_seconds) const
{
    std::string command = "cd " + QuoteForShell(work.Path()) + " && TMPDIR=" + QuoteForShell(tmp.Path()) + " ";
    // TERM comes after the given seconds and KILL 10 seconds later: with 60, at 60 and at 70.
    if (watchdog_seconds)
        command += "timeout -k 10 " + std::to_string(watchdog_seconds) + " ";
    command += QuoteForShell(executable.empty() ? std::string(INKWASHED_EXECUTABLE) : executable);
    for (const std::string& a : arguments)
        command += " " + QuoteForShell(a);
    command += " </dev/null >" + QuoteForShell(tmp.File("out.txt")) + " 2>" + QuoteForShell(tmp.File("err.txt"));
    int status = test_support::Run(command);
    // Both files are read before they are removed. They lie in tmp, so the work folder never holds
    // them.
    program_result result{status, test_support::ReadFile(tmp.File("out.txt")), test_support::ReadFile(tmp.File("err.txt"))};
    fs::remove(tmp.File("out.txt"));
    fs::remove(tmp.File("err.txt"));
    return result;
}

void workspace::FFmpeg(const std::string& arguments) const
{
    ASSERT_EQ(test_support::Run("cd " + QuoteForShell(work.Path()) + " && ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments), 0)
        << arguments;
}

void workspace::Shell(const std::string& command) const
{
    ASSERT_EQ(test_support::Run("cd " + QuoteForShell(work.Path()) + " && " + command), 0) << command;
}

std::map<std::string, std::string> Tree(const std::string& root)
{
    std::map<std::string, std::string> files;
    // The iterator below would throw on a missing folder; an empty map lets the caller report it.
    if (!fs::is_directory(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = test_support::ReadFile(entry.path().string());
    return files;
}

void ExpectSameTree(const std::string& source, const std::string& restored)
{
    std::map<std::string, std::string> a = Tree(source), b = Tree(restored);
    // Two missing folders would otherwise compare as equal.
    ASSERT_FALSE(a.empty()) << source;
    for (const auto& [name, content] : a)
    {
        auto found = b.find(name);
        ASSERT_NE(found, b.end()) << name << " not restored";
        EXPECT_TRUE(found->second == content) << name << " differs (" << found->second.size() << " bytes, source " << content.size() << ")";
    }
    // Reached only when each source name was found, so equal counts mean that nothing extra was
    // restored.
    EXPECT_EQ(a.size(), b.size()) << restored;
}

void RoundTrip(const workspace& w, const std::string& folder, std::vector<std::string> options)
{
    options.insert(options.begin(), "--check");
    options.push_back(folder);
    program_result pack = w.Inkwashed(options);
    ASSERT_EQ(pack.status, 0) << pack.err << pack.out;
    EXPECT_NE(pack.out.find("Reversibility was checked, no issue detected."), std::string::npos) << pack.out;
    ASSERT_TRUE(fs::exists(w.Path(folder + ".mkv")));

    program_result restore = w.Inkwashed({folder + ".mkv", "-o", "restored_" + folder});
    ASSERT_EQ(restore.status, 0) << restore.err << restore.out;
    // The archive brings back the folder's own name: reel ends up in restored_reel/reel.
    ExpectSameTree(w.Path(folder), w.Path("restored_" + folder + "/" + folder));
}

} // namespace test_cli
