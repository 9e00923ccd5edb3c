#include "support/software_vulkan.h"

#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace test_support
{

namespace
{

// The "library_path" value of a driver manifest; empty when absent.
std::string ManifestLibrary(const std::string& manifest)
{
    std::string text = ReadFile(manifest);
    size_t key = text.find("\"library_path\"");
    if (key == std::string::npos)
        return std::string();
    size_t open = text.find('"', text.find(':', key) + 1);
    size_t close = open == std::string::npos ? open : text.find('"', open + 1);
    return close == std::string::npos ? std::string() : text.substr(open + 1, close - open - 1);
}

} // namespace

std::string SoftwareVulkanIcd()
{
    return "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
}

bool PinSoftwareVulkanDevice()
{
    std::string icd = SoftwareVulkanIcd();
    if (access(icd.c_str(), R_OK))
        return false;
    // The driver stays loaded until the process ends. The Vulkan loader
    // unloads it at exit, and the driver's one-time allocations, whose
    // pointers live in the driver's own data, would then read as leaks to
    // LeakSanitizer.
    std::string library = ManifestLibrary(icd);
    if (library.empty() || !dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
        return false;
    unsetenv("VK_DRIVER_FILES");
    unsetenv("VK_ADD_DRIVER_FILES");
    return setenv("VK_ICD_FILENAMES", icd.c_str(), 1) == 0;
}

} // namespace test_support
