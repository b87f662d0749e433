// Tests of the Vulkan memory allocator layer and the native surface layer: the memory-type choice and
// the flush rounding as tables, allocations on the real driver, and surfaces on X11 windows.
#include "validated_vulkan.hpp"
#include "vulkan_memory/vulkan_memory.hpp"
#include "vulkan_surface/win32_surface.hpp"
#include "window/application_window.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace KavoPlatform;

namespace {

// Short names that let a list of memory types below read as a table, one entry for each type
// index.
constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags CA = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// Index i of the list becomes memory type i. Everything else stays zero, so all types belong to
// heap 0. The list may hold at most VK_MAX_MEMORY_TYPES entries, the size of the fixed array being
// filled.
VkPhysicalDeviceMemoryProperties memoryTypes(std::vector<VkMemoryPropertyFlags> types)
{
    VkPhysicalDeviceMemoryProperties properties{};
    properties.memoryTypeCount = static_cast<uint32_t>(types.size());
    for (size_t i = 0; i < types.size(); ++i)
        properties.memoryTypes[i].propertyFlags = types[i];
    properties.memoryHeapCount = 1;
    return properties;
}

TEST(VulkanMemory, MemoryTypeChoice)
{
    // A discrete card: device-local, host-visible uncached, host-visible cached, and a small
    // device-local host-visible window.
    const VkPhysicalDeviceMemoryProperties discrete = memoryTypes({DL, HV | HC, HV | HC | CA, DL | HV | HC});
    // This machine's driver: one type that has everything.
    const VkPhysicalDeviceMemoryProperties unified = memoryTypes({DL | HV | HC | CA});
    // Host-visible memory that is not coherent.
    const VkPhysicalDeviceMemoryProperties nonCoherent = memoryTypes({DL, HV | CA});

    // Bit i of resourceBits admits memory type i, so 0x6 admits types 1 and 2. allowedBits narrows
    // this further, with zero meaning no restriction by the caller. chosen is an index into types,
    // or -1 when no type fits.
    struct row {
        const VkPhysicalDeviceMemoryProperties* types;
        uint32_t resourceBits;
        VmaMemoryUsage usage;
        VmaAllocationCreateFlags flags;
        VkMemoryPropertyFlags required;
        VkMemoryPropertyFlags preferred;
        uint32_t allowedBits;
        int chosen;
    };
    // On the discrete card, CPU_TO_GPU takes type 3, which is both device-local and host-visible,
    // and GPU_TO_CPU takes the cached type 2. GPU_ONLY moves from type 0 to type 3 once a mapping
    // is asked for, as type 0 is not host-visible. Device-local is a preference there: with 0x6 it
    // settles for type 1. With HV required and CA preferred, types 1 to 3 qualify and the cached
    // type 2 wins. Without coherent memory CPU_TO_GPU still finds a type, but CPU_ONLY does not.
    const row rows[] = {
        {&discrete, 0xF, VMA_MEMORY_USAGE_GPU_ONLY, 0, 0, 0, 0, 0},
        {&discrete, 0xF, VMA_MEMORY_USAGE_CPU_ONLY, 0, 0, 0, 0, 1},
        {&discrete, 0xF, VMA_MEMORY_USAGE_CPU_TO_GPU, 0, 0, 0, 0, 3},
        {&discrete, 0xF, VMA_MEMORY_USAGE_GPU_TO_CPU, 0, 0, 0, 0, 2},
        {&discrete, 0xF, VMA_MEMORY_USAGE_UNKNOWN, 0, 0, 0, 0, 0},
        {&discrete, 0xF, VMA_MEMORY_USAGE_GPU_ONLY, VMA_ALLOCATION_CREATE_MAPPED_BIT, 0, 0, 0, 3},
        {&discrete, 0x6, VMA_MEMORY_USAGE_GPU_ONLY, 0, 0, 0, 0, 1},      // the resource takes types 1 and 2
        {&discrete, 0xF, VMA_MEMORY_USAGE_CPU_TO_GPU, 0, 0, 0, 0x6, 1},  // so does the caller
        {&discrete, 0xF, VMA_MEMORY_USAGE_UNKNOWN, 0, HV, CA, 0, 2},
        {&discrete, 0x1, VMA_MEMORY_USAGE_CPU_ONLY, 0, 0, 0, 0, -1},
        {&unified, 0x1, VMA_MEMORY_USAGE_GPU_ONLY, 0, 0, 0, 0, 0},
        {&unified, 0x1, VMA_MEMORY_USAGE_CPU_ONLY, 0, HC, 0, 0, 0},
        {&unified, 0x1, VMA_MEMORY_USAGE_GPU_TO_CPU, 0, 0, 0, 0, 0},
        {&nonCoherent, 0x3, VMA_MEMORY_USAGE_CPU_TO_GPU, 0, 0, 0, 0, 1},
        {&nonCoherent, 0x3, VMA_MEMORY_USAGE_CPU_TO_GPU, 0, HC, 0, 0, -1},
        {&nonCoherent, 0x3, VMA_MEMORY_USAGE_CPU_ONLY, 0, 0, 0, 0, -1},
    };
    // Row numbers in a failure message count from zero.
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        VmaAllocationCreateInfo info{};
        info.usage = r.usage;
        info.flags = r.flags;
        info.requiredFlags = r.required;
        info.preferredFlags = r.preferred;
        info.memoryTypeBits = r.allowedBits;
        EXPECT_EQ(chooseMemoryType(*r.types, r.resourceBits, info), r.chosen) << "row " << i;
    }
}

