// The Matroska reader's walk over any bytes: the element tree with its sizes,
// the jump ahead to the reversibility data and back, the stored elements
// recorded into the stores, the attachments and the version check, and the
// blocks handed to the track decoders. The first
// byte chooses what the run asks for (information, a check by MD5 only, the
// conformance check, a quick check); no file is ever written or compared
// (the check is by MD5 only). Nothing may read outside the input, the walk
// must end, and every name the reader keeps or gives out must be a safe
// relative path.
#include "matroska/matroska.h"

#include "core/errors.h"
#include "reversibility/reversibility.h"
#include "fuzz_support.h"

#include <string>

namespace
{

void ExpectSafe(const std::string& name)
{
    fuzz::Expect(name.empty() || name[0] != '/', "a kept name never starts with '/'");
    fuzz::Expect(name.find('\\') == std::string::npos, "a kept name holds no backslash");
    fuzz::Expect(name.find('\0') == std::string::npos, "a kept name holds no NUL");
    fuzz::Expect(name != ".." && name.rfind("../", 0) != 0 && name.find("/../") == std::string::npos
                     && (name.size() < 3 || name.compare(name.size() - 3, 3, "/..") != 0),
                 "a kept name holds no '..' component");
}

void ExpectSafeNames(reversibility* store)
{
    if (!store)
        return;
    uint64_t frames = store->Count() ? store->Count() : 1;
    for (uint64_t frame = 0; frame < frames && frame < 64; frame++)
        ExpectSafe(matroska::CanonicalName(std::string(store->DataAt(reversibility::Kind_FileName, frame))));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::input in(data, size);
    uint8_t control = in.U8();
    errors registry;
    int answer = 1; // never overwrite
    matroska reader("/nonexistent/inkwashed-fuzz/", &answer, nullptr, nullptr, &registry);
    reader.Quiet = true;
    reader.HashOnlyCheck = true;
    switch (control & 3)
    {
    case 0:
        reader.ActionFlags.set(Action_Info);
        break;
    case 1:
        reader.ActionFlags.set(Action_Check);
        break;
    case 2:
        reader.ActionFlags.set(Action_Check).set(Action_Quorl);
        break;
    default:
        reader.ActionFlags.set(Action_QuickCheck);
        break;
    }
    reader.Parse(buffer_view(in.Rest(), in.RestSize()));
    // The track decoders and their stores last until the shutdown.
    for (const auto& track : reader.Tracks())
        ExpectSafeNames(track->store.get());
    reader.Shutdown();

    for (const auto& entry : reader.Attachments())
        ExpectSafe(entry.first);
    for (const std::string& name : reader.UnlistedAttachments())
        ExpectSafe(name);
    for (const std::string& name : reader.HashListNames())
        ExpectSafe(name);
    ExpectSafeNames(reader.SegmentStore());
    (void)registry.ReportText();
    return 0;
}
