// The simulated headset as the VR system meets it through the client layer: the system interface's
// answers, pose waiting, events, the compositor's extension lists, and eye images submitted from a raw
// Vulkan device (with validation) arriving intact.
#include "registry_home.hpp"
#include "validated_vulkan.hpp"
#include "vr/simulated/simulated_headset.hpp"
#include "vr/vr_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace headset = KavoPlatform::SimulatedHeadset;

namespace {

// The registered and started simulated runtime, with its default settings.
class SimulatedHeadset : public ::testing::Test {
protected:
    // The order matters: reset() clears what an earlier test left in the headset, and the registry
    // must be written before VR_Init, which finds the runtime through it. home has already
    // redirected HOME by then, because members are constructed before SetUp runs.
    void SetUp() override {
        headset::reset();
        home.registerRuntime(KAVO_SIMULATED_HEADSET_LIBRARY);
        vr::InitError error = vr::VRInitError_None;
        system = vr::VR_Init(&error, vr::VRApplication_Scene);
        // A fatal failure here skips the test body, but TearDown still runs, so VR_Shutdown is
        // also called after a failed VR_Init.
        ASSERT_NE(system, nullptr) << vr::VR_GetVRInitErrorAsSymbol(error);
        compositor = vr::VRCompositor();
        ASSERT_NE(compositor, nullptr);
    }
    void TearDown() override {
        vr::VR_Shutdown();
        headset::reset();
    }

    // Edits a copy of the current settings and stores it back, so changes from earlier calls in
    // the same test stay in force. The parameter is a plain function pointer, so only lambdas
    // without captures fit.
    static void change(void (*edit)(headset::Settings&)) {
        headset::Settings settings = headset::settings();
        edit(settings);
        headset::setSettings(settings);
    }

    // Lives from before SetUp until after TearDown, so the registry and the redirected HOME are
    // still there while VR_Shutdown runs.
    KavoTest::RegistryHome home;
    vr::IVRSystem* system = nullptr;
    vr::IVRCompositor* compositor = nullptr;
};

bool samePose(const vr::TrackedDevicePose& a, const vr::TrackedDevicePose& b) {
    // The matrix and vectors are compared byte by byte, so no tolerance applies and 0.0 differs
    // from -0.0. The remaining fields are compared by value, which keeps any padding between them
    // out of the result.
    return std::memcmp(&a.deviceToAbsoluteTracking, &b.deviceToAbsoluteTracking, sizeof(vr::Matrix34)) == 0 &&
           std::memcmp(&a.velocity, &b.velocity, sizeof(vr::Vector3)) == 0 &&
           std::memcmp(&a.angularVelocity, &b.angularVelocity, sizeof(vr::Vector3)) == 0 &&
           a.trackingResult == b.trackingResult && a.poseIsValid == b.poseIsValid &&
           a.deviceIsConnected == b.deviceIsConnected;
}

// The clip-space point of a view-space point.
std::array<float, 4> transform(const vr::Matrix44& p, std::array<float, 4> v) {
    std::array<float, 4> result{};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            // Matrices are indexed row first and multiply a column vector, so column 3 holds the
            // translation when v[3] is 1, as it is for the points passed here.
            result[row] += p.m[row][column] * v[column];
        }
    }
    return result;
}

