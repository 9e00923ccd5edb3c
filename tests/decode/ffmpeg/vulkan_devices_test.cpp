#include "decode/ffmpeg/vulkan_devices.h"

#include "decode/ffmpeg/ffmpeg_build.h"
#include "decode/ffmpeg/ffmpeg_functions.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>
#include <vector>

#include "support/software_vulkan.h"

namespace
{

using indexes = std::vector<uint64_t>;
using devices = std::vector<vulkan_device_info>;

// Every test of this program sees Mesa's software device only, whichever
// test makes the first Vulkan instance.
class software_vulkan_environment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(test_support::PinSoftwareVulkanDevice())
            << test_support::SoftwareVulkanIcd() << " is missing: mesa-vulkan-drivers of tools/deps.txt is not installed";
    }
};
[[maybe_unused]] ::testing::Environment* const software_vulkan = ::testing::AddGlobalTestEnvironment(new software_vulkan_environment);

TEST(VulkanDevices, AutomaticChoice)
{
    const vulkan_device_info other{"other", vulkan_device_info::other}, integrated{"integrated", vulkan_device_info::integrated_gpu},
        discrete{"discrete", vulkan_device_info::discrete_gpu}, virtual_gpu{"virtual", vulkan_device_info::virtual_gpu}, cpu{"cpu", vulkan_device_info::cpu};
    struct
    {
        const char* Case;
        devices Devices;
        indexes WithoutCpu, WithCpu;
    } cases[] = {
        {"discrete over integrated", {integrated, discrete}, {1}, {1}},
        {"every discrete GPU in order", {discrete, cpu, integrated, discrete}, {0, 3}, {0, 3}},
        {"integrated after a CPU implementation", {cpu, integrated}, {1}, {1}},
        {"only the first device that is not a CPU", {cpu, virtual_gpu, integrated}, {1}, {1}},
        {"a device of type other counts as not a CPU", {other, cpu}, {0}, {0}},
        {"only CPU implementations", {cpu, cpu}, {}, {0}},
        {"no device", {}, {}, {}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Vulkan_Devices_Choose(c.Devices, false), c.WithoutCpu) << c.Case;
        EXPECT_EQ(Vulkan_Devices_Choose(c.Devices, true), c.WithCpu) << c.Case;
    }
}

// The reference count of a buffer, through libavutil as the process loaded it.
int RefCount(const AVBufferRef* buffer)
{
    void* avutil = dlopen(ffmpeg_build::AvutilName, RTLD_NOW | RTLD_NOLOAD);
    if (!avutil)
        return -1;
    auto ref_count = reinterpret_cast<int (*)(const AVBufferRef*)>(dlsym(avutil, "av_buffer_get_ref_count"));
    int count = ref_count ? ref_count(buffer) : -1;
    dlclose(avutil);
    return count;
}

// Mesa's software device through libavutil, from the list to the pool. One
// test, because the list and the context made while listing belong to the
// process.
TEST(VulkanDevices, SoftwareDevice)
{
    std::string error;
    ASSERT_TRUE(FFmpeg_Load(&error)) << error;

    const devices& list = Vulkan_Devices();
    ASSERT_EQ(list.size(), 1u) << "the software device alone";
    EXPECT_EQ(list[0].type, vulkan_device_info::cpu);
    EXPECT_EQ(list[0].name.substr(0, 8), "llvmpipe") << list[0].name;
    EXPECT_EQ(&Vulkan_Devices(), &list) << "listed once";
    bool not_cpu = true;
    EXPECT_EQ(Vulkan_Device_FirstName(&not_cpu), list[0].name);
    EXPECT_FALSE(not_cpu);

    // A CPU implementation is never chosen unless allowed.
    EXPECT_EQ(Vulkan_Devices_Auto(false), indexes());
    EXPECT_EQ(Vulkan_Devices_Auto(true), indexes{0});

    // The context made while listing was dropped by the choice without
    // device 0: a new one is made.
    AVBufferRef* context = Vulkan_DeviceContext_Get(0);
    ASSERT_NE(context, nullptr);
    uint64_t sm_count = 99;
    std::string name;
    EXPECT_FALSE(Vulkan_Device_Info(context, &sm_count, &name));
    EXPECT_EQ(sm_count, 0u);
    EXPECT_EQ(name, list[0].name);
    EXPECT_FALSE(Vulkan_Device_Info(context));

    // The pool keeps the context; the next Get shares it, and giving that
    // reference back drops it instead of pooling the device twice.
    // (The reference given back may be freed: only its data is compared.)
    const uint8_t* device = context->data;
    Vulkan_DeviceContext_Release(0, context);
    AVBufferRef* again = Vulkan_DeviceContext_Get(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->data, device);
    EXPECT_EQ(RefCount(again), 2);
    Vulkan_DeviceContext_Release(0, again);
    AVBufferRef* third = Vulkan_DeviceContext_Get(0);
    EXPECT_EQ(RefCount(third), 2);
    Vulkan_DeviceContext_Release(0, third);

    // A device that does not exist has no context.
    EXPECT_EQ(Vulkan_DeviceContext_Get(list.size()), nullptr);
    Vulkan_DeviceContext_Release(1, nullptr);
}

} // namespace
