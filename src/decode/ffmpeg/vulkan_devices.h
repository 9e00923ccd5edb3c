// Vulkan devices as libavutil's hardware device contexts see them: the list
// of physical devices, the automatic choice among them, the device contexts
// (made once per device and pooled for the life of the process) and a few
// properties of a device (name, whether it is a GPU, its streaming
// multiprocessor count). Vulkan itself is reached only through the
// instance-level function loader of libavutil's Vulkan device context;
// nothing here links against a Vulkan library.
//
// Threads: every function may be called from any thread. The list is built
// once, at the first call that needs it. Device contexts are created outside
// the pool's mutex. The context made while listing (device 0) waits in one
// atomic slot for the first Vulkan_DeviceContext_Get (0), or is dropped by
// Vulkan_Devices_Auto when device 0 is not chosen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
}

// One Vulkan physical device.
struct vulkan_device_info
{
    // Vulkan physical device types.
    enum : uint32_t
    {
        other = 0,
        integrated_gpu = 1,
        discrete_gpu = 2,
        virtual_gpu = 3,
        cpu = 4,
    };

    std::string name; // deviceName of its properties, at most 256 bytes
    uint32_t type = other;
};

// The devices, in Vulkan's order (which is the order of the device indexes
// of libavutil); empty when the FFmpeg libraries cannot be loaded or no
// Vulkan device can be opened.
const std::vector<vulkan_device_info>& Vulkan_Devices();

// The device indexes for the decoder choice "auto" (Vulkan_Devices_Choose
// over Vulkan_Devices). Silences libavutil's log the first time. When device
// 0 is not the first one chosen, the context made while listing is dropped.
std::vector<uint64_t> Vulkan_Devices_Auto(bool allow_cpu_implementations);
// The automatic choice itself: every discrete GPU, in order; else the first
// device that is not a CPU implementation; else device 0 when CPU
// implementations are allowed; else none.
std::vector<uint64_t> Vulkan_Devices_Choose(const std::vector<vulkan_device_info>& devices, bool allow_cpu_implementations);

// The name of device 0, empty when there is none; `not_cpu`, when given,
// receives whether device 0 is not a CPU implementation (false when there is
// no device).
std::string Vulkan_Device_FirstName(bool* not_cpu = nullptr);

// A reference on the context of device `index`: from the pool, or for device
// 0 the one made while listing, else a new one. Null when the libraries are
// not loaded or the device cannot be opened. Give it back with
// Vulkan_DeviceContext_Release.
AVBufferRef* Vulkan_DeviceContext_Get(uint64_t index);
// Gives a reference back: the pool keeps it when it holds no context of that
// device yet, else the reference is dropped. Nothing for null.
void Vulkan_DeviceContext_Release(uint64_t index, AVBufferRef* context);
// Opens the context of device `index` (or finds it in the pool) and leaves it
// in the pool, where the decoders of that device take it: whether the device
// can be used. Lets a run refuse a device before any work is done.
bool Vulkan_Device_Open(uint64_t index);

// Whether the context's device is a GPU (not a CPU implementation; false when
// its properties cannot be read); `sm_count`, when given, receives its
// streaming multiprocessor count (GPUs that report it, else 0); `name`, when
// given, its name (unchanged when the properties cannot be read).
bool Vulkan_Device_Info(AVBufferRef* context, uint64_t* sm_count = nullptr, std::string* name = nullptr);