TEST_F(SimulatedHeadset, SystemAnswersFromItsSettings) {
    // A default-constructed Settings serves as the expected answer. That holds because SetUp reset
    // the headset and this test never calls change().
    const headset::Settings settings;
    std::uint32_t width = 0, height = 0;
    system->GetRecommendedRenderTargetSize(&width, &height);
    EXPECT_EQ(width, settings.recommendedWidth);
    EXPECT_EQ(height, settings.recommendedHeight);
    // Null outputs must be accepted; reaching the next line is the whole check. The same goes for
    // the GetProjectionRaw call with four nulls below.
    system->GetRecommendedRenderTargetSize(nullptr, nullptr);

    for (vr::Eye eye : {vr::Eye_Left, vr::Eye_Right}) {
        SCOPED_TRACE(eye);
        const vr::Matrix34 eyeToHead = system->GetEyeToHeadTransform(eye);
        EXPECT_EQ(std::memcmp(&eyeToHead, &settings.eyeToHead[eye], sizeof(eyeToHead)), 0);
        float left = 0, right = 0, top = 0, bottom = 0;
        system->GetProjectionRaw(eye, &left, &right, &top, &bottom);
        // Exact float comparison is right here, since the tangents are expected to pass through
        // without arithmetic. The projected corners further down are computed and get a tolerance
        // instead.
        EXPECT_EQ(left, settings.tangents[eye].left);
        EXPECT_EQ(right, settings.tangents[eye].right);
        EXPECT_EQ(top, settings.tangents[eye].top);
        EXPECT_EQ(bottom, settings.tangents[eye].bottom);
        system->GetProjectionRaw(eye, nullptr, nullptr, nullptr, nullptr);

        // The frustum's top-left corner at the near plane and its bottom-right corner at the far plane
        // land on the corners of clip space, depth 0 and 1.
        const float nearZ = 0.1f, farZ = 50.0f;
        const vr::Matrix44 projection = system->GetProjectionMatrix(eye, nearZ, farZ);
        // Tangents are extents at distance 1, so multiplying by the distance gives the corner on
        // that plane, and the view looks down negative z. For the near plane the point is (left *
        // 0.1, top * 0.1, -0.1).
        const auto nearCorner = transform(projection, {left * nearZ, top * nearZ, -nearZ, 1.0f});
        const auto farCorner = transform(projection, {right * farZ, bottom * farZ, -farZ, 1.0f});
        EXPECT_NEAR(nearCorner[0] / nearCorner[3], -1.0f, 1e-5f);
        // The top tangent lands on y = -1 and the bottom one on y = +1, which pins the vertical
        // direction as well as the size. A flipped projection would fail here.
        EXPECT_NEAR(nearCorner[1] / nearCorner[3], -1.0f, 1e-5f);
        EXPECT_NEAR(nearCorner[2] / nearCorner[3], 0.0f, 1e-5f);
        EXPECT_NEAR(farCorner[0] / farCorner[3], 1.0f, 1e-5f);
        EXPECT_NEAR(farCorner[1] / farCorner[3], 1.0f, 1e-5f);
        EXPECT_NEAR(farCorner[2] / farCorner[3], 1.0f, 1e-5f);
    }
    EXPECT_NE(settings.tangents[0].left, settings.tangents[1].left) << "the eyes' frusta differ";

    // Eyes other than left and right answer zeros.
    const auto badEye = static_cast<vr::Eye>(2);
    // Starts at a value other than zero so that an output which is never written can be told from
    // one set to zero.
    float tangent = 7.0f;
    system->GetProjectionRaw(badEye, &tangent, nullptr, nullptr, nullptr);
    EXPECT_EQ(tangent, 0.0f);
    const vr::Matrix44 none = system->GetProjectionMatrix(badEye, 0.1f, 10.0f);
    const vr::Matrix44 zeros{};
    EXPECT_EQ(std::memcmp(&none, &zeros, sizeof(none)), 0);

    EXPECT_EQ(system->GetTrackedDeviceClass(0), vr::TrackedDeviceClass_HMD);
    EXPECT_EQ(system->GetTrackedDeviceClass(1), vr::TrackedDeviceClass_Controller);
    EXPECT_EQ(system->GetTrackedDeviceClass(3), vr::TrackedDeviceClass_TrackingReference);
    // Indices without a device answer Invalid rather than failing, both for 63 and for 64.
    EXPECT_EQ(system->GetTrackedDeviceClass(63), vr::TrackedDeviceClass_Invalid);
    EXPECT_EQ(system->GetTrackedDeviceClass(64), vr::TrackedDeviceClass_Invalid);
}