// Vulkan wants flushed and invalidated ranges of non-coherent memory to start on a multiple of the
// atom size and to end on one or at the end of the memory. The start is therefore rounded down,
// the end rounded up, and the end then held to the memory's size.
TEST(VulkanMemory, FlushRangesCoverWholeAtoms)
{
    struct row {
        VkDeviceSize offset, size, atom, memory;
        MemoryRange range;
    };
    // Bytes 60 to 68 touch two atoms of 64, so 0 to 128 is covered. VK_WHOLE_SIZE is the largest
    // 64-bit value and would wrap when added to an offset, so it has to be taken as the end of the
    // memory: from 100 in 1000 bytes the range starts at 64 and has length 936, ending at 1000 and
    // not at 1024. An offset past the end gives an empty range at the end.
    const row rows[] = {
        {0, 16, 64, 1024, {0, 64}},
        {68, 16, 64, 1024, {64, 64}},
        {60, 8, 64, 1024, {0, 128}},
        {64, 64, 64, 1024, {64, 64}},
        {1000, 24, 64, 1024, {960, 64}},     // the end stays within the memory
        {1000, 100, 64, 1024, {960, 64}},    // a range past the end reaches the end
        {100, VK_WHOLE_SIZE, 64, 1000, {64, 936}},
        {0, VK_WHOLE_SIZE, 64, 1000, {0, 1000}},
        {5, 3, 1, 16, {5, 3}},
        {2048, 16, 64, 1024, {1024, 0}},
    };
    for (const row& r : rows)
        EXPECT_EQ(atomAlignedRange(r.offset, r.size, r.atom, r.memory), r.range)
            << r.offset << "+" << r.size << " atom " << r.atom << " of " << r.memory;
}

// An instance with the validation layer and the first physical device, with a device on it; the layer
// must have reported nothing by the time the test is done with them.
class driver {
public:
    // ASSERT macros return from the function and cannot be used in a constructor, so failures are
    // recorded with EXPECT and construction goes on. A test can therefore reach its body with a
    // null device. The surface extensions are enabled on request; the device itself gets none.
    explicit driver(bool withSurfaces = false)
        : vulkan(withSurfaces ? std::vector<std::string>{VK_KHR_SURFACE_EXTENSION_NAME,
                                                         VK_KHR_WIN32_SURFACE_EXTENSION_NAME}
                              : std::vector<std::string>{})
    {
        EXPECT_TRUE(vulkan.error().empty()) << vulkan.error();
        const std::vector<VkPhysicalDevice> physicalDevices = vulkan.physicalDevices();
        EXPECT_FALSE(physicalDevices.empty());
        if (!physicalDevices.empty()) {
            EXPECT_TRUE(vulkan.createDevice(physicalDevices.front(), {})) << vulkan.error();
        }
        // Plain copies of the handles for the tests to use. The vulkan member owns the objects,
        // and device is stale once destroyDevice() has run.
        instance = vulkan.instance();
        physicalDevice = vulkan.physicalDevice();
        device = vulkan.device();
    }
    // The device goes first so that objects a test left on it are reported before the list is
    // compared. Allocators and buffers are bare handles that nothing here releases, so a test must
    // destroy them before its driver goes out of scope. The instance follows when the vulkan
    // member is destroyed.
    ~driver()
    {
        vulkan.destroyDevice();
        EXPECT_EQ(vulkan.reports(), std::vector<std::string>());
    }
    driver(const driver&) = delete;
    driver& operator=(const driver&) = delete;

