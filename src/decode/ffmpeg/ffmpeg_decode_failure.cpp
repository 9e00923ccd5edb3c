/*
 * Keeps one failure record for the process: a failed device index, an optional Vulkan issue, an
 * optional first failure and a list. Writers share one mutex, so testing for an earlier failure
 * and storing a new one form a single step. Adding to the list leaves the index alone, so a
 * failure that another decoder made good does not count as the recorded one.
 */
#include "decode/ffmpeg/ffmpeg_decode_failure.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace
{

struct vulkan_issue
{
    bool present = false;
    std::string device_name;
    bool is_gpu = true;
    bool unsupported = false;
};

// Written together with the record it belongs to, under the mutex; read
// without it.
constinit std::atomic<int64_t> FailedDeviceIndex{-1};

struct failure_state
{
    std::mutex Mutex;
    vulkan_issue Issue;
    bool FirstPresent = false;
    ffmpeg_decode_failure First;
    std::vector<ffmpeg_decode_failure> List;
};

failure_state& State()
{
    // Built at the first call; the language makes that initialisation safe when several threads
    // arrive together.
    static failure_state state;
    return state;
}

} // namespace

void DecodeFailure_DeviceIndex_Set(int64_t index)
{
    failure_state& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    // Only the flag is dropped; the old name stays behind it, unreadable until the next issue
    // overwrites it.
    if (index == -1)
        s.Issue.present = false;
    FailedDeviceIndex.store(index);
}

int64_t DecodeFailure_DeviceIndex_Get()
{
    return FailedDeviceIndex.load();
}

void DecodeFailure_VulkanIssue_Set(int64_t index, const std::string& device_name, bool is_gpu, bool unsupported)
{
    failure_state& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    // Tested under the lock: of two decoders failing at once, the second finds an index and leaves
    // the first record whole.
    if (FailedDeviceIndex.load() != -1)
        return;
    s.Issue = vulkan_issue{true, device_name, is_gpu, unsupported};
    FailedDeviceIndex.store(index);
}

bool DecodeFailure_VulkanIssue_Get(std::string& device_name, bool& is_gpu, bool& unsupported)
{
    failure_state& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    if (!s.Issue.present)
        return false;
    device_name = s.Issue.device_name;
    is_gpu = s.Issue.is_gpu;
    unsupported = s.Issue.unsupported;
    return true;
}

void DecodeFailure_First_Set(const ffmpeg_decode_failure& failure)
{
    failure_state& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    if (FailedDeviceIndex.load() != -1)
        return;
    s.FirstPresent = true;
    s.First = failure;
    // A processor failure with the default device_index stores 0, which still counts as a failure
    // because only -1 means none.
    FailedDeviceIndex.store(int64_t(failure.device_index));
}

bool DecodeFailure_First_Get(ffmpeg_decode_failure& failure)
{
    failure_state& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    if (!s.FirstPresent)
        return false;
    failure = s.First;
    return true;
}

void DecodeFailure_List_Add(const ffmpeg_decode_failure& failure)
{
    failure_state& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    s.List.push_back(failure);
}

std::vector<ffmpeg_decode_failure> DecodeFailure_List_Get()
{
    failure_state& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    // Taken and emptied under one lock, so an entry added meanwhile lands in this result or the
    // next, never in both.
    return std::exchange(s.List, {});
}

void DecodeFailure_Reset()
{
    failure_state& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    FailedDeviceIndex.store(-1);
    s.Issue = vulkan_issue();
    s.FirstPresent = false;
    s.First = ffmpeg_decode_failure();
    s.List.clear();
}

std::string DecodeFailure_Describe(const ffmpeg_decode_failure& failure)
{
    if (!failure.is_vulkan)
        return "the FFmpeg ffv1 decoder";
    std::string text = "the FFmpeg ffv1_vulkan decoder on ";
    if (failure.device_name.empty())
        text += "the Vulkan device with index " + std::to_string(failure.device_index);
    else
        text += failure.device_name;
    return text;
}