TEST_F(SimulatedHeadset, PoseWaitingWritesRenderAndGamePoses) {
    const headset::Settings settings;
    // These checks on the defaults keep the rest of the test meaningful: if render and game poses
    // were equal, a runtime that swapped the two arrays would pass unnoticed.
    EXPECT_TRUE(settings.renderPoses[0].poseIsValid);
    EXPECT_FALSE(samePose(settings.renderPoses[0], settings.gamePoses[0])) << "the game poses are predicted";
    EXPECT_FALSE(settings.renderPoses[4].poseIsValid);
    EXPECT_TRUE(settings.renderPoses[4].deviceIsConnected);
    EXPECT_NE(settings.renderPoses[4].deviceToAbsoluteTracking.m[0][0], 0.0f)
        << "an invalid pose still holds a placement, so clients must clear it themselves";

    std::vector<vr::TrackedDevicePose> render(vr::MaxTrackedDeviceCount), game(vr::MaxTrackedDeviceCount);
    ASSERT_EQ(compositor->WaitGetPoses(render.data(), vr::MaxTrackedDeviceCount, game.data(),
                                       vr::MaxTrackedDeviceCount),
              vr::VRCompositorError_None);
    // All entries are compared, including the invalid pose at index 4, so the runtime must hand
    // out its matrix unchanged instead of clearing it.
    for (std::uint32_t i = 0; i < vr::MaxTrackedDeviceCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(samePose(render[i], settings.renderPoses[i]));
        EXPECT_TRUE(samePose(game[i], settings.gamePoses[i]));
    }

    // Short counts write that many; counts beyond the devices get poses that are not valid.
    vr::TrackedDevicePose marker{};
    // The marker fills entries before a call so that untouched ones can be recognised afterwards.
    marker.trackingResult = vr::TrackingResult_Uninitialized;
    // The call below asks for 2 of the 3 entries in few, so few[1] is the last one written and
    // few[2] must keep the marker. many is two entries longer than the device count, and its last
    // entry must come back as a value-initialised pose, not as the marker.
    std::vector<vr::TrackedDevicePose> few(3, marker), many(vr::MaxTrackedDeviceCount + 2, marker);
    EXPECT_EQ(compositor->WaitGetPoses(few.data(), 2, many.data(), static_cast<std::uint32_t>(many.size())),
              vr::VRCompositorError_None);
    EXPECT_TRUE(samePose(few[1], settings.renderPoses[1]));
    EXPECT_TRUE(samePose(few[2], marker));
    EXPECT_TRUE(samePose(many[vr::MaxTrackedDeviceCount - 1], settings.gamePoses[vr::MaxTrackedDeviceCount - 1]));
    EXPECT_TRUE(samePose(many[vr::MaxTrackedDeviceCount + 1], vr::TrackedDevicePose{}));
    // Null arrays are accepted even with a count that is not zero.
    EXPECT_EQ(compositor->WaitGetPoses(nullptr, 64, nullptr, 64), vr::VRCompositorError_None);

    change([](headset::Settings& s) { s.poseWaitError = vr::VRCompositorError_RequestFailed; });
    // render still holds the poses of the first wait. Without refilling it, a failed wait that
    // wrote the same poses again would look like one that wrote nothing.
    std::fill(render.begin(), render.end(), marker);
    EXPECT_EQ(compositor->WaitGetPoses(render.data(), 64, game.data(), 64), vr::VRCompositorError_RequestFailed);
    EXPECT_TRUE(samePose(render[0], marker)) << "a failed wait writes no pose";
}

TEST_F(SimulatedHeadset, EventsComeOutAsQueuedOnePerPoll) {
    // Types inside and outside the ranges the VR system hands out: the runtime passes all of them.
    const std::uint32_t types[] = {99, 100, 109, 113, 200, 250, 300};
    // Each field is derived from the type, so fields mixed between events would show. Type 113,
    // for example, gets device index 1 (113 % 7), age 0.113 and data words 11300 to 11312.
    for (std::uint32_t type : types) {
        vr::Event event{};
        event.eventType = type;
        event.trackedDeviceIndex = type % 7;
        event.eventAgeSeconds = static_cast<float>(type) / 1000.0f;
        for (std::uint32_t word = 0; word < 13; ++word) {
            event.data[word] = type * 100 + word;
        }
        headset::queueEvent(event);
    }
    vr::Event event{};
    // The refused polls must not consume anything: the loop below still expects the first queued
    // event, type 99, to come out first.
    EXPECT_FALSE(system->PollNextEvent(&event, sizeof(event) - 4)) << "another record size is refused";
    EXPECT_FALSE(system->PollNextEvent(nullptr, sizeof(event)));
    for (std::uint32_t type : types) {
        SCOPED_TRACE(type);
        // Fatal on purpose, because after a failed poll event would still hold the previous record
        // and the field checks would only add noise.
        ASSERT_TRUE(system->PollNextEvent(&event, sizeof(event)));
        EXPECT_EQ(event.eventType, type);
        EXPECT_EQ(event.trackedDeviceIndex, type % 7);
        EXPECT_EQ(event.eventAgeSeconds, static_cast<float>(type) / 1000.0f);
        EXPECT_EQ(event.data[0], type * 100);
        EXPECT_EQ(event.data[4], type * 100 + 4);
        // Words 0, 4 and 12 sample the start, middle and end of the 13-word payload, so a record
        // cut short is noticed.
        EXPECT_EQ(event.data[12], type * 100 + 12);
    }
    // An empty queue answers false, which also shows that no event was delivered twice.
    EXPECT_FALSE(system->PollNextEvent(&event, sizeof(event)));
}

