/*
 * Opens Vulkan devices through libavutil, lists them, chooses among them and shares their contexts
 * between decoders. Listing opens device 0, parks that context in an atomic slot and reads the
 * physical devices through its Vulkan instance. A request for a context looks in the pool first,
 * then for device 0 in the parked slot, and creates a new one last; handing a context back is what
 * fills the pool. The helpers in the unnamed namespace call FFmpeg's function table directly, so
 * the public functions that lead to device creation load the libraries first.
 */
#include "decode/ffmpeg/vulkan_devices.h"

#include "core/trace.h"
#include "decode/ffmpeg/ffmpeg_functions.h"
#include "decode/ffmpeg/ffmpeg_holders.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

extern "C" {
#include <libavutil/hwcontext_vulkan.h>
}

namespace
{

// The context of device 0 made while listing, until somebody takes it.
constinit std::atomic<AVBufferRef*> DefaultDeviceContext{nullptr};

// The pooled contexts, one per device. The pool is made once and never
// destroyed, so the contexts stay open until the process ends, also for
// decoder threads still running while static objects are destroyed.
struct context_pool
{
    std::mutex Mutex;
    // Each entry owns one reference, and entries are not removed. Mutex must be held to read or
    // extend the list.
    std::vector<std::pair<uint64_t, AVBufferRef*>> Contexts;
};
context_pool& Pool()
{
    static context_pool& pool = *new context_pool;
    return pool;
}

// Valid only for a non-null context of the Vulkan type: hwctx is an untyped pointer whose meaning
// depends on the device type.
const AVVulkanDeviceContext* VulkanPart(AVBufferRef* context)
{
    return static_cast<const AVVulkanDeviceContext*>(reinterpret_cast<const AVHWDeviceContext*>(context->data)->hwctx);
}

// F must be the function pointer type that belongs to the name, since the cast checks nothing.
// Null when there is no loader or it does not know the name, so callers test the result before
// use.
template <typename F>
F InstanceFunction(const AVVulkanDeviceContext* vk, const char* name)
{
    if (!vk->get_proc_addr)
        return nullptr;
    return reinterpret_cast<F>(vk->get_proc_addr(vk->inst, name));
}

vulkan_device_info DeviceInfo(PFN_vkGetPhysicalDeviceProperties get_properties, VkPhysicalDevice device)
{
    VkPhysicalDeviceProperties properties;
    std::memset(&properties, 0, sizeof(properties));
    get_properties(device, &properties);
    vulkan_device_info info;
    // The length is bounded by the array, so a name that fills it without a terminator is still
    // read within its limits.
    info.name.assign(properties.deviceName, strnlen(properties.deviceName, sizeof(properties.deviceName)));
    info.type = uint32_t(properties.deviceType);
    return info;
}

// Opens a new context without looking at the pool or the parked slot. The caller owns the
// reference; null on failure.
AVBufferRef* Vulkan_DeviceContext_Create(uint64_t index)
{
    trace::scope span("Vulkan device creation");
    const ffmpeg_functions& f = FFmpeg_Functions();
    AVDictionary* options = nullptr;
    f.av_dict_set(&options, "avoid_host_import", "0", 0);
    // Device 0 is libavutil's default device: no device string.
    std::string device = std::to_string(index);
    AVBufferRef* context = nullptr;
    // The device string is the index in decimal: 2 gives "2", while 0 gives a null pointer.
    if (f.av_hwdevice_ctx_create(&context, AV_HWDEVICE_TYPE_VULKAN, index ? device.c_str() : nullptr, options, 0) < 0)
        context = nullptr;
    // The dictionary remains the caller's after the call, so it is freed on success and on failure
    // alike.
    f.av_dict_free(&options);
    return context;
}

std::vector<vulkan_device_info> Vulkan_Devices_Enumerate()
{
    std::vector<vulkan_device_info> devices;
    AVBufferRef* context = Vulkan_DeviceContext_Create(0);
    if (!context)
        return devices;
    // The slot owns the reference from here on. Storing it before the returns below means that a
    // listing which stops early still leaves the context for a later taker.
    DefaultDeviceContext.store(context);

    const AVVulkanDeviceContext* vk = VulkanPart(context);
    auto get_properties = InstanceFunction<PFN_vkGetPhysicalDeviceProperties>(vk, "vkGetPhysicalDeviceProperties");
    if (!get_properties)
        return devices;
    if (auto enumerate = InstanceFunction<PFN_vkEnumeratePhysicalDevices>(vk, "vkEnumeratePhysicalDevices"))
    {
        uint32_t count = 0;
        // The first call asks only for the count, the second fills the array. Vulkan's errors are
        // negative, so >= 0 also accepts VK_INCOMPLETE, a list cut short.
        if (enumerate(vk->inst, &count, nullptr) >= 0 && count)
        {
            std::vector<VkPhysicalDevice> handles(count);
            if (enumerate(vk->inst, &count, handles.data()) >= 0)
            {
                // The second call sets count to the number of handles really written, which may be
                // smaller than the first answer.
                handles.resize(count);
                for (VkPhysicalDevice handle : handles)
                    devices.push_back(DeviceInfo(get_properties, handle));
            }
        }
    }
    // Without an enumeration the one device known is the one libavutil opened, and it becomes
    // index 0.
    if (devices.empty())
        devices.push_back(DeviceInfo(get_properties, vk->phys_dev));
    return devices;
}

void FFmpeg_Log_Quiet()
{
    // The log level is global to the process. Setting it once leaves a level chosen later by other
    // code alone.
    static std::once_flag once;
    std::call_once(once, [] { FFmpeg_Functions().av_log_set_level(AV_LOG_QUIET); });
}

bool Vulkan_Device_Properties(AVBufferRef* context, std::string* name)
{
    const AVVulkanDeviceContext* vk = VulkanPart(context);
    auto get_properties = InstanceFunction<PFN_vkGetPhysicalDeviceProperties>(vk, "vkGetPhysicalDeviceProperties");
    if (!get_properties)
        return false;
    vulkan_device_info info = DeviceInfo(get_properties, vk->phys_dev);
    if (name)
        *name = info.name;
    // Every type but cpu counts as a GPU here, also "other". The name has been written by now even
    // when the answer is false.
    return info.type != vulkan_device_info::cpu;
}

uint64_t Vulkan_Device_SmCount(AVBufferRef* context)
{
    const AVVulkanDeviceContext* vk = VulkanPart(context);
    auto enumerate_extensions = InstanceFunction<PFN_vkEnumerateDeviceExtensionProperties>(vk, "vkEnumerateDeviceExtensionProperties");
    auto get_properties2 = InstanceFunction<PFN_vkGetPhysicalDeviceProperties2>(vk, "vkGetPhysicalDeviceProperties2");
    if (!enumerate_extensions || !get_properties2)
        return 0;
    uint32_t count = 0;
    if (enumerate_extensions(vk->phys_dev, nullptr, &count, nullptr) < 0)
        return 0;
    std::vector<VkExtensionProperties> extensions(count);
    // With a count of 0 the second call is skipped; a null array would turn it into another count
    // query.
    if (count && enumerate_extensions(vk->phys_dev, nullptr, &count, extensions.data()) < 0)
        return 0;
    extensions.resize(count);
    bool has_sm_builtins = false;
    for (const VkExtensionProperties& extension : extensions)
        if (!strncmp(extension.extensionName, VK_NV_SHADER_SM_BUILTINS_EXTENSION_NAME, sizeof(extension.extensionName)))
            has_sm_builtins = true;
    // The structure below belongs to this extension, so it may only be chained into the query when
    // the device reports the extension.
    if (!has_sm_builtins)
        return 0;
    VkPhysicalDeviceShaderSMBuiltinsPropertiesNV sm;
    std::memset(&sm, 0, sizeof(sm));
    sm.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_SM_BUILTINS_PROPERTIES_NV;
    VkPhysicalDeviceProperties2 properties;
    std::memset(&properties, 0, sizeof(properties));
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    // The driver walks the pNext chain and recognises each structure by its sType, so both types
    // must be set before the call.
    properties.pNext = &sm;
    get_properties2(vk->phys_dev, &properties);
    return sm.shaderSMCount;
}

} // namespace