    // An allocator for the device, to be destroyed by the caller; null (with a failure) when there is none.
    VmaAllocator allocator(VkResult expected = VK_SUCCESS) const
    {
        VmaAllocatorCreateInfo allocatorInfo{};
        allocatorInfo.physicalDevice = physicalDevice;
        allocatorInfo.device = device;
        // Starts null, so a creation that fails without writing its output still returns null to a
        // test that expects the failure.
        VmaAllocator created = nullptr;
        EXPECT_EQ(vmaCreateAllocator(&allocatorInfo, &created), expected);
        return created;
    }

    KavoTest::ValidatedVulkan vulkan;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
};

TEST(VulkanMemory, BuffersMappedAndCounted)
{
    // Declared first, so the driver outlives what the test makes on its device and its destructor
    // checks the reports last.
    driver vk;
    VmaAllocator allocator = vk.allocator();
    ASSERT_NE(allocator, nullptr);

    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = 1000;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VmaAllocationCreateInfo persistent{};
    persistent.usage = VMA_MEMORY_USAGE_CPU_TO_GPU;
    persistent.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocation allocation = nullptr;
    VmaAllocationInfo info{};
    ASSERT_EQ(vmaCreateBuffer(allocator, &bufferInfo, &persistent, &buffer, &allocation, &info), VK_SUCCESS);
    ASSERT_NE(info.pMappedData, nullptr);
    // The allocation may be larger than the 1000 bytes asked for, because the driver can round up
    // a buffer's memory requirement.
    EXPECT_GE(info.size, 1000u);
    void* mapped = nullptr;
    // Mapping an allocation that is already persistently mapped gives the same address. This map
    // is counted separately from the persistent one, so the first unmap below balances it.
    ASSERT_EQ(vmaMapMemory(allocator, allocation, &mapped), VK_SUCCESS);
    EXPECT_EQ(mapped, info.pMappedData);
    vmaUnmapMemory(allocator, allocation);
    vmaUnmapMemory(allocator, allocation); // one too many: changes nothing
    vmaGetAllocationInfo(allocator, allocation, &info);
    EXPECT_EQ(info.pMappedData, mapped); // the persistent mapping stays
    // The allocation is destroyed while its persistent mapping stands; the caller has no unmap to
    // make for it.
    vmaDestroyBuffer(allocator, buffer, allocation);

    // Counted maps of an allocation without a persistent mapping.
    VmaAllocationCreateInfo plain{};
    plain.usage = VMA_MEMORY_USAGE_CPU_ONLY;
    ASSERT_EQ(vmaCreateBuffer(allocator, &bufferInfo, &plain, &buffer, &allocation, &info), VK_SUCCESS);
    EXPECT_EQ(info.pMappedData, nullptr);
    void* first = nullptr;
    void* second = nullptr;
    // Two maps bring the count to two and share one address. After the first unmap the memory is
    // still mapped at that address; the second brings the count to zero and the reported pointer
    // back to null.
    ASSERT_EQ(vmaMapMemory(allocator, allocation, &first), VK_SUCCESS);
    ASSERT_EQ(vmaMapMemory(allocator, allocation, &second), VK_SUCCESS);
    EXPECT_EQ(first, second);
    vmaUnmapMemory(allocator, allocation);
    vmaGetAllocationInfo(allocator, allocation, &info);
    EXPECT_EQ(info.pMappedData, first);
    vmaUnmapMemory(allocator, allocation);
    vmaGetAllocationInfo(allocator, allocation, &info);
    EXPECT_EQ(info.pMappedData, nullptr);
    vmaDestroyBuffer(allocator, buffer, allocation);
    vmaDestroyAllocator(allocator);
}