TEST_F(SimulatedHeadset, ExtensionListsAnswerTheirSizeFirst) {
    auto* anyDevice = reinterpret_cast<VkPhysicalDevice_T*>(&home); // only tested for null
    // Both lists follow the same protocol, so each is wrapped in a callable with the same
    // signature and runs through one loop.
    const struct {
        const char* label;
        std::function<std::uint32_t(char*, std::uint32_t)> ask;
        std::string expected;
    } lists[] = {
        {"instance", [&](char* b, std::uint32_t s) { return compositor->GetVulkanInstanceExtensionsRequired(b, s); },
         "VK_KHR_get_physical_device_properties2 VK_KHR_external_memory_capabilities"},
        {"device", [&](char* b, std::uint32_t s) { return compositor->GetVulkanDeviceExtensionsRequired(anyDevice, b, s); },
         "VK_KHR_external_memory"},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.label);
        // The reported size includes the terminating null: "VK_KHR_external_memory" has 22
        // characters, so the answer is 23.
        const auto size = static_cast<std::uint32_t>(list.expected.size() + 1);
        EXPECT_EQ(list.ask(nullptr, 0), size);
        std::string buffer(size, 'x');
        // One byte too few must write nothing at all and still answer the full size. The buffer is
        // filled with 'x' so that even a partial copy would show in the next check.
        EXPECT_EQ(list.ask(buffer.data(), size - 1), size);
        EXPECT_EQ(buffer, std::string(size, 'x'));
        EXPECT_EQ(list.ask(buffer.data(), size), size);
        // Compared as a C string because buffer also contains the terminator, which a std::string
        // comparison would count as a character.
        EXPECT_STREQ(buffer.c_str(), list.expected.c_str());
    }
    // Without a device the answer is 0, which differs from the 1 that an empty list gives for its
    // terminator alone.
    EXPECT_EQ(compositor->GetVulkanDeviceExtensionsRequired(nullptr, nullptr, 0), 0u);

    change([](headset::Settings& s) {
        s.instanceExtensions = {"VK_KHR_a", "VK_KHR_b"};
        s.deviceExtensions = {};
    });
    char text[64] = {};
    // Two names of 8 characters, one space and the terminator make 18.
    EXPECT_EQ(compositor->GetVulkanInstanceExtensionsRequired(text, sizeof(text)), 18u);
    EXPECT_STREQ(text, "VK_KHR_a VK_KHR_b");
    // text still holds the instance list from the call above, so reading "" afterwards proves that
    // the terminator was written.
    EXPECT_EQ(compositor->GetVulkanDeviceExtensionsRequired(anyDevice, text, sizeof(text)), 1u);
    EXPECT_STREQ(text, "");

    // A failed list answers 0 both when asked for its size and when given a buffer. The device
    // list has its own switch and keeps answering 1, since change() preserved the empty list set
    // earlier.
    change([](headset::Settings& s) { s.failInstanceExtensionList = true; });
    EXPECT_EQ(compositor->GetVulkanInstanceExtensionsRequired(nullptr, 0), 0u);
    EXPECT_EQ(compositor->GetVulkanInstanceExtensionsRequired(text, sizeof(text)), 0u);
    EXPECT_EQ(compositor->GetVulkanDeviceExtensionsRequired(anyDevice, text, sizeof(text)), 1u);
    change([](headset::Settings& s) { s.failDeviceExtensionList = true; });
    EXPECT_EQ(compositor->GetVulkanDeviceExtensionsRequired(anyDevice, text, sizeof(text)), 0u);
}

// --- With a Vulkan device

