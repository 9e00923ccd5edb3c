// Tests that need a Vulkan device use Mesa's software device (llvmpipe, of
// the package mesa-vulkan-drivers): the Vulkan loader is told to load that
// driver only, so the result does not depend on the machine's graphics.
#pragma once

#include <string>

namespace test_support
{

// The driver manifest of Mesa's software Vulkan device.
std::string SoftwareVulkanIcd();
// Points the Vulkan loader at that manifest alone (VK_ICD_FILENAMES, and the
// newer VK_DRIVER_FILES and VK_ADD_DRIVER_FILES unset). Call it before the
// process first creates a Vulkan instance. False when the manifest is missing.
bool PinSoftwareVulkanDevice();

} // namespace test_support
