/*
 * Answers the C interface's request for platforms with one process-wide Vulkan object, whose
 * constructor records whether the machine supports Vulkan. The exported function reads that record
 * before it hands the object out, and devices and the offline shader compiler are then opened
 * through it. The remaining queries return fixed values.
 */
#include "platform.hpp"

#include "device.hpp"
#include "offline_shader_compiler.hpp"
#include "platform_query.hpp"

namespace KavoVulkan {

VulkanPlatform::VulkanPlatform() : isSupported(KVkDevice::checkVulkanSupport()) {}

kavo_device* VulkanPlatform::openDevice(const kavo_device_open_settings* openSettings)
{
    return KVkDevice::open(openSettings).detach();
}
const char* VulkanPlatform::getPlatformName() { return "Vulkan"; }
uint32_t VulkanPlatform::getPlatformGpuCount() { return 1; }
const char* VulkanPlatform::getPlatformGpuName(uint32_t) { return "Default"; }
uint32_t VulkanPlatform::getPlatformVersion() { return 10; }
uint32_t VulkanPlatform::getPlatformImplementationVersion() { return 120; }
kavo_bool VulkanPlatform::platformHasRealMultithreading() { return 1; }
kavo_bool VulkanPlatform::isNativePlatform() { return 1; }
kavo_bool VulkanPlatform::isCrossPlatform() { return 1; }
kavo_offline_shader_compiler* VulkanPlatform::createOfflineShaderCompiler()
{
    return KavoCommon::GLSLangOfflineShaderCompiler::create().detach();
}

int32_t kavoHasBottomLeftTextureCoordinates(kavo_device*) { return 0; }

} // namespace KavoVulkan

extern "C" KAVO_EXPORT kavo_error_code kavoGetPlatforms(uint32_t numEntries, kavo_platform** platforms,
                                                        uint32_t* retNumPlatforms)
{
    const kavo::ref<kavo::platform>& platform = KavoCommon::processPlatform<KavoVulkan::VulkanPlatform>();
    if (!platform)
        return KAVO_ALLOCATION_FAILED;
    // Checked before either pointer is looked at, so an unsupported machine gets this answer even
    // for a pure count request.
    if (!platform.as<KavoVulkan::VulkanPlatform>()->isSupported)
        return KavoCommon::reportNoPlatform(retNumPlatforms);
    // A null array only asks for the count.
    if (!platforms) {
        if (!retNumPlatforms)
            return KAVO_NULL_ARGUMENT;
        *retNumPlatforms = 1;
        return KAVO_SUCCESS;
    }
    if (retNumPlatforms)
        *retNumPlatforms = 1;
    // With an array but numEntries 0, nothing is written to the array, yet the count is still 1
    // and the call succeeds.
    if (numEntries >= 1)
        platforms[0] = platform.handle();
    return KAVO_SUCCESS;
}
