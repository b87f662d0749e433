// Win32-shaped surfaces over VK_KHR_xlib_surface, and the instance extensions as this machine offers them.
#define VK_USE_PLATFORM_XLIB_KHR
#include <X11/Xlib.h>
#include <vulkan/vulkan.h>

#include "vulkan_surface/win32_surface.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace KavoPlatform {

namespace {

// Used only while instances and surfaces are made, never from static destructors, so it goes with the
// library.
struct SurfaceState {
    // Declaring the deleted copy constructor suppresses the implicit default constructor, so it is
    // requested here.
    SurfaceState() = default;
    ~SurfaceState()
    {
        // Null when no surface was ever requested or when the X server could not be opened;
        // XCloseDisplay needs a real connection.
        if (connection)
            XCloseDisplay(connection);
    }
    SurfaceState(const SurfaceState&) = delete;
    SurfaceState& operator=(const SurfaceState&) = delete;

    // Guards the switches and the two connection fields. It is not recursive, so code holding it
    // must not call the switch accessors.
    std::mutex mutex;
    VulkanSurfaceTestSwitches switches;
    std::atomic<std::uint32_t> extensionQueries{0};
    // The connection surfaces are made on; opened at the first surface and kept while the library is
    // loaded, since a surface may outlive every object of the backend that knows it.
    bool connectionTried = false;
    ::Display* connection = nullptr;
};

SurfaceState& state()
{
    // Built on first use; C++ makes that initialization run once even when several threads arrive
    // together.
    static SurfaceState instance;
    return instance;
}

::Display* surfaceConnection()
{
    SurfaceState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.connectionTried) {
        // Set before the attempt, so a failed open is remembered: later calls return null without
        // trying again. The lock stays held while opening, which makes other threads wait for the
        // one connection.
        s.connectionTried = true;
        s.connection = XOpenDisplay(nullptr);
    }
    return s.connection;
}

} // namespace

VkResult vkCreateWin32SurfaceKHR(VkInstance instance, const VkWin32SurfaceCreateInfoKHR* createInfo,
                                 const VkAllocationCallbacks* allocator, VkSurfaceKHR* surface)
{
    if (!instance || !createInfo || !surface || createInfo->hwnd == 0)
        return VK_ERROR_INITIALIZATION_FAILED;
    // Extension entry points are looked up through the instance; the result is null when the
    // instance does not offer this one, and that is checked below before use.
    const auto createXlibSurface =
        reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(::vkGetInstanceProcAddr(instance, "vkCreateXlibSurfaceKHR"));
    ::Display* connection = surfaceConnection();
    if (!createXlibSurface || !connection)
        return VK_ERROR_INITIALIZATION_FAILED;
    VkXlibSurfaceCreateInfoKHR xlibInfo{};
    xlibInfo.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
    xlibInfo.flags = createInfo->flags;
    xlibInfo.dpy = connection;
    // The window handle already is the X11 window id, so a cast is enough. The window is used
    // through this layer's connection, not the one that created it.
    xlibInfo.window = static_cast<::Window>(createInfo->hwnd);
    return createXlibSurface(instance, &xlibInfo, allocator, surface);
}

// Has the loader function's name inside this namespace, so the leading :: on the inner calls is
// what reaches the loader; without it the function would call itself.
VkResult vkEnumerateInstanceExtensionProperties(const char* layerName, std::uint32_t* propertyCount,
                                                VkExtensionProperties* properties)
{
    // Counted before anything can fail. The usual pair of calls, one for the count and one for the
    // data, adds 2.
    state().extensionQueries.fetch_add(1, std::memory_order_relaxed);
    // One copy serves the whole call, so the filter stays the same even if another thread changes
    // the switches meanwhile.
    const std::set<std::string> hidden = vulkanSurfaceTestSwitches().hiddenInstanceExtensions;
    if (hidden.empty())
        return ::vkEnumerateInstanceExtensionProperties(layerName, propertyCount, properties);
    if (!propertyCount)
        return VK_ERROR_INITIALIZATION_FAILED;

    std::uint32_t count = 0;
    VkResult result = ::vkEnumerateInstanceExtensionProperties(layerName, &count, nullptr);
    if (result != VK_SUCCESS)
        return result;
    std::vector<VkExtensionProperties> all(count);
    result = ::vkEnumerateInstanceExtensionProperties(layerName, &count, all.data());
    // VK_INCOMPLETE is accepted because the list may have grown between the two queries; the
    // entries that were written are still usable.
    if (result != VK_SUCCESS && result != VK_INCOMPLETE)
        return result;
    // The second query may report fewer entries than the first, so the unwritten tail is dropped.
    all.resize(count);
    std::vector<VkExtensionProperties> offered;
    for (const VkExtensionProperties& extension : all)
        if (hidden.count(extension.extensionName) == 0)
            offered.push_back(extension);

    if (!properties) {
        *propertyCount = static_cast<std::uint32_t>(offered.size());
        return VK_SUCCESS;
    }
    // With 5 extensions, 1 of them hidden, and room for 3, it writes 3 and returns VK_INCOMPLETE.
    // With room for 10 it writes 4, sets the count to 4 and succeeds.
    const std::uint32_t written = std::min<std::uint32_t>(*propertyCount, static_cast<std::uint32_t>(offered.size()));
    std::copy(offered.begin(), offered.begin() + written, properties);
    *propertyCount = written;
    return written < offered.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VulkanSurfaceTestSwitches vulkanSurfaceTestSwitches()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().switches;
}

void setVulkanSurfaceTestSwitches(VulkanSurfaceTestSwitches switches)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().switches = std::move(switches);
}

// The old switches are saved by the initializer before the body overwrites them.
ScopedVulkanSurfaceTestSwitches::ScopedVulkanSurfaceTestSwitches(VulkanSurfaceTestSwitches switches)
    : previous_(vulkanSurfaceTestSwitches())
{
    setVulkanSurfaceTestSwitches(std::move(switches));
}

ScopedVulkanSurfaceTestSwitches::~ScopedVulkanSurfaceTestSwitches()
{
    setVulkanSurfaceTestSwitches(std::move(previous_));
}

namespace {

// The member pointer selects which counter to use. Test and decrement share one lock, so a count
// of 2 gives exactly two true answers, even across threads, and then false.
bool useUpOne(int VulkanSurfaceTestSwitches::*count)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    int& left = state().switches.*count;
    if (left <= 0)
        return false;
    --left;
    return true;
}

} // namespace

bool nextAcquisitionOutOfDate() { return useUpOne(&VulkanSurfaceTestSwitches::outOfDateAcquisitions); }
bool nextPresentationOutOfDate() { return useUpOne(&VulkanSurfaceTestSwitches::outOfDatePresentations); }

// A running total that changing the switches does not reset.
std::uint32_t instanceExtensionQueries() { return state().extensionQueries.load(std::memory_order_relaxed); }

} // namespace KavoPlatform
