// TEMPORARY stand-in; not to be landed.
#include "decode/ffmpeg/vulkan_devices.h"

#include <atomic>
#include <mutex>

#include "decode/ffmpeg/hybrid_decoder.h"

namespace
{
// Guards the plain variables below. Index is atomic as well, so it can be read without the lock.
std::mutex Mutex;
// -1 means that nothing is recorded. Any other value is a device index and also closes the gate
// for the two recording functions below.
std::atomic<int64_t> Index{-1};
bool IssuePresent = false;
std::string IssueName;
bool IssueGpu = true, IssueUnsupported = false;
bool FirstPresent = false;
ffmpeg_decode_failure First;
std::vector<ffmpeg_decode_failure> List;
} // namespace

// Sets the index whatever it was before. -1 also forgets the Vulkan issue and lets a new record
// in, but leaves the first failure and the list as they are.
void DecodeFailure_DeviceIndex_Set(int64_t index)
{
    if (index == -1)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        IssuePresent = false;
    }
    Index = index;
}
int64_t DecodeFailure_DeviceIndex_Get() { return Index.load(); }
void DecodeFailure_VulkanIssue_Set(uint64_t index, const std::string& name, bool is_gpu, bool unsupported)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // The first report wins: after one for device 2, a report for device 0 is ignored and Index
    // stays 2. Test and write share one lock, so two simultaneous reports cannot both be recorded.
    if (Index != -1)
        return;
    IssuePresent = true;
    IssueName = name;
    IssueGpu = is_gpu;
    IssueUnsupported = unsupported;
    Index = int64_t(index);
}
// On false the three outputs are left unchanged.
bool DecodeFailure_VulkanIssue_Get(std::string& name, bool& is_gpu, bool& unsupported)
{
    std::lock_guard<std::mutex> lock(Mutex);
    if (!IssuePresent)
        return false;
    name = IssueName;
    is_gpu = IssueGpu;
    unsupported = IssueUnsupported;
    return true;
}
void DecodeFailure_First_Set(const ffmpeg_decode_failure& failure)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // Shares its gate with the Vulkan issue: whichever is recorded first keeps the other out.
    if (Index != -1)
        return;
    FirstPresent = true;
    First = failure;
    Index = int64_t(failure.device_index);
}
bool DecodeFailure_First_Get(ffmpeg_decode_failure& failure)
{
    std::lock_guard<std::mutex> lock(Mutex);
    if (!FirstPresent)
        return false;
    failure = First;
    return true;
}
// Has no gate: each failure is appended in order of arrival, duplicates included.
void DecodeFailure_List_Add(const ffmpeg_decode_failure& failure)
{
    std::lock_guard<std::mutex> lock(Mutex);
    List.push_back(failure);
}
std::vector<ffmpeg_decode_failure> DecodeFailure_List_Get()
{
    std::lock_guard<std::mutex> lock(Mutex);
    std::vector<ffmpeg_decode_failure> out;
    // The swap empties the list, so each failure is handed out once and a second call returns
    // nothing new.
    out.swap(List);
    return out;
}
// Puts every variable back to its starting value under a single lock.
void DecodeFailure_Reset()
{
    std::lock_guard<std::mutex> lock(Mutex);
    Index = -1;
    IssuePresent = false;
    IssueName.clear();
    IssueGpu = true;
    IssueUnsupported = false;
    FirstPresent = false;
    First = ffmpeg_decode_failure();
    List.clear();
}
void DecoderStats_FrameAdd(uint64_t) {}
void DecoderStats_DeviceReport(uint64_t, const std::string&, bool) {}
// No device is offered: the choice is empty and every context is null. vulkan_devices.cpp defines
// the same functions, so a program can link only one of the two.
std::vector<uint64_t> Vulkan_Devices_Auto(bool) { return {}; }
AVBufferRef* Vulkan_DeviceContext_Get(uint64_t) { return nullptr; }
void Vulkan_DeviceContext_Release(uint64_t, AVBufferRef*) {}
bool Vulkan_Device_Info(AVBufferRef*, uint64_t*, std::string*) { return false; }

// The result is always null, so the caller must test it before use.
static std::unique_ptr<hybrid_decoder> None_Create(uint64_t, ThreadPool*, bool, AVBufferRef*) { return nullptr; }
static bool None_Safe() { return false; }
const hybrid_services& HybridServices_FFmpeg()
{
    static const hybrid_services services = {None_Create, Vulkan_DeviceContext_Get, Vulkan_DeviceContext_Release, Vulkan_Device_Info, None_Safe};
    return services;
}