std::vector<std::string> splitNames(const std::string& text) {
    // Splits at spaces. For "VK_KHR_a VK_KHR_b" the first name ends at 8 and the second starts at
    // 9; no further space is found, so its end becomes the text size, 17. Empty text gives no
    // names.
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < text.size()) {
        // find answers npos after the last name; the minimum turns that into the end of the text.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        // Doubled, leading or trailing spaces give an empty piece, which must not become an
        // extension name.
        if (end > start) {
            names.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

// A colour image filled with a pattern of its own and left in transfer-source layout, as the VR system
// hands eye images to the compositor.
class EyeImage {
public:
    // Width and height differ so that swapping the axes cannot go unnoticed.
    static constexpr std::uint32_t width = 48;
    static constexpr std::uint32_t height = 20;

    // Builds the pattern, then creates, backs and fills the image. The steps are chained with &&
    // because each needs the one before it. On failure ok() is false and the destructor releases
    // whatever was made, so callers must check ok() before using the image.
    EyeImage(KavoTest::ValidatedVulkan& vulkan, std::uint8_t blue) : device_(vulkan.device()) {
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // Red encodes the column and green the row, so a shifted or transposed copy
                // differs. The largest values, 47 * 5 = 235 and 19 * 12 = 228, still fit a byte.
                // Blue is constant and tells one image from another.
                texels_.insert(texels_.end(), {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 12),
                                               blue, 255});
            }
        }
        VkImageCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = VK_FORMAT_R8G8B8A8_UNORM;
        info.extent = {width, height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        // Transfer destination is for the upload, transfer source for whoever reads the submitted
        // image.
        info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        ok_ = vkCreateImage(device_, &info, nullptr, &image_) == VK_SUCCESS &&
              allocate(vulkan, image_, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &imageMemory_) &&
              upload(vulkan);
    }
    ~EyeImage() {
        // Vulkan ignores null handles here, so a half-built image is released correctly too. The
        // device must still exist, which is why the fixture drops its images before calling
        // destroyDevice().
        vkDestroyBuffer(device_, staging_, nullptr);
        vkFreeMemory(device_, stagingMemory_, nullptr);
        vkDestroyImage(device_, image_, nullptr);
        vkFreeMemory(device_, imageMemory_, nullptr);
    }
    EyeImage(const EyeImage&) = delete;
    EyeImage& operator=(const EyeImage&) = delete;

    bool ok() const { return ok_; }
    const std::vector<std::uint8_t>& texels() const { return texels_; }

    // Describes the image as the compositor receives it. The record only borrows the handles, so
    // this object and the Vulkan device must outlive its use.
    vr::VulkanTextureData record(const KavoTest::ValidatedVulkan& vulkan) const {
        // Value-initialised so that no field is left indeterminate; a test compares whole records
        // byte by byte.
        vr::VulkanTextureData data{};
        data.image = reinterpret_cast<std::uint64_t>(image_);
        data.device = vulkan.device();
        data.physicalDevice = vulkan.physicalDevice();
        data.instance = vulkan.instance();
        data.queue = vulkan.queue();
        data.queueFamilyIndex = vulkan.queueFamily();
        data.width = width;
        data.height = height;
        data.format = VK_FORMAT_R8G8B8A8_UNORM;
        data.sampleCount = VK_SAMPLE_COUNT_1_BIT;
        return data;
    }

private:
    template <typename Handle>
    bool allocate(const KavoTest::ValidatedVulkan& vulkan, Handle object, VkMemoryPropertyFlags properties,
                  VkDeviceMemory* memory) {
        VkMemoryRequirements requirements{};
        // The handle type selects the matching query and bind calls. This relies on VkImage and
        // VkBuffer being distinct types, as they are on 64-bit platforms, where such handles are
        // pointers.
        if constexpr (std::is_same_v<Handle, VkImage>) {
            vkGetImageMemoryRequirements(device_, object, &requirements);
        } else {
            vkGetBufferMemoryRequirements(device_, object, &requirements);
        }
        VkMemoryAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocateInfo.allocationSize = requirements.size;
        allocateInfo.memoryTypeIndex = vulkan.memoryType(requirements.memoryTypeBits, properties);
        // UINT32_MAX is how memoryType() says that nothing fits, so it has to be ruled out before
        // allocating. On success the memory goes straight into the caller's member, so the
        // destructor frees it even if binding then fails.
        if (allocateInfo.memoryTypeIndex == UINT32_MAX ||
            vkAllocateMemory(device_, &allocateInfo, nullptr, memory) != VK_SUCCESS) {
            return false;
        }
        if constexpr (std::is_same_v<Handle, VkImage>) {
            return vkBindImageMemory(device_, object, *memory, 0) == VK_SUCCESS;
        } else {
            return vkBindBufferMemory(device_, object, *memory, 0) == VK_SUCCESS;
        }
    }

    // An optimally tiled image cannot be filled through a mapped pointer in a portable way, so the
    // texels go into a host-visible buffer and a transfer command copies them into the image.
    bool upload(KavoTest::ValidatedVulkan& vulkan) {
        VkBufferCreateInfo bufferInfo{};
        bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bufferInfo.size = texels_.size();
        bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        void* mapped = nullptr;
        if (vkCreateBuffer(device_, &bufferInfo, nullptr, &staging_) != VK_SUCCESS ||
            !allocate(vulkan, staging_, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                      &stagingMemory_) ||
            vkMapMemory(device_, stagingMemory_, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
            return false;
        }
        // The memory is host-coherent, so the write needs no explicit flush before the commands
        // are submitted.
        std::memcpy(mapped, texels_.data(), texels_.size());
        vkUnmapMemory(device_, stagingMemory_);
        return vulkan.runCommands([&](VkCommandBuffer commands) {
            VkImageMemoryBarrier barrier{};
            barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = image_;
            barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            // Starting from UNDEFINED lets the driver discard the old contents, which is fine
            // because the copy overwrites the whole image. There is nothing earlier to wait for,
            // so the source access mask stays 0.
            barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &barrier);
            // Row length and image height stay 0, which means tightly packed rows: 48 texels of 4
            // bytes, 192 bytes each, matching the layout of texels_.
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {width, height, 1};
            vkCmdCopyBufferToImage(commands, staging_, image_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
            // The same barrier structure is reused for the second transition. It makes the copy's
            // writes visible to later transfer reads; without it a reader could see unfinished
            // texels, and the layout would not match what the reader expects.
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
            barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &barrier);
        });
    }

    // Borrowed from the ValidatedVulkan given to the constructor, never destroyed here.
    VkDevice device_;
    bool ok_ = false;
    std::vector<std::uint8_t> texels_;
    VkImage image_ = VK_NULL_HANDLE;
    VkDeviceMemory imageMemory_ = VK_NULL_HANDLE;
    // The staging buffer and its memory are kept until destruction, although only upload() uses
    // them.
    VkBuffer staging_ = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory_ = VK_NULL_HANDLE;
};

