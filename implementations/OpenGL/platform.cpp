/*
 * Presents the OpenGL backend as a single platform with one default GPU, and exports the C entry
 * point through which a host finds it. The created device and shader compiler are detached from
 * their references, so the caller receives the ownership.
 */
#include "platform.hpp"

#include "device.hpp"
#include "offline_shader_compiler.hpp"
#include "platform_query.hpp"

namespace KavoGL {

kavo_device* GLPlatform::openDevice(const kavo_device_open_settings*) { return GLDevice::open().detach(); }
const char* GLPlatform::getPlatformName() { return "OpenGL 4.x Core"; }
uint32_t GLPlatform::getPlatformGpuCount() { return 1; }
const char* GLPlatform::getPlatformGpuName(uint32_t) { return "Default"; }
uint32_t GLPlatform::getPlatformVersion() { return 100; }
uint32_t GLPlatform::getPlatformImplementationVersion() { return 1; }
kavo_bool GLPlatform::platformHasRealMultithreading() { return 0; }
kavo_bool GLPlatform::isNativePlatform() { return 0; }
kavo_bool GLPlatform::isCrossPlatform() { return 1; }
kavo_offline_shader_compiler* GLPlatform::createOfflineShaderCompiler()
{
    return KavoCommon::GLSLangOfflineShaderCompiler::create().detach();
}

} // namespace KavoGL

extern "C" KAVO_EXPORT kavo_error_code kavoGetPlatforms(uint32_t numEntries, kavo_platform** platforms,
                                                        uint32_t* retNumPlatforms)
{
    const kavo::ref<kavo::platform>& platform = KavoCommon::processPlatform<KavoGL::GLPlatform>();
    if (!platform)
        return KAVO_ALLOCATION_FAILED;
    // No array and no room is a pure count query, so it needs somewhere to put the count.
    if (!platforms && numEntries == 0) {
        if (!retNumPlatforms)
            return KAVO_NULL_ARGUMENT;
        *retNumPlatforms = 1;
        return KAVO_SUCCESS;
    }
    if (retNumPlatforms)
        *retNumPlatforms = 1;
    // Only the first element is written: with room for four, the other three stay untouched. An
    // array with zero entries still succeeds and receives nothing.
    if (platforms && numEntries >= 1)
        platforms[0] = platform.handle();
    return KAVO_SUCCESS;
}
