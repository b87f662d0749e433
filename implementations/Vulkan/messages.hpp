// The Vulkan backend's diagnostics and the validation layer's reports.
#pragma once

#include <vulkan/vulkan.h>

namespace KavoVulkan {

class KVkDeviceSharedContext;

// printf-style, into 2,048 bytes (longer text is cut at 2,047 characters). Goes to the standard error
// stream when the process has a console, else to the debugger output. No line break is added.
void printMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The callback registered with the instance's debug report. Its user data is the device's shared context,
// which lives as long as the registration. Prints every report but three kinds of performance warning
// (see the source), and always answers VK_FALSE.
VKAPI_ATTR VkBool32 VKAPI_CALL debugReportCallback(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT objectType,
                                                   uint64_t object, size_t location, int32_t messageCode,
                                                   const char* layerPrefix, const char* message, void* userData);

// Whether debugReportCallback keeps a report to itself.
bool isSilencedDebugReport(VkDebugReportFlagsEXT flags, int32_t messageCode, const char* message, bool vrInUse);

// Sees every report that reaches debugReportCallback, before it is filtered, on whichever thread the layer
// reports from; for tests that count validation errors. Null: none.
using DebugReportObserver = void (*)(VkDebugReportFlagsEXT flags, const char* message);
void setDebugReportObserver(DebugReportObserver observer);

} // namespace KavoVulkan