// A device made as the VR system's device is: with the compositor's extensions, on the GPU the headset
// names.
class SimulatedCompositor : public SimulatedHeadset {
protected:
    void SetUp() override {
        SimulatedHeadset::SetUp();
        // A failed ASSERT returns only from the function it is in, so the base SetUp can fail and
        // still come back here. Going on would use null interfaces.
        if (HasFatalFailure()) {
            return;
        }
        // The calls form a chain: the instance needs the compositor's instance extensions, naming
        // the GPU needs the instance, and the device extensions need the GPU.
        vulkan = std::make_unique<KavoTest::ValidatedVulkan>(splitNames(extensions(nullptr)));
        ASSERT_NE(vulkan->instance(), VK_NULL_HANDLE) << vulkan->error();
        std::uint64_t named = 0;
        system->GetOutputDevice(&named, vr::TextureType_Vulkan, vulkan->instance());
        // Zero means that the headset named no GPU.
        ASSERT_NE(named, 0u);
        auto* physicalDevice = reinterpret_cast<VkPhysicalDevice>(named);
        ASSERT_TRUE(vulkan->createDevice(physicalDevice, splitNames(extensions(physicalDevice)))) << vulkan->error();
        // Different blue values make the two eyes' images differ, so swapped eyes can be detected.
        left = std::make_unique<EyeImage>(*vulkan, 40);
        right = std::make_unique<EyeImage>(*vulkan, 220);
        ASSERT_TRUE(left->ok() && right->ok());
    }
    void TearDown() override {
        // Images go before the device they were made on. SetUp may have stopped early, so the
        // pointers can be null; reset() accepts that, and the use of vulkan is guarded.
        left.reset();
        right.reset();
        if (vulkan) {
            vulkan->destroyDevice();
            // Read after the device is destroyed, so that objects still alive on it at that point
            // are reported as well, and before vulkan is released, because it holds the reports.
            // Any warning or error therefore fails the test.
            EXPECT_EQ(vulkan->reports(), std::vector<std::string>());
            vulkan.reset();
        }
        SimulatedHeadset::TearDown();
    }

    // The compositor's extension text: of the instance, or of the device when one is given.
    std::string extensions(VkPhysicalDevice physicalDevice) const {
        auto ask = [&](char* buffer, std::uint32_t size) {
            return physicalDevice ? compositor->GetVulkanDeviceExtensionsRequired(physicalDevice, buffer, size)
                                  : compositor->GetVulkanInstanceExtensionsRequired(buffer, size);
        };
        // The first call asks for the size, terminator included, and the second fills the text. A
        // size of 0 gives an empty string.
        std::string text(ask(nullptr, 0), '\0');
        ask(text.data(), static_cast<std::uint32_t>(text.size()));
        // Going through c_str() drops the terminator stored inside text; otherwise it would become
        // part of the last name that splitNames() returns.
        return text.c_str();
    }

    vr::CompositorError submit(vr::Eye eye, vr::VulkanTextureData data,
                               vr::TextureBounds bounds = {0.0f, 0.0f, 1.0f, 1.0f}) {
        // texture points at this function's own copy of the record, so the pointer is valid only
        // during the Submit call.
        const vr::Texture texture{&data, vr::TextureType_Vulkan, vr::ColorSpace_Auto};
        return compositor->Submit(eye, &texture, &bounds, vr::Submit_Default);
    }