const std::vector<vulkan_device_info>& Vulkan_Devices()
{
    static const std::vector<vulkan_device_info> none;
    // Tested before the second static is reached: a failed load is not remembered as an empty
    // device list, and a later call can still build it.
    if (!FFmpeg_Load())
        return none;
    // Built by the first thread to get here, while others wait. An empty result is kept as well.
    static const std::vector<vulkan_device_info> devices = Vulkan_Devices_Enumerate();
    return devices;
}

// Types integrated, discrete, cpu, discrete give 1 and 3; cpu, integrated, virtual give only 1; a
// lone cpu gives 0 if allowed, else nothing.
std::vector<uint64_t> Vulkan_Devices_Choose(const std::vector<vulkan_device_info>& devices, bool allow_cpu_implementations)
{
    std::vector<uint64_t> chosen;
    for (size_t i = 0; i < devices.size(); i++)
        if (devices[i].type == vulkan_device_info::discrete_gpu)
            chosen.push_back(i);
    if (chosen.empty())
    {
        for (size_t i = 0; i < devices.size(); i++)
        {
            if (devices[i].type != vulkan_device_info::cpu)
            {
                chosen.push_back(i);
                break;
            }
        }
    }
    if (chosen.empty() && !devices.empty() && allow_cpu_implementations)
        chosen.push_back(0);
    return chosen;
}