TEST(VulkanMemory, SwitchesFailCreationsAndAllocations)
{
    driver vk;
    {
        // The switches hold while the scoped object lives. The block ends before the next
        // allocator is created, so that creation succeeds.
        VulkanMemoryTestSwitches switches;
        switches.failAllocatorCreation = true;
        ScopedVulkanMemoryTestSwitches failing(switches);
        EXPECT_EQ(vk.allocator(VK_ERROR_INITIALIZATION_FAILED), nullptr);
    }
    VmaAllocator allocator = vk.allocator();
    ASSERT_NE(allocator, nullptr);

    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = 256;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo upload{};
    upload.usage = VMA_MEMORY_USAGE_CPU_TO_GPU;
    VmaAllocationCreateInfo local{};
    local.usage = VMA_MEMORY_USAGE_GPU_ONLY;
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocation allocation = nullptr;
    {
        VulkanMemoryTestSwitches switches;
        // One failure is armed, and for CPU_TO_GPU alone. The GPU_ONLY buffer neither fails nor
        // uses it up, the first upload buffer takes it, and the second upload buffer succeeds.
        switches.failingAllocations = 1;
        switches.failingUsages = {VMA_MEMORY_USAGE_CPU_TO_GPU};
        ScopedVulkanMemoryTestSwitches failing(switches);
        ASSERT_EQ(vmaCreateBuffer(allocator, &bufferInfo, &local, &buffer, &allocation, nullptr), VK_SUCCESS);
        vmaDestroyBuffer(allocator, buffer, allocation);
        EXPECT_EQ(vmaCreateBuffer(allocator, &bufferInfo, &upload, &buffer, &allocation, nullptr),
                  VK_ERROR_OUT_OF_DEVICE_MEMORY);
        // Both variables still held the handles of the destroyed GPU_ONLY buffer before the
        // failing call, so null here shows that the failure cleared them. Stale handles could
        // otherwise be destroyed a second time.
        EXPECT_EQ(buffer, VK_NULL_HANDLE);
        EXPECT_EQ(allocation, nullptr);
        ASSERT_EQ(vmaCreateBuffer(allocator, &bufferInfo, &upload, &buffer, &allocation, nullptr), VK_SUCCESS);
        vmaDestroyBuffer(allocator, buffer, allocation);
    }
    {
        VulkanMemoryTestSwitches switches;
        // Flushes and invalidations matter for non-coherent memory, which the machine's driver may
        // not offer. With this switch the layer treats memory as non-coherent, so the ranges it
        // works out can be read back.
        switches.nonCoherentMemory = true;
        ScopedVulkanMemoryTestSwitches nonCoherent(switches);
        ASSERT_EQ(vmaCreateBuffer(allocator, &bufferInfo, &upload, &buffer, &allocation, nullptr), VK_SUCCESS);
        void* mapped = nullptr;
        ASSERT_EQ(vmaMapMemory(allocator, allocation, &mapped), VK_SUCCESS);
        // The flush starts at byte 10, inside an atom, and is expected in the record at offset 0,
        // rounded down as in the table above.
        EXPECT_EQ(vmaFlushAllocation(allocator, allocation, 10, 20), VK_SUCCESS);
        EXPECT_EQ(vmaInvalidateAllocation(allocator, allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
        vmaUnmapMemory(allocator, allocation);
        // The record keeps the order of the calls: entry 0 is the flush and entry 1 the
        // invalidation.
        const std::vector<RecordedMemoryRange> ranges = recordedMemoryRanges();
        ASSERT_EQ(ranges.size(), 2u);
        EXPECT_TRUE(ranges[0].flush);
        EXPECT_EQ(ranges[0].range.offset, 0u);
        EXPECT_FALSE(ranges[1].flush);
        vmaDestroyBuffer(allocator, buffer, allocation);
        VmaAllocationCreateInfo coherent = upload;
        // With the switch on no memory type counts as coherent, so requiring it leaves nothing to
        // choose, like the row with -1 for nonCoherent and HC. The call fails, so there is no
        // buffer to destroy.
        coherent.requiredFlags = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        EXPECT_EQ(vmaCreateBuffer(allocator, &bufferInfo, &coherent, &buffer, &allocation, nullptr),
                  VK_ERROR_FEATURE_NOT_PRESENT);
    }
    vmaDestroyAllocator(allocator);
}

TEST(VulkanSurfaceLayer, HiddenInstanceExtensionsAreNotListed)
{
    auto listed = [](const char* name) {
        uint32_t count = 0;
        // The namespace is spelled out because the Vulkan header declares a global function of the
        // same name, and a bare call would be ambiguous. The first call asks for the count, the
        // second fills an array of that size. Asking anew on each use lets the lambda see a change
        // of the switches.
        EXPECT_EQ(KavoPlatform::vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr), VK_SUCCESS);
        std::vector<VkExtensionProperties> extensions(count);
        EXPECT_EQ(KavoPlatform::vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data()), VK_SUCCESS);
        for (const VkExtensionProperties& extension : extensions)
            if (std::strcmp(extension.extensionName, name) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(listed(VK_KHR_SURFACE_EXTENSION_NAME));
    EXPECT_TRUE(listed(VK_KHR_WIN32_SURFACE_EXTENSION_NAME));
    VulkanSurfaceTestSwitches switches;
    switches.hiddenInstanceExtensions = {VK_KHR_SURFACE_EXTENSION_NAME};
    // Stays in force to the end of the test, so the short array below is also filled from the list
    // without the surface extension.
    ScopedVulkanSurfaceTestSwitches hidden(switches);
    EXPECT_FALSE(listed(VK_KHR_SURFACE_EXTENSION_NAME));
    EXPECT_TRUE(listed(VK_KHR_WIN32_SURFACE_EXTENSION_NAME));

    // A short array is filled and reported incomplete.
    uint32_t one = 1;
    VkExtensionProperties first{};
    // VK_INCOMPLETE needs more than one extension to be left after the hiding; the count then says
    // how many entries were written.
    EXPECT_EQ(KavoPlatform::vkEnumerateInstanceExtensionProperties(nullptr, &one, &first), VK_INCOMPLETE);
    EXPECT_EQ(one, 1u);
}

TEST(X11VulkanSurface, ASurfaceOnAnApplicationWindow)
{
    // Declared before the driver, so the window is still there when the device and the instance
    // are destroyed.
    std::unique_ptr<ApplicationWindow> window = ApplicationWindow::create(64, 48);
    ASSERT_TRUE(window);
    driver vk(true);
    VkWin32SurfaceCreateInfoKHR surfaceInfo;
    surfaceInfo.hwnd = window->id();
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateWin32SurfaceKHR(vk.instance, &surfaceInfo, nullptr, &surface), VK_SUCCESS);
    VkBool32 supported = VK_FALSE;
    EXPECT_EQ(vkGetPhysicalDeviceSurfaceSupportKHR(vk.physicalDevice, 0, surface, &supported), VK_SUCCESS);
    EXPECT_EQ(supported, VK_TRUE);
    VkSurfaceCapabilitiesKHR capabilities{};
    EXPECT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vk.physicalDevice, surface, &capabilities), VK_SUCCESS);
    // The width comes from the 64 by 48 window, which shows that the surface belongs to that
    // window.
    EXPECT_EQ(capabilities.currentExtent.width, 64u);
    // A surface is a child of the instance and has to go before it.
    vkDestroySurfaceKHR(vk.instance, surface, nullptr);

    // Zero names no window, so the creation must answer an error and leaves no surface to destroy.
    surfaceInfo.hwnd = 0;
    EXPECT_EQ(vkCreateWin32SurfaceKHR(vk.instance, &surfaceInfo, nullptr, &surface), VK_ERROR_INITIALIZATION_FAILED);
}