    // Declared before the images, so that members destroyed in reverse order would also release
    // the images first.
    std::unique_ptr<KavoTest::ValidatedVulkan> vulkan;
    std::unique_ptr<EyeImage> left;
    std::unique_ptr<EyeImage> right;
};

TEST_F(SimulatedCompositor, NamesTheDeviceOfTheGivenInstance) {
    const std::vector<VkPhysicalDevice> devices = vulkan->physicalDevices();
    // The named GPU must be one of the handles that this very instance enumerates, since
    // createDevice() uses it with that instance.
    EXPECT_NE(std::find(devices.begin(), devices.end(), vulkan->physicalDevice()), devices.end());

    // Set to 99 before each call so that the expected 0 has to be written by the runtime.
    std::uint64_t named = 99;
    change([](headset::Settings& s) { s.nameNoGpu = true; });
    system->GetOutputDevice(&named, vr::TextureType_Vulkan, vulkan->instance());
    EXPECT_EQ(named, 0u);
    change([](headset::Settings& s) { s.nameNoGpu = false; });
    named = 99;
    system->GetOutputDevice(&named, vr::TextureType_Invalid, vulkan->instance());
    EXPECT_EQ(named, 0u);
    named = 99;
    system->GetOutputDevice(&named, vr::TextureType_Vulkan, nullptr);
    EXPECT_EQ(named, 0u);
    // A null output is accepted.
    system->GetOutputDevice(nullptr, vr::TextureType_Vulkan, vulkan->instance());
}

TEST_F(SimulatedCompositor, EyeImagesArriveIntact) {
    ASSERT_EQ(submit(vr::Eye_Left, left->record(*vulkan)), vr::VRCompositorError_None);
    ASSERT_EQ(submit(vr::Eye_Right, right->record(*vulkan)), vr::VRCompositorError_None);
    EXPECT_EQ(headset::submissionCount(), 2u);

    const std::pair<vr::Eye, const EyeImage*> eyes[] = {{vr::Eye_Left, left.get()}, {vr::Eye_Right, right.get()}};
    for (auto [eye, image] : eyes) {
        SCOPED_TRACE(eye);
        const headset::ReceivedImage received = headset::receivedImage(eye);
        ASSERT_TRUE(received.received);
        // Compares all 3840 bytes (48 * 20 * 4), so size, row order and channel order are checked
        // together.
        EXPECT_EQ(received.texels, image->texels());
        const vr::VulkanTextureData expected = image->record(*vulkan);
        EXPECT_EQ(std::memcmp(&received.texture, &expected, sizeof(expected)), 0);
        EXPECT_EQ(received.bounds.uMax, 1.0f);
        EXPECT_EQ(received.colorSpace, vr::ColorSpace_Auto);
    }
    // Guards the loop above: with equal patterns, swapped eyes would pass.
    EXPECT_NE(left->texels(), right->texels());

    // A later submission replaces the eye's image.
    ASSERT_EQ(submit(vr::Eye_Left, right->record(*vulkan)), vr::VRCompositorError_None);
    EXPECT_EQ(headset::receivedImage(vr::Eye_Left).texels, right->texels());
    // The count covers submissions, not eyes, so replacing the left image raises it from 2 to 3.
    EXPECT_EQ(headset::submissionCount(), 3u);
}

TEST_F(SimulatedCompositor, TheFailureSwitchRefusesImagesUntilCleared) {
    change([](headset::Settings& s) { s.submitError = vr::VRCompositorError_RequestFailed; });
    EXPECT_EQ(submit(vr::Eye_Left, left->record(*vulkan)), vr::VRCompositorError_RequestFailed);
    EXPECT_EQ(submit(vr::Eye_Right, right->record(*vulkan)), vr::VRCompositorError_RequestFailed);
    // A refused image is neither counted nor stored.
    EXPECT_EQ(headset::submissionCount(), 0u);
    EXPECT_FALSE(headset::receivedImage(vr::Eye_Left).received);

    change([](headset::Settings& s) { s.submitError = vr::VRCompositorError_None; });
    EXPECT_EQ(submit(vr::Eye_Left, left->record(*vulkan)), vr::VRCompositorError_None);
    // After clearing the error the same image is accepted, so the refusal left no lasting state
    // behind.
    EXPECT_EQ(headset::receivedImage(vr::Eye_Left).texels, left->texels());
}

