// The native window surface of the Vulkan backend, in the shape of the Win32 surface extension.
//
// On this system the native window is an X11 window (the same ids the Win32-shaped layer hands out as
// window handles), so the native surface extension is VK_KHR_xlib_surface: vkCreateWin32SurfaceKHR
// makes an Xlib surface for the window on a connection of this layer's own. The instance must have been
// created with VK_KHR_WIN32_SURFACE_EXTENSION_NAME enabled.
//
// The loader's list of instance extensions is read through this layer too, so tests can hide extensions
// the way a machine without them would. Nothing here needs an X11 header.
#pragma once

#include "wgl/win32.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <set>
#include <string>

namespace KavoPlatform {

// The instance extension that provides this system's native window surfaces.
constexpr const char* VK_KHR_WIN32_SURFACE_EXTENSION_NAME = "VK_KHR_xlib_surface";

struct VkWin32SurfaceCreateInfoKHR {
    VkStructureType sType = VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR;
    const void* pNext = nullptr;
    VkFlags flags = 0;
    ModuleHandle hinstance = nullptr; // not read
    WindowHandle hwnd = 0;            // the X11 window
};

// VK_ERROR_INITIALIZATION_FAILED without an X server, a window or the instance's surface entry point.
VkResult vkCreateWin32SurfaceKHR(VkInstance instance, const VkWin32SurfaceCreateInfoKHR* createInfo,
                                 const VkAllocationCallbacks* allocator, VkSurfaceKHR* surface);

// The loader's vkEnumerateInstanceExtensionProperties, less the extensions the test switches hide.
VkResult vkEnumerateInstanceExtensionProperties(const char* layerName, std::uint32_t* propertyCount,
                                                VkExtensionProperties* properties);

// ---------------------------------------------------------------------------------------------------------
// Test switches: machines the backend's probe and opening must cope with
// ---------------------------------------------------------------------------------------------------------

struct VulkanSurfaceTestSwitches {
    // Instance extensions that the enumeration leaves out.
    std::set<std::string> hiddenInstanceExtensions;
    // The next this many image acquisitions, and presentations, answer VK_ERROR_OUT_OF_DATE_KHR without
    // reaching Vulkan, as a window system does whose window changed in a way the swap chain cannot
    // follow (lavapipe on Xvfb never answers so by itself). See the two functions below.
    int outOfDateAcquisitions = 0;
    int outOfDatePresentations = 0;
};

VulkanSurfaceTestSwitches vulkanSurfaceTestSwitches();
void setVulkanSurfaceTestSwitches(VulkanSurfaceTestSwitches switches);

// Sets switches for its lifetime and restores the previous ones after.
class ScopedVulkanSurfaceTestSwitches {
public:
    explicit ScopedVulkanSurfaceTestSwitches(VulkanSurfaceTestSwitches switches);
    ~ScopedVulkanSurfaceTestSwitches();
    ScopedVulkanSurfaceTestSwitches(const ScopedVulkanSurfaceTestSwitches&) = delete;
    ScopedVulkanSurfaceTestSwitches& operator=(const ScopedVulkanSurfaceTestSwitches&) = delete;

private:
    VulkanSurfaceTestSwitches previous_;
};

// Asked by the swap chain before each vkAcquireNextImageKHR, and each vkQueuePresentKHR: true when the
// switches make this one answer out of date (one of the count is used up), false when it goes to Vulkan.
bool nextAcquisitionOutOfDate();
bool nextPresentationOutOfDate();

// How many times the instance extensions have been enumerated through this layer.
std::uint32_t instanceExtensionQueries();

} // namespace KavoPlatform
