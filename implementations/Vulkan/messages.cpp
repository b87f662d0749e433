/*
 * Sends the validation layer's reports first to an optional observer, then to the text output. The
 * callback calls the observer before it asks the filter, so a silenced report still reaches the
 * observer. The observer pointer is the one piece of changing state here; it is atomic, so it can
 * be replaced while reports arrive on other threads.
 */
#include "messages.hpp"

#include "device.hpp"
#include "wgl/win32.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace KavoVulkan {

namespace {

std::atomic<DebugReportObserver> debugReportObserver{nullptr};

bool contains(const char* text, const char* part) { return text && std::strstr(text, part) != nullptr; }

} // namespace

void printMessage(const char* format, ...)
{
    char buffer[2048];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    // GetConsoleCP returns 0 when the process has no console.
    if (KavoPlatform::GetConsoleCP() != 0)
        std::fputs(buffer, stderr);
    else
        KavoPlatform::OutputDebugStringA(buffer);
}

bool isSilencedDebugReport(VkDebugReportFlagsEXT flags, int32_t messageCode, const char* message, bool vrInUse)
{
    // Without the performance bit nothing is silenced, so an error with code 2 is still printed.
    if (!(flags & VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT))
        return false;
    if (messageCode == 2 || messageCode == 3)
        return true;
    if (contains(message, "UNASSIGNED-CoreValidation-Shader-OutputNotConsumed"))
        return true;
    // The VR compositor takes eye images in the general layout.
    return vrInUse && contains(message, "UNASSIGNED-CoreValidation-DrawState-InvalidImageLayout") &&
           contains(message, "of GENERAL");
}

VKAPI_ATTR VkBool32 VKAPI_CALL debugReportCallback(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT,
                                                   uint64_t, size_t, int32_t messageCode, const char* layerPrefix,
                                                   const char* message, void* userData)
{
    // Read once into a local, so that a concurrent change to null cannot fall between the test and
    // the call.
    if (DebugReportObserver observer = debugReportObserver.load(std::memory_order_acquire))
        observer(flags, message ? message : "");
    const auto* sharedContext = static_cast<const KVkDeviceSharedContext*>(userData);
    const bool vrInUse = sharedContext && sharedContext->vrSystemInterface != nullptr;
    if (!isSilencedDebugReport(flags, messageCode, message, vrInUse))
        printMessage("%s: %d: %s\n", layerPrefix ? layerPrefix : "", messageCode, message ? message : "");
    // VK_FALSE lets the Vulkan call that caused the report go on; VK_TRUE would ask the layer to
    // abort it.
    return VK_FALSE;
}

void setDebugReportObserver(DebugReportObserver observer)
{
    debugReportObserver.store(observer, std::memory_order_release);
}

} // namespace KavoVulkan