TEST_F(SimulatedCompositor, WithCopyingOffSubmissionsAreCountedOnly) {
    change([](headset::Settings& s) { s.copyEyeImages = false; });
    EXPECT_EQ(submit(vr::Eye_Left, left->record(*vulkan)), vr::VRCompositorError_None);
    EXPECT_EQ(submit(vr::Eye_Right, right->record(*vulkan)), vr::VRCompositorError_None);
    EXPECT_EQ(headset::submissionCount(), 2u);
    // With copying off the eye is still marked as received, so a test must look at texels to know
    // whether the contents were read back.
    EXPECT_TRUE(headset::receivedImage(vr::Eye_Right).received);
    EXPECT_TRUE(headset::receivedImage(vr::Eye_Right).texels.empty());
}

TEST_F(SimulatedCompositor, BadSubmissionsAreRefusedWithoutTouchingTheDevice) {
    // Each case starts from this valid record and departs from it in one respect, so the expected
    // error can be traced to that one change.
    const vr::VulkanTextureData good = left->record(*vulkan);
    const struct {
        const char* label;
        vr::Eye eye;
        void (*edit)(vr::VulkanTextureData&);
        vr::TextureBounds bounds;
        vr::CompositorError error;
    } cases[] = {
        {"eye 2", static_cast<vr::Eye>(2), [](vr::VulkanTextureData&) {}, {0, 0, 1, 1},
         vr::VRCompositorError_IndexOutOfRange},
        {"no image", vr::Eye_Left, [](vr::VulkanTextureData& d) { d.image = 0; }, {0, 0, 1, 1},
         vr::VRCompositorError_InvalidTexture},
        {"no queue", vr::Eye_Left, [](vr::VulkanTextureData& d) { d.queue = nullptr; }, {0, 0, 1, 1},
         vr::VRCompositorError_InvalidTexture},
        {"no width", vr::Eye_Left, [](vr::VulkanTextureData& d) { d.width = 0; }, {0, 0, 1, 1},
         vr::VRCompositorError_InvalidTexture},
        {"multisampled", vr::Eye_Left, [](vr::VulkanTextureData& d) { d.sampleCount = VK_SAMPLE_COUNT_4_BIT; },
         {0, 0, 1, 1}, vr::VRCompositorError_InvalidTexture},
        {"depth format", vr::Eye_Left, [](vr::VulkanTextureData& d) { d.format = VK_FORMAT_D32_SFLOAT; },
         {0, 0, 1, 1}, vr::VRCompositorError_TextureUsesUnsupportedFormat},
        {"bounds beyond the texture", vr::Eye_Right, [](vr::VulkanTextureData&) {}, {0, 0, 1.5f, 1},
         vr::VRCompositorError_InvalidBounds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh copy per case keeps one edit from leaking into the next.
        vr::VulkanTextureData data = good;
        c.edit(data);
        EXPECT_EQ(submit(c.eye, data, c.bounds), c.error);
    }
    vr::VulkanTextureData data = good;
    // These cases concern the texture wrapper, not the record, so they call Submit directly: a
    // wrong type, a missing record and no texture at all.
    const vr::Texture notVulkan{&data, vr::TextureType_Invalid, vr::ColorSpace_Auto};
    const vr::Texture noHandle{nullptr, vr::TextureType_Vulkan, vr::ColorSpace_Auto};
    EXPECT_EQ(compositor->Submit(vr::Eye_Left, &notVulkan, nullptr, vr::Submit_Default),
              vr::VRCompositorError_InvalidTexture);
    EXPECT_EQ(compositor->Submit(vr::Eye_Left, &noHandle, nullptr, vr::Submit_Default),
              vr::VRCompositorError_InvalidTexture);
    EXPECT_EQ(compositor->Submit(vr::Eye_Left, nullptr, nullptr, vr::Submit_Default),
              vr::VRCompositorError_InvalidTexture);
    // None of the refusals may count as a submission. The fixture's check for an empty report list
    // covers these calls too.
    EXPECT_EQ(headset::submissionCount(), 0u);

    // Without bounds the whole image is shown.
    const vr::Texture texture{&data, vr::TextureType_Vulkan, vr::ColorSpace_Gamma};
    EXPECT_EQ(compositor->Submit(vr::Eye_Left, &texture, nullptr, vr::Submit_Default), vr::VRCompositorError_None);
    // Null bounds are received as the full range, and the colour space is passed on as given, here
    // Gamma instead of the Auto used by submit().
    EXPECT_EQ(headset::receivedImage(vr::Eye_Left).bounds.vMax, 1.0f);
    EXPECT_EQ(headset::receivedImage(vr::Eye_Left).colorSpace, vr::ColorSpace_Gamma);
}

} // namespace