std::vector<uint64_t> Vulkan_Devices_Auto(bool allow_cpu_implementations)
{
    if (!FFmpeg_Load())
        return {};
    // Comes before the listing, which opens a device and could otherwise write to the log.
    FFmpeg_Log_Quiet();
    std::vector<uint64_t> chosen = Vulkan_Devices_Choose(Vulkan_Devices(), allow_cpu_implementations);
    // A choice of 1 and 3 drops the parked context, a choice of 0 and 2 keeps it.
    if (chosen.empty() || chosen.front() != 0)
    {
        // The decoders will not open device 0 first: its context would only
        // hold the device.
        av_buffer_ptr dropped(DefaultDeviceContext.exchange(nullptr));
    }
    return chosen;
}

std::string Vulkan_Device_FirstName(bool* not_cpu)
{
    const std::vector<vulkan_device_info>& devices = Vulkan_Devices();
    if (not_cpu)
        *not_cpu = !devices.empty() && devices[0].type != vulkan_device_info::cpu;
    return devices.empty() ? std::string() : devices[0].name;
}

AVBufferRef* Vulkan_DeviceContext_Get(uint64_t index)
{
    if (!FFmpeg_Load())
        return nullptr;
    {
        // The block ends the lock before a device is opened, so a slow creation does not hold up
        // other threads. Two threads asking at once for an unpooled device may therefore each
        // create a context.
        context_pool& pool = Pool();
        std::lock_guard<std::mutex> lock(pool.Mutex);
        for (const auto& [pooled_index, context] : pool.Contexts)
            if (pooled_index == index)
                return FFmpeg_Functions().av_buffer_ref(context);
    }
    if (index == 0)
    {
        // The exchange empties the slot in one step, so only one caller can receive this
        // reference.
        if (AVBufferRef* context = DefaultDeviceContext.exchange(nullptr))
            return context;
    }
    return Vulkan_DeviceContext_Create(index);
}

void Vulkan_DeviceContext_Release(uint64_t index, AVBufferRef* context)
{
    // Takes ownership at once, so each early return drops the reference. Being declared before the
    // lock, it is dropped after the mutex is free.
    av_buffer_ptr reference(context);
    if (!reference)
        return;
    context_pool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.Mutex);
    for (const auto& pooled : pool.Contexts)
        if (pooled.second->data == reference->data)
            return; // the pool holds that context already
    pool.Contexts.emplace_back(index, reference.release());
}

bool Vulkan_Device_Open(uint64_t index)
{
    AVBufferRef* context = Vulkan_DeviceContext_Get(index);
    if (!context)
        return false;
    // Ownership passes to the pool here, so context must not be used afterwards.
    Vulkan_DeviceContext_Release(index, context);
    return true;
}

bool Vulkan_Device_Info(AVBufferRef* context, uint64_t* sm_count, std::string* name)
{
    bool is_gpu = Vulkan_Device_Properties(context, name);
    // A CPU implementation reports 0 without being queried.
    if (sm_count)
        *sm_count = is_gpu ? Vulkan_Device_SmCount(context) : 0;
    return is_gpu;
}