// The X server takes a bounded number of clients (256 by default). Each application window has a
// connection of its own until it goes, and every surface goes through the layer's one connection, so
// surfaces on more windows than that, one after another, find the server answering to the last.
TEST(X11VulkanSurface, SurfacesOnMoreWindowsThanTheServerTakesClients)
{
    // One instance serves all 300 rounds, which is more than the 256 clients the server takes by
    // default.
    driver vk(true);
    for (int round = 0; round < 300; ++round) {
        // The window and its connection go at the end of each round, after the surface has been
        // destroyed explicitly. A connection kept open for each surface would add up over the
        // rounds and use up the server's limit before the last one.
        std::unique_ptr<ApplicationWindow> window = ApplicationWindow::create(8, 8);
        ASSERT_TRUE(window) << "window " << round;
        VkWin32SurfaceCreateInfoKHR surfaceInfo;
        surfaceInfo.hwnd = window->id();
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreateWin32SurfaceKHR(vk.instance, &surfaceInfo, nullptr, &surface), VK_SUCCESS) << round;
        VkBool32 supported = VK_FALSE;
        EXPECT_EQ(vkGetPhysicalDeviceSurfaceSupportKHR(vk.physicalDevice, 0, surface, &supported), VK_SUCCESS);
        vkDestroySurfaceKHR(vk.instance, surface, nullptr);
    }
}

} // namespace
