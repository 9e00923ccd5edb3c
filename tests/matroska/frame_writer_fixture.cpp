/*
 * Builds raw frames from byte strings, runs them through a frame writer and inspects what then
 * stands on disk. A restore makes a frame of one piece at a time, points it at the writer and
 * processes it, while mode bits give its place in the file. The stubbed question keeps its state
 * in static members, so it carries over between tests until reset.
 */
#include "frame_writer_fixture.h"

#include "core/md5_context.h"
#include "core/temp_file_name.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace writer_fixture
{

int stub_prompt::Answer = Overwrite_Never;
int stub_prompt::Calls = 0;
bool stub_prompt::Remember = false;

std::unique_ptr<raw_frame::plane> MakePlane(const std::string& bytes)
{
    auto p = std::make_unique<raw_frame::plane>(bytes.size(), 1, 8, 1, 0, 0, 0, 0);
    std::copy(bytes.begin(), bytes.end(), p->Buffer().Data());
    return p;
}

std::unique_ptr<raw_frame> MakeFrame(const piece& p)
{
    auto frame = std::make_unique<raw_frame>();
    auto owned = [](const std::string& s) {
        buffer b;
        // An empty string skips Create, so Pre or Post gets a default-constructed buffer.
        if (!s.empty())
            b.Create(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        return buffer_or_view(std::move(b));
    };
    frame->SetPre(owned(p.pre));
    frame->SetPost(owned(p.post));
    if (!p.main.empty())
    {
        frame->Buffer().Create(p.main.size());
        std::copy(p.main.begin(), p.main.end(), frame->Buffer().DataForModification());
    }
    if (!p.plane.empty())
        frame->AddPlane(MakePlane(p.plane));
    return frame;
}

void Restore(frame_writer& writer, const std::string& name, const std::vector<piece>& pieces)
{
    writer.Name = name;
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        // Both bits are set afresh for each piece: with three pieces OutputOpen runs 0, 1, 1 and
        // MorePieces 1, 1, 0, while a lone piece has both clear.
        writer.Mode.set(frame_writer::Mode_OutputOpen, i > 0);
        writer.Mode.set(frame_writer::Mode_MorePieces, i + 1 < pieces.size());
        auto frame = MakeFrame(pieces[i]);
        frame->FrameProcess = &writer;
        frame->Process();
    }
    writer.Mode.reset(frame_writer::Mode_OutputOpen);
    writer.Mode.reset(frame_writer::Mode_MorePieces);
}

stored_md5s::stored_md5s(errors* registry, const std::vector<std::pair<std::string, std::string>>& files) : store(registry)
{
    store.ReportAsErrors = true;
    // Each digest is a temporary, so the pointer to it is valid only during the call.
    for (const auto& [name, content] : files)
        store.FromHashFile(name, reinterpret_cast<const uint8_t*>(MD5Of(content).data()));
    EXPECT_TRUE(store.NoMoreHashFiles());
    // The owner points into this same object, so the owner in a copy would still use the first
    // object's store.
    owner.ReversibilityHashes = &store;
}

std::string Concatenate(const std::vector<piece>& pieces)
{
    std::string all;
    for (const piece& p : pieces)
        all += p.Bytes();
    return all;
}

int stub_prompt::Ask(int* answer, const std::string& name, const std::string& extra, bool ask_for_all, std::atomic<bool>* waiting,
                     std::condition_variable* condition)
{
    ++Calls;
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(extra, " and is not same");
    EXPECT_TRUE(ask_for_all);
    if (waiting)
    {
        // What the real question does: pause the progress line meanwhile.
        waiting->store(true);
        if (condition)
            condition->notify_all();
        waiting->store(false);
    }
    // Writing through the pointer changes the caller's shared answer, so it outlasts this one
    // question.
    if (Remember && answer)
        *answer = Answer;
    return Answer;
}

std::string ReadAll(const std::string& path)
{
    // A file that cannot be opened gives an empty string, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Moving on by one character counts overlapping matches too: "aa" stands twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::vector<std::string> PartialFiles(const std::string& root)
{
    std::vector<std::string> found;
    std::error_code error;
    // With the error code, a root that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error))
        if (entry.path().filename().string().find(PartialSuffix) != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

bool Exists(const std::string& path)
{
    struct stat info;
    // stat follows links, so a dangling link counts as absent.
    return stat(path.c_str(), &info) == 0;
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string MD5Of(const std::string& bytes)
{
    md5_context context;
    MD5_Init(&context);
    MD5_Update(&context, bytes.data(), bytes.size());
    uint8_t digest[16];
    MD5_Final(digest, &context);
    // These are raw digest bytes, not hex text; the explicit length keeps a zero byte from ending
    // the string early.
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

} // namespace writer_fixture
