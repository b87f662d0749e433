// The VR system on the simulated headset: opening a device with VR and its fallbacks, the queries, poses
// and events, the submission slots, and the teardown that shuts the runtime down.
#include "recording.hpp"
#include "registry_home.hpp"
#include "texture_description.hpp"
#include "vr/simulated/simulated_headset.hpp"
#include "vr/vr_client.hpp"
#include "vr_system.hpp"
#include "vulkan_device.hpp"
#include "wgl/win32.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace headset = KavoPlatform::SimulatedHeadset;

namespace {

using namespace KavoVulkanTest;

// The debug settings with flags set to 1, which is what asks for VR here. The assignment replaces
// whatever flags debugSettings() had set.
kavo_device_open_settings vrSettings()
{
    kavo_device_open_settings settings = debugSettings();
    settings.flags = 1;
    return settings;
}

// Edits a copy of the current settings and puts it back whole, so a test names just the fields it
// changes and the others keep their values. The headset sees the change at setSettings, not while
// edit runs.
void changeHeadset(const std::function<void(headset::Settings&)>& edit)
{
    headset::Settings settings = headset::settings();
    edit(settings);
    headset::setSettings(settings);
}

// A registry naming the simulated headset, in its default settings, for the whole test.
class registered_headset {
public:
    // The home member is built before this body runs, so the runtime has a registry to go into.
    // The reset comes first because the headset's settings are shared by the whole process and an
    // earlier test may have changed them.
    registered_headset()
    {
        headset::reset();
        home.registerRuntime(KAVO_SIMULATED_HEADSET_LIBRARY);
    }
    // Puts the defaults back even when a fatal assertion ended the test early.
    ~registered_headset() { headset::reset(); }

    KavoTest::RegistryHome home;
};

// --- Opening ---------------------------------------------------------------------------------------------

struct opening_case {
    const char* name;
    bool registered;
    // Applied after the reset and before the device opens, since the faults it sets up are met
    // during opening.
    std::function<void(headset::Settings&)> edit;
    bool opens;
    // Tells a fallback from a success: a device may open without VR. Not looked at when opens is
    // false.
    bool withVR;
    std::string message; // printed while opening; empty: nothing
};

// Runs each row through one opening and checks that the device handle, the feature query, the VR
// system and the running state of the runtime tell the same story, then that closing leaves no
// runtime and no validation error.
TEST(VulkanVrOpening, FallbacksAndFailures)
{
    const auto none = [](headset::Settings&) {};
    // The rows show three outcomes. A runtime that cannot start, or cannot list its extensions,
    // costs only VR; an extension it lists but Vulkan lacks fails the opening; an unnamed GPU
    // keeps VR on device number 0. The start error is printed as its number, so
    // VRInitError_Driver_Failed appears as 200.
    const opening_case cases[] = {
        {"the headset", true, none, true, true, ""},
        {"no registry", false, none, true, false, ""},
        {"runtime start error", true, [](headset::Settings& s) { s.startError = vr::VRInitError_Driver_Failed; },
         true, false, "VR API initialization error code 200\n"},
        {"instance extension list fails", true, [](headset::Settings& s) { s.failInstanceExtensionList = true; },
         true, false, "Failed to retrieve the required Vulkan extension for VR\n"},
        {"device extension list fails", true, [](headset::Settings& s) { s.failDeviceExtensionList = true; }, true,
         false, ""},
        {"GPU not named", true, [](headset::Settings& s) { s.nameNoGpu = true; }, true, true,
         "Failed to find the physical device required for VR. Falling back to vulkan physical device number 0.\n"},
        {"missing instance extension", true,
         [](headset::Settings& s) { s.instanceExtensions.push_back("VK_KHR_no_such_instance_extension"); }, false,
         false, "Required extensions are missing.\n"},
        {"missing device extension", true,
         [](headset::Settings& s) { s.deviceExtensions.push_back("VK_KHR_no_such_device_extension"); }, false, false,
         "The device is missing some required extensions."},
    };
    for (const opening_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from the defaults and a new registry home; otherwise the fault of one
        // row, or the registration the "no registry" row must not find, would carry over.
        headset::reset();
        KavoTest::RegistryHome home;
        if (c.registered)
            home.registerRuntime(KAVO_SIMULATED_HEADSET_LIBRARY);
        changeHeadset(c.edit);
        // Declared outside the inner block so that it outlives the device and also counts errors
        // raised while the device is destroyed.
        validation_errors errors;
        {
            // The capture must begin before the device is constructed, because the messages are
            // printed during opening.
            KavoPlatform::DebugOutputCapture output;
            opened_device device(vrSettings());
            // An exact comparison: a row with an empty message fails if anything at all is
            // printed.
            EXPECT_EQ(output.text(), c.message);
            ASSERT_EQ(device.handle() != nullptr, c.opens);
            if (c.opens) {
                EXPECT_EQ(kavoIsFeatureSupportedOnDevice(device.handle(), 6), c.withVR ? 1 : 0);
                // This reference ends with the enclosing block, before the device closes, so it
                // does not keep the runtime running past the check below.
                owned<kavo::vr_system> system = adopt<kavo::vr_system>(kavoGetVRSystem(device.handle()));
                EXPECT_EQ(static_cast<bool>(system), c.withVR);
                EXPECT_EQ(device.device()->sharedContext->vrSystemInterface != nullptr, c.withVR);
                // The runtime runs only while a device uses it.
                EXPECT_EQ(headset::isRunning(), c.withVR);
                // A row that has VR and still prints a message is the one with the unnamed GPU;
                // the device in use must then be the number 0 that the message promises.
                if (c.withVR && !c.message.empty()) {
                    EXPECT_EQ(device.device()->physicalDevice, device.device()->physicalDevices.at(0));
                }
            }
        }
        // The device and the VR system are gone at this point, so nothing may be left holding the
        // runtime.
        EXPECT_FALSE(headset::isRunning());
        EXPECT_EQ(errors.count(), 0) << errors.messages();
    }
    headset::reset();
}

TEST(VulkanVrOpening, WithoutTheFlagTheRuntimeIsNotStarted)
{
    // The headset is registered and would start if asked, so the missing flag is the one reason
    // for the device having no VR.
    registered_headset registered;
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    EXPECT_FALSE(headset::isRunning());
    EXPECT_EQ(kavoGetVRSystem(device.handle()), nullptr);
    EXPECT_EQ(kavoIsFeatureSupportedOnDevice(device.handle(), 6), 0);
}

// --- A device with VR ------------------------------------------------------------------------------------

class VulkanVrSystem : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use the device
    // and the system without checking them again. TearDown still runs.
    void SetUp() override
    {
        ASSERT_NE(device.handle(), nullptr);
        system = adopt<kavo::vr_system>(kavoGetVRSystem(device.handle()));
        ASSERT_TRUE(system);
    }
    // Drops the test's reference to the VR system and then closes the device. Either of them would
    // keep the runtime running, so both must go before the check, and the error count is read last
    // to include what destruction reports.
    void TearDown() override
    {
        system = {};
        device.close();
        EXPECT_FALSE(headset::isRunning());
        EXPECT_EQ(errors.count(), 0) << errors.messages();
    }

    kavo_vr_system* handle() const { return system.handle(); }
    // Reaches the object behind the handle, for tests that look at the submission slots, which the
    // public functions do not show.
    KavoVulkan::KVkVrSystem& vrSystem() const { return *system.as<KavoVulkan::KVkVrSystem>(); }

    // The order of these members matters. They are built from the top down, so the runtime is
    // registered and the error count is listening before the device opens, and they are destroyed
    // in the opposite order.
    registered_headset registered;
    validation_errors errors;
    opened_device device{vrSettings()};
    owned<kavo::vr_system> system;
};

// Compares with expected[column][row]. Equality is exact because the values tested are copied from
// the runtime, not computed again, so no rounding is allowed for.
bool sameColumns(const kavo_float4x4& matrix, const float (&expected)[4][4])
{
    const kavo_float4* columns[] = {&matrix.c1, &matrix.c2, &matrix.c3, &matrix.c4};
    for (int c = 0; c < 4; ++c) {
        const float actual[] = {columns[c]->x, columns[c]->y, columns[c]->z, columns[c]->w};
        for (int r = 0; r < 4; ++r)
            if (actual[r] != expected[c][r])
                return false;
    }
    return true;
}

TEST_F(VulkanVrSystem, NameHandleAndRenderTargetSize)
{
    EXPECT_STREQ(kavoGetVRSystemName(handle()), "OpenVR");
    // The native handle is the runtime's own interface pointer, not a wrapper around it.
    EXPECT_EQ(kavoGetVRSystemNativeHandle(handle()), static_cast<void*>(vr::VRSystem()));
    kavo_extent2d size{};
    EXPECT_EQ(kavoGetVRRecommendedRenderTargetSize(handle(), &size), KAVO_SUCCESS);
    // The size the simulated headset recommends in its default settings, which the fixture has
    // just restored.
    EXPECT_EQ(size.width, 1440u);
    EXPECT_EQ(size.height, 1600u);
    EXPECT_EQ(kavoGetVRRecommendedRenderTargetSize(handle(), nullptr), KAVO_NULL_ARGUMENT);
}

TEST_F(VulkanVrSystem, EyeTransformsProjectionsAndTangents)
{
    changeHeadset([](headset::Settings& s) {
        // The runtime stores three rows of four with the translation in the last entry of each
        // row. Three different offsets make a swapped axis visible.
        s.eyeToHead[1] = {{{1, 0, 0, 0.25f}, {0, 1, 0, -0.5f}, {0, 0, 1, 0.75f}}};
        // Four different values, so that any two tangents exchanged on the way would show.
        s.tangents[0] = {-1.5f, 1.25f, -1.75f, 1.125f};
    });
    kavo_float4x4 transform{};
    ASSERT_EQ(kavoGetVREyeToHeadTransformInto(handle(), KAVO_VR_EYE_RIGHT, &transform), KAVO_SUCCESS);
    // The same transform as four columns: the row ends 0.25, -0.5 and 0.75 become the first three
    // entries of the last column, and the missing fourth row is filled in as 0, 0, 0, 1.
    const float widened[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.25f, -0.5f, 0.75f, 1}};
    EXPECT_TRUE(sameColumns(transform, widened));

    kavo_float4x4 projection{};
    ASSERT_EQ(kavoGetVRProjectionMatrix(handle(), KAVO_VR_EYE_LEFT, 0.1f, 100.0f, &projection), KAVO_SUCCESS);
    // The runtime is asked for the same eye and planes, so the test needs no projection formula of
    // its own; what it checks is the change from rows to columns.
    const vr::Matrix44 rowMajor = vr::VRSystem()->GetProjectionMatrix(vr::Eye_Left, 0.1f, 100.0f);
    float transposed[4][4];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            transposed[c][r] = rowMajor.m[r][c];
    EXPECT_TRUE(sameColumns(projection, transposed));
    EXPECT_NE(rowMajor.m[0][2], rowMajor.m[2][0]); // the matrix is not symmetric: transposing shows

    kavo_frustum_tangents tangents{};
    ASSERT_EQ(kavoGetVRProjectionFrustumTangents(handle(), KAVO_VR_EYE_LEFT, &tangents), KAVO_SUCCESS);
    EXPECT_EQ(tangents.left, -1.5f);
    EXPECT_EQ(tangents.right, 1.25f);
    EXPECT_EQ(tangents.bottom, 1.125f); // the runtime's bottom third, its top fourth
    EXPECT_EQ(tangents.top, -1.75f);
}

TEST_F(VulkanVrSystem, BadEyesAndNullDestinations)
{
    kavo_float4x4 matrix{};
    kavo_frustum_tangents tangents{};
    // The values just outside the two eyes, 0 and 1, on either side. The negative one would slip
    // past a check for too large a signed value alone.
    for (kavo_vr_eye eye : {2, -1}) {
        EXPECT_EQ(kavoGetVREyeToHeadTransformInto(handle(), eye, &matrix), KAVO_INVALID_ARGUMENT) << eye;
        EXPECT_EQ(kavoGetVRProjectionMatrix(handle(), eye, 0.1f, 10.0f, &matrix), KAVO_INVALID_ARGUMENT) << eye;
        EXPECT_EQ(kavoGetVRProjectionFrustumTangents(handle(), eye, &tangents), KAVO_INVALID_ARGUMENT) << eye;
    }
    // The eye is valid here, so the null destination is the only thing left to refuse.
    EXPECT_EQ(kavoGetVREyeToHeadTransformInto(handle(), 0, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoGetVRProjectionMatrix(handle(), 0, 0.1f, 10.0f, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoGetVRProjectionFrustumTangents(handle(), 0, nullptr), KAVO_NULL_ARGUMENT);
}

// Compares bytes, which is stricter than comparing fields: a -0.0f would count as not zero.
bool isAllZero(const kavo_vr_tracked_device_pose& pose)
{
    const kavo_vr_tracked_device_pose zero{};
    return std::memcmp(&pose, &zero, sizeof(pose)) == 0;
}

// Checks a pose against the runtime's for a connected device with valid tracking. Runtime entry
// m[row][column] must land in that column's component for the row, so m[0][3] is c4.x and m[1][0]
// is c1.y. The entries off the diagonal are chosen because a forgotten transposition would leave
// those on it unchanged.
void expectPose(const kavo_vr_tracked_device_pose& pose, const vr::TrackedDevicePose& from, uint32_t index,
                kavo_vr_tracked_device_class deviceClass)
{
    EXPECT_EQ(pose.device_id, index);
    EXPECT_EQ(pose.device_class, deviceClass);
    EXPECT_EQ(pose.device_role, 0u);
    EXPECT_EQ(pose.is_valid, 1);
    const kavo_float4& translation = pose.device_to_absolute_tracking.c4;
    EXPECT_EQ(translation.x, from.deviceToAbsoluteTracking.m[0][3]);
    EXPECT_EQ(translation.y, from.deviceToAbsoluteTracking.m[1][3]);
    EXPECT_EQ(translation.z, from.deviceToAbsoluteTracking.m[2][3]);
    // The runtime's matrix has no fourth row; the w components are filled in as 0 for the first
    // three columns and 1 for the translation.
    EXPECT_EQ(translation.w, 1.0f);
    EXPECT_EQ(pose.device_to_absolute_tracking.c1.y, from.deviceToAbsoluteTracking.m[1][0]);
    EXPECT_EQ(pose.device_to_absolute_tracking.c3.x, from.deviceToAbsoluteTracking.m[0][2]);
    EXPECT_EQ(pose.device_to_absolute_tracking.c3.w, 0.0f);
    EXPECT_EQ(pose.velocity.x, from.velocity.v[0]);
    EXPECT_EQ(pose.velocity.z, from.velocity.v[2]);
    EXPECT_EQ(pose.angular_velocity.y, from.angularVelocity.v[1]);
}

TEST_F(VulkanVrSystem, RenderPosesGoToTheTrackedListAndGamePosesToTheRenderList)
{
    // The current counts equal the maximum: they give the number of slots, not the number of
    // connected devices, and a caller must look at is_valid to find the used ones.
    EXPECT_EQ(kavoGetMaxVRTrackedDevicePoseCount(handle()), 64u);
    EXPECT_EQ(kavoGetCurrentVRTrackedDevicePoseCount(handle()), 64u);
    EXPECT_EQ(kavoGetMaxVRRenderTrackedDevicePoseCount(handle()), 64u);
    EXPECT_EQ(kavoGetCurrentVRRenderTrackedDevicePoseCount(handle()), 64u);
    // A class outside the runtime's five reads as 0.
    changeHeadset([](headset::Settings& s) { s.deviceClasses[1] = static_cast<vr::TrackedDeviceClass>(9); });
    // Copied after the edit, so the expected poses are the ones the runtime hands out in the wait
    // below.
    const headset::Settings settings = headset::settings();

    // One wait fills both lists. The checks after it read the tracked list against renderPoses and
    // the render list against gamePoses, a crossing that the function names do not suggest.
    ASSERT_EQ(kavoWaitAndFetchVRPoses(handle()), KAVO_SUCCESS);
    kavo_vr_tracked_device_pose pose{};
    ASSERT_EQ(kavoGetCurrentVRTrackedDevicePoseInto(handle(), 0, &pose), KAVO_SUCCESS);
    expectPose(pose, settings.renderPoses[0], 0, KAVO_VR_TRACKED_DEVICE_CLASS_HMD);
    ASSERT_EQ(kavoGetCurrentVRRenderTrackedDevicePoseInto(handle(), 0, &pose), KAVO_SUCCESS);
    expectPose(pose, settings.gamePoses[0], 0, KAVO_VR_TRACKED_DEVICE_CLASS_HMD);
    ASSERT_EQ(kavoGetCurrentVRTrackedDevicePoseInto(handle(), 1, &pose), KAVO_SUCCESS);
    // Device 1 has the unknown class 9 set above. Its class reads as invalid while its pose is
    // still handed on as valid.
    expectPose(pose, settings.renderPoses[1], 1, KAVO_VR_TRACKED_DEVICE_CLASS_INVALID);
    ASSERT_EQ(kavoGetCurrentVRRenderTrackedDevicePoseInto(handle(), 3, &pose), KAVO_SUCCESS);
    expectPose(pose, settings.gamePoses[3], 3, KAVO_VR_TRACKED_DEVICE_CLASS_TRACKING_REFERENCE);

    // The tracker that lost tracking (4) and the unused slots, 63 the last, read as all zeros.
    for (uint32_t index : {4u, 63u}) {
        // A nonzero mark, set again before the second query: the struct is all zeros after the
        // first one, and a query that wrote nothing would otherwise pass.
        pose.device_id = 77;
        ASSERT_EQ(kavoGetCurrentVRTrackedDevicePoseInto(handle(), index, &pose), KAVO_SUCCESS);
        EXPECT_TRUE(isAllZero(pose)) << index;
        pose.device_id = 77;
        ASSERT_EQ(kavoGetCurrentVRRenderTrackedDevicePoseInto(handle(), index, &pose), KAVO_SUCCESS);
        EXPECT_TRUE(isAllZero(pose)) << index;
    }
    // One past the last slot, 63.
    EXPECT_EQ(kavoGetCurrentVRTrackedDevicePoseInto(handle(), 64, &pose), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(kavoGetCurrentVRRenderTrackedDevicePoseInto(handle(), 64, &pose), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(kavoGetCurrentVRTrackedDevicePoseInto(handle(), 0, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoGetCurrentVRRenderTrackedDevicePoseInto(handle(), 0, nullptr), KAVO_NULL_ARGUMENT);
}

TEST_F(VulkanVrSystem, AFailedPoseWaitIsAnsweredAndKeepsThePoses)
{
    kavo_vr_tracked_device_pose pose{};
    ASSERT_EQ(kavoWaitAndFetchVRPoses(handle()), KAVO_SUCCESS);
    kavo_vr_tracked_device_pose before{};
    ASSERT_EQ(kavoGetCurrentVRTrackedDevicePoseInto(handle(), 0, &before), KAVO_SUCCESS);
    // Makes sure there is a real pose to keep; otherwise the comparison at the end could pass on
    // two empty ones.
    ASSERT_EQ(before.is_valid, 1);

    // The pose changes together with the error. A failed wait that still copied the poses would
    // bring 42 into c4.x and be caught by the byte comparison.
    changeHeadset([](headset::Settings& s) {
        s.poseWaitError = vr::VRCompositorError_RequestFailed;
        s.renderPoses[0].deviceToAbsoluteTracking.m[0][3] = 42.0f;
    });
    EXPECT_EQ(kavoWaitAndFetchVRPoses(handle()), KAVO_FAILED);
    ASSERT_EQ(kavoGetCurrentVRTrackedDevicePoseInto(handle(), 0, &pose), KAVO_SUCCESS);
    EXPECT_EQ(std::memcmp(&pose, &before, sizeof(pose)), 0);
}

TEST_F(VulkanVrSystem, QueriesNeverCopyAHalfWrittenPose)
{
    // Two pose sets whose every matrix entry tells which set it is; a copy that mixes them is torn.
    headset::Settings first = headset::settings();
    // Both sets start from the same settings and differ only in the matrix of device 0, the one
    // the loop reads.
    headset::Settings second = first;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column) {
            first.renderPoses[0].deviceToAbsoluteTracking.m[row][column] = 1.0f;
            second.renderPoses[0].deviceToAbsoluteTracking.m[row][column] = 2.0f;
        }
    std::atomic<bool> done{false};
    // One thread keeps replacing the poses while the test's own thread copies them out, so the
    // writes and the reads have to exclude each other inside the VR system.
    std::thread waiter([&] {
        for (int round = 0; round < 400; ++round) {
            // Even rounds install the set of ones and odd rounds the set of twos, so successive
            // waits overwrite the matrix with different values.
            headset::setSettings(round % 2 ? second : first);
            EXPECT_EQ(kavoWaitAndFetchVRPoses(handle()), KAVO_SUCCESS);
        }
        done = true;
    });
    int torn = 0;
    while (!done) {
        kavo_vr_tracked_device_pose pose{};
        ASSERT_EQ(kavoGetCurrentVRTrackedDevicePoseInto(handle(), 0, &pose), KAVO_SUCCESS);
        const kavo_float4x4& m = pose.device_to_absolute_tracking;
        // The twelve entries that come from the runtime. The w components are left out because
        // they are fixed at 0 and 1 and would look torn in an intact pose.
        const float values[] = {m.c1.x, m.c1.y, m.c1.z, m.c2.x, m.c2.y, m.c2.z,
                                m.c3.x, m.c3.y, m.c3.z, m.c4.x, m.c4.y, m.c4.z};
        // An intact copy is all ones or all twos and adds nothing. Nine ones followed by three
        // twos would add 3.
        for (float value : values)
            torn += value != values[0];
    }
    waiter.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(VulkanVrSystem, EventsOfTheHandedOnTypesWithTheirDataWords)
{
    // A null destination is answered with 0, as if there were no event.
    EXPECT_EQ(kavoPollVREvent(handle(), nullptr), 0);
    // A mix of types that are handed on and types that are not: 99, 109 and 300 must never reach
    // the caller.
    for (uint32_t type : {99u, 100u, 109u, 113u, 200u, 250u, 300u}) {
        vr::Event event{};
        event.eventType = type;
        event.trackedDeviceIndex = type % 7;
        event.eventAgeSeconds = 0.5f;
        // Every word is filled with its own nonzero value, such as 20001 for the first word of
        // type 200, so both a misplaced word and one that should have been cleared can be told.
        for (uint32_t i = 0; i < 13; ++i)
            event.data[i] = type * 100 + i + 1;
        headset::queueEvent(event);
    }
    struct expected_event {
        uint32_t type;
        uint32_t dataWords;
    };
    // The types expected back, in queue order, with the number of data words each carries. A
    // single poll must pass over unwanted events: the second returns 113 although 109 stands
    // before it.
    for (const expected_event expected : {expected_event{100, 0}, {113, 0}, {200, 1}, {250, 5}}) {
        kavo_vr_event event{};
        // Filled with a pattern so that words the poll leaves untouched do not read as the zeros
        // expected past the type's own words.
        std::memset(&event, 0xAB, sizeof(event));
        ASSERT_EQ(kavoPollVREvent(handle(), &event), 1);
        EXPECT_EQ(event.type, expected.type);
        EXPECT_EQ(event.tracked_device_index, expected.type % 7);
        EXPECT_EQ(event.event_age_seconds, 0.5f);
        // For type 250 the first five words must be 25001 to 25005 and the remaining three 0; for
        // type 100 all eight are 0, although the runtime's event had data in them.
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(event.data[i], i < expected.dataWords ? expected.type * 100 + i + 1 : 0u)
                << expected.type << " word " << i;
    }
    kavo_vr_event event{};
    EXPECT_EQ(kavoPollVREvent(handle(), &event), 0); // 300 was skipped, and nothing is left
}

TEST_F(VulkanVrSystem, ThreeSlotsArePreparedOnTheFirstGraphicsFamily)
{
    EXPECT_EQ(vrSystem().currentSlot, 0u);
    // The slots are complete before the first submission. Each fence must start unsignalled,
    // because Vulkan accepts no signalled fence in a queue submission.
    for (const KavoVulkan::KVkVrSubmissionSlot& slot : vrSystem().submissionSlots) {
        EXPECT_NE(slot.fence, VK_NULL_HANDLE);
        EXPECT_NE(slot.commandPool, VK_NULL_HANDLE);
        EXPECT_NE(slot.toCopySourceCommands, VK_NULL_HANDLE);
        EXPECT_NE(slot.backCommands, VK_NULL_HANDLE);
        EXPECT_FALSE(slot.inFlight);
        EXPECT_EQ(vkGetFenceStatus(device.device()->device, slot.fence), VK_NOT_READY);
    }
}

// --- Submission -----------------------------------------------------------------------------------------

constexpr uint32_t eyeSize = 32;

// An RGBA8 eye texture resting in the given usage mode, every texel of one colour.
owned<kavo::texture> eyeTexture(kavo_device* device, kavo_texture_usage_mask mainMode, uint32_t colour)
{
    kavo_texture_description description = describeTexture(KAVO_TEXTURE_KIND_2D, 28, eyeSize, eyeSize);
    // Copy destination serves the upload below, copy source the compositor and the read-back, and
    // colour attachment the clearing pass; sampled is one of the modes a texture may rest in.
    description.usage_modes = KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT |
                              KAVO_TEXTURE_USAGE_COPY_SOURCE | KAVO_TEXTURE_USAGE_COPY_DESTINATION;
    description.main_usage_mode = mainMode;
    owned<kavo::texture> texture = adopt<kavo::texture>(kavoCreateTexture(device, &description));
    EXPECT_TRUE(texture);
    // A failed creation returns an empty owner, so callers assert on the result before using its
    // handle.
    if (texture) {
        const std::vector<uint32_t> texels(eyeSize * eyeSize, colour);
        // A row takes 32 * 4 = 128 bytes and the whole image 32 * 32 * 4 = 4096.
        EXPECT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, eyeSize * 4, eyeSize * eyeSize * 4, texels.data()),
                  KAVO_SUCCESS);
    }
    return texture;
}

// The bytes an image of one colour should read back as. The colour is copied in the machine's byte
// order, so on a little-endian one 0xFF0000FF becomes FF 00 00 FF for each texel.
std::vector<uint8_t> texelsOf(uint32_t colour)
{
    std::vector<uint8_t> bytes(eyeSize * eyeSize * 4);
    for (size_t i = 0; i < bytes.size(); i += 4)
        std::memcpy(&bytes[i], &colour, 4);
    return bytes;
}

// Reads the texture back through the public function, which checks the contents and also that the
// texture is where the device believes it to be: a wrong layout would be reported by the
// validation layer and counted in TearDown. A failed read ends this helper, not the calling test.
void expectReadsAs(kavo_texture* texture, uint32_t colour)
{
    std::vector<uint8_t> read(eyeSize * eyeSize * 4);
    ASSERT_EQ(kavoReadTextureData(texture, 0, 0, eyeSize * 4, eyeSize * eyeSize * 4, read.data()), KAVO_SUCCESS);
    EXPECT_EQ(read, texelsOf(colour));
}

constexpr uint32_t red = 0xFF0000FFu;   // bytes R, G, B, A
constexpr uint32_t green = 0xFF00FF00u;

TEST_F(VulkanVrSystem, EyeImagesArriveIntactAndTheTexturesComeBack)
{
    // One texture rests in sampled usage, the other as a colour attachment.
    owned<kavo::texture> left = eyeTexture(device.handle(), KAVO_TEXTURE_USAGE_SAMPLED, red);
    owned<kavo::texture> right = eyeTexture(device.handle(), KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT, green);
    ASSERT_TRUE(left && right);
    ASSERT_EQ(kavoSubmitVREyeRenderTargets(handle(), left.handle(), right.handle()), KAVO_SUCCESS);

    // The submission must name the device's first graphics queue, so the handle and family the
    // compositor received are compared with that one.
    const KavoVulkan::KVkCommandQueue& queue =
        *device.device()->graphicsCommandQueues.front().as<KavoVulkan::KVkCommandQueue>();
    // The eyes have different colours, so exchanged images would be noticed.
    const std::pair<vr::Eye, uint32_t> eyes[] = {{vr::Eye_Left, red}, {vr::Eye_Right, green}};
    for (auto [eye, colour] : eyes) {
        SCOPED_TRACE(eye);
        const headset::ReceivedImage received = headset::receivedImage(eye);
        ASSERT_TRUE(received.received);
        EXPECT_EQ(received.texels, texelsOf(colour));
        EXPECT_EQ(received.texture.width, eyeSize);
        EXPECT_EQ(received.texture.height, eyeSize);
        EXPECT_EQ(received.texture.format, static_cast<uint32_t>(VK_FORMAT_R8G8B8A8_UNORM));
        EXPECT_EQ(received.texture.sampleCount, static_cast<uint32_t>(VK_SAMPLE_COUNT_1_BIT));
        EXPECT_EQ(received.texture.device, device.device()->device);
        EXPECT_EQ(received.texture.physicalDevice, device.device()->physicalDevice);
        EXPECT_EQ(received.texture.instance, device.device()->vulkanInstance);
        EXPECT_EQ(received.texture.queue, queue.queue);
        EXPECT_EQ(received.texture.queueFamilyIndex, queue.queueFamilyIndex);
        EXPECT_EQ(received.colorSpace, vr::ColorSpace_Auto);
        // The whole texture is offered to the compositor, without cropping or flipping.
        EXPECT_EQ(received.bounds.uMin, 0.0f);
        EXPECT_EQ(received.bounds.vMax, 1.0f);
    }
    // Both are back in their main usage mode: reading them moves them from there without a report.
    expectReadsAs(left.handle(), red);
    expectReadsAs(right.handle(), green);
}

// An eye texture cleared in a render pass of a command list on the default queue, as an application
// draws an eye: the list is closed and added to the queue, and nothing waits for it. The objects the
// list uses are kept until the queue has run it.
struct cleared_eye {
    // Members are destroyed from the last to the first, so the list goes before the framebuffer,
    // the view and the pass it refers to.
    owned<kavo::renderpass> pass;
    owned<kavo::texture_view> view;
    owned<kavo::framebuffer> framebuffer;
    owned<kavo::command_list> list;
};

// Records and queues one clearing pass and returns without waiting. The caller must keep the
// result until the queue has finished, since the GPU may still be using what it holds. On a failed
// creation the result comes back incomplete and nothing is queued.
cleared_eye clearInAPass(kavo_device* device, kavo_command_queue* queue, kavo_command_allocator* allocator,
                         kavo_texture* texture)
{
    cleared_eye eye;
    eye.pass = clearingPass(device, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
    eye.view = adopt<kavo::texture_view>(kavoGetOrCreateFullTextureView(texture));
    kavo_texture_view* views[] = {eye.view.handle()};
    eye.framebuffer = adopt<kavo::framebuffer>(kavoCreateFrameBuffer(device, eyeSize, eyeSize, 1, views, nullptr));
    eye.list =
        adopt<kavo::command_list>(kavoCreateCommandList(device, KAVO_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr));
    EXPECT_TRUE(eye.pass && eye.framebuffer && eye.list);
    if (!eye.pass || !eye.framebuffer || !eye.list)
        return eye;
    // Nothing is drawn between begin and end: the pass itself does the clearing, and the texture
    // ends in the mode it rests in.
    EXPECT_EQ(kavoBeginRenderPass(eye.list.handle(), eye.pass.handle(), eye.framebuffer.handle(), 0), KAVO_SUCCESS);
    EXPECT_EQ(kavoEndRenderPass(eye.list.handle()), KAVO_SUCCESS);
    // Recording must be closed before the list goes to the queue.
    EXPECT_EQ(kavoCloseCommandList(eye.list.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoAddCommandList(queue, eye.list.handle()), KAVO_SUCCESS);
    return eye;
}

TEST_F(VulkanVrSystem, EyeImagesDrawnInCommandListsArriveAsDrawn)
{
    // The submission follows the application's passes on the queue without a wait in between: the
    // compositor must read what the passes wrote (red), not the colours uploaded before, each image
    // moved from the usage mode it rests in after the pass (images resting in copy-source usage go as
    // they are), with no hazard reported by synchronization validation.
    const kavo_texture_usage_mask modes[] = {KAVO_TEXTURE_USAGE_SAMPLED, KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT,
                                             KAVO_TEXTURE_USAGE_COPY_SOURCE};
    owned<kavo::command_queue> queue = adopt<kavo::command_queue>(kavoGetDefaultCommandQueue(device.handle()));
    owned<kavo::command_allocator> allocator = adopt<kavo::command_allocator>(
        kavoCreateCommandAllocator(device.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, queue.handle()));
    ASSERT_TRUE(allocator);
    for (kavo_texture_usage_mask mode : modes) {
        SCOPED_TRACE(mode);
        // Uploaded green and white, so the red expected later can only have come from the passes.
        owned<kavo::texture> left = eyeTexture(device.handle(), mode, green);
        owned<kavo::texture> right = eyeTexture(device.handle(), mode, 0xFFFFFFFFu);
        ASSERT_TRUE(left && right);
        // The two lists are added in this order, left and then right, and both are on the queue
        // before the submission. The array keeps their objects alive to the end of the round.
        const cleared_eye drawn[] = {clearInAPass(device.handle(), queue.handle(), allocator.handle(), left.handle()),
                                     clearInAPass(device.handle(), queue.handle(), allocator.handle(), right.handle())};
        ASSERT_EQ(kavoSubmitVREyeRenderTargets(handle(), left.handle(), right.handle()), KAVO_SUCCESS);
        // Checked before the queue is finished explicitly, so the order between the passes and the
        // compositor's read has to come from the submission itself.
        EXPECT_EQ(headset::receivedImage(vr::Eye_Left).texels, texelsOf(red));
        EXPECT_EQ(headset::receivedImage(vr::Eye_Right).texels, texelsOf(red));
        // The lists must have run before the array above is destroyed at the end of the round.
        ASSERT_EQ(kavoFinishQueueExecution(queue.handle()), KAVO_SUCCESS);
        // Back in the mode they rest in: a read moves them from there.
        expectReadsAs(left.handle(), red);
        expectReadsAs(right.handle(), red);
    }
}

TEST_F(VulkanVrSystem, SubmissionsTurnTheThreeSlotsAndKeepNoTexture)
{
    owned<kavo::texture> left = eyeTexture(device.handle(), KAVO_TEXTURE_USAGE_SAMPLED, red);
    owned<kavo::texture> right = eyeTexture(device.handle(), KAVO_TEXTURE_USAGE_SAMPLED, green);
    ASSERT_TRUE(left && right);
    for (uint64_t round = 1; round <= 4; ++round) {
        ASSERT_EQ(kavoSubmitVREyeRenderTargets(handle(), left.handle(), right.handle()), KAVO_SUCCESS);
        // The turn goes 1, 2, 0, 1, so the fourth round uses slot 0 a second time and would fail
        // if the first had left it unusable. Each round counts two submissions, one per eye, which
        // makes 8 at the end.
        EXPECT_EQ(vrSystem().currentSlot, round % 3);
        EXPECT_EQ(headset::submissionCount(), 2 * round);
    }
    // Even the slot used last is free again when the call has returned: no texture is held, and
    // the fence is back to unsignalled for its next batch.
    for (const KavoVulkan::KVkVrSubmissionSlot& slot : vrSystem().submissionSlots) {
        EXPECT_FALSE(slot.inFlight);
        EXPECT_FALSE(slot.leftEyeTexture || slot.rightEyeTexture);
        EXPECT_EQ(vkGetFenceStatus(device.device()->device, slot.fence), VK_NOT_READY);
    }
    // The same texture for both eyes moves once each way.
    ASSERT_EQ(kavoSubmitVREyeRenderTargets(handle(), left.handle(), left.handle()), KAVO_SUCCESS);
    EXPECT_EQ(headset::receivedImage(vr::Eye_Right).texels, texelsOf(red));
    expectReadsAs(left.handle(), red);
}

TEST_F(VulkanVrSystem, CopySourceTexturesGoToTheCompositorAsTheyAre)
{
    owned<kavo::texture> left = eyeTexture(device.handle(), KAVO_TEXTURE_USAGE_COPY_SOURCE, red);
    owned<kavo::texture> right = eyeTexture(device.handle(), KAVO_TEXTURE_USAGE_COPY_SOURCE, green);
    ASSERT_TRUE(left && right);
    ASSERT_EQ(kavoSubmitVREyeRenderTargets(handle(), left.handle(), right.handle()), KAVO_SUCCESS);
    EXPECT_EQ(headset::receivedImage(vr::Eye_Left).texels, texelsOf(red));
    EXPECT_EQ(headset::receivedImage(vr::Eye_Right).texels, texelsOf(green));
    // The turn passes to the next slot even though neither texture had to be moved, and slot 0 is
    // not left marked as in flight.
    EXPECT_EQ(vrSystem().currentSlot, 1u);
    EXPECT_FALSE(vrSystem().submissionSlots[0].inFlight);
    expectReadsAs(left.handle(), red);
}

TEST_F(VulkanVrSystem, ACompositorFailureIsAnsweredAndTheTexturesMoveBack)
{
    owned<kavo::texture> left = eyeTexture(device.handle(), KAVO_TEXTURE_USAGE_SAMPLED, red);
    owned<kavo::texture> right = eyeTexture(device.handle(), KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT, green);
    ASSERT_TRUE(left && right);
    // Set after the textures are created, so the compositor's refusal is the only thing that goes
    // wrong. By then they have been moved for it, and the failure path has to move them back.
    changeHeadset([](headset::Settings& s) { s.submitError = vr::VRCompositorError_RequestFailed; });
    EXPECT_EQ(kavoSubmitVREyeRenderTargets(handle(), left.handle(), right.handle()), KAVO_FAILED);
    // A failed submission keeps its turn, so the next attempt uses slot 0 again.
    EXPECT_EQ(vrSystem().currentSlot, 0u);
    EXPECT_EQ(headset::submissionCount(), 0u);
    // The textures are back in their main usage: they are read and submitted again without a report.
    expectReadsAs(left.handle(), red);
    expectReadsAs(right.handle(), green);

    // The second attempt shows that the failure left slot 0, its command buffers and its fence fit
    // for use.
    changeHeadset([](headset::Settings& s) { s.submitError = vr::VRCompositorError_None; });
    EXPECT_EQ(kavoSubmitVREyeRenderTargets(handle(), left.handle(), right.handle()), KAVO_SUCCESS);
    EXPECT_EQ(vrSystem().currentSlot, 1u);
    EXPECT_EQ(headset::receivedImage(vr::Eye_Right).texels, texelsOf(green));
}

TEST_F(VulkanVrSystem, SubmissionsShareTheQueueWithTheImplicitLists)
{
    // The compositor reads the images on the device's first graphics queue, as the implicit lists and
    // the slots' batches submit to it: every use holds the queue's lock (the layer reports two threads
    // in one VkQueue otherwise).
    owned<kavo::texture> left = eyeTexture(device.handle(), KAVO_TEXTURE_USAGE_SAMPLED, red);
    owned<kavo::texture> right = eyeTexture(device.handle(), KAVO_TEXTURE_USAGE_SAMPLED, green);
    // Only the uploading thread touches this texture and only the test's own thread the other two,
    // so what the threads share is the queue and not an image.
    owned<kavo::texture> other = eyeTexture(device.handle(), KAVO_TEXTURE_USAGE_SAMPLED, red);
    ASSERT_TRUE(left && right && other);
    constexpr int rounds = 60;
    // Both threads count into it, so it has to be atomic. It is checked after the join, when
    // neither can add to it any more.
    std::atomic<int> failures{0};
    std::thread uploader([&] {
        const std::vector<uint32_t> texels(eyeSize * eyeSize, green);
        for (int round = 0; round < rounds; ++round)
            if (kavoUploadTextureData(other.handle(), 0, 0, eyeSize * 4, eyeSize * eyeSize * 4, texels.data()) !=
                KAVO_SUCCESS)
                ++failures;
    });
    for (int round = 0; round < rounds; ++round)
        if (kavoSubmitVREyeRenderTargets(handle(), left.handle(), right.handle()) != KAVO_SUCCESS)
            ++failures;
    uploader.join();
    EXPECT_EQ(failures, 0);
    // Two images for each of the 60 rounds, 120 in all: uploads in between must not cost a
    // submission.
    EXPECT_EQ(headset::submissionCount(), 2u * rounds);
}

// Tries the null on either side with a good texture on the other. The refusal comes before
// anything is done: the turn stays at slot 0 and the compositor, which takes the eyes one by one,
// has received neither.
TEST_F(VulkanVrSystem, SubmissionRefusesNullTextures)
{
    owned<kavo::texture> texture = eyeTexture(device.handle(), KAVO_TEXTURE_USAGE_SAMPLED, red);
    EXPECT_EQ(kavoSubmitVREyeRenderTargets(handle(), nullptr, texture.handle()), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoSubmitVREyeRenderTargets(handle(), texture.handle(), nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(vrSystem().currentSlot, 0u);
    EXPECT_EQ(headset::submissionCount(), 0u);
}

TEST_F(VulkanVrSystem, DestructionWaitsForASlotInFlight)
{
    // A slot whose batch the GPU may still be running when the VR system goes: its fence and command
    // buffers may be destroyed only once the batch has run (the layer reports it otherwise).
    KavoVulkan::KVkVrSubmissionSlot& slot = vrSystem().submissionSlots[0];
    VkCommandBufferBeginInfo beginInfo{};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // An empty command buffer is enough: what matters is that the batch owns the buffer and
    // signals the slot's fence when it has run.
    ASSERT_EQ(vkBeginCommandBuffer(slot.backCommands, &beginInfo), VK_SUCCESS);
    ASSERT_EQ(vkEndCommandBuffer(slot.backCommands), VK_SUCCESS);
    VkSubmitInfo submitInfo{};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.commandBufferCount = 1;
    submitInfo.pCommandBuffers = &slot.backCommands;
    // Sent through the queue object, as the device's other work is, with the slot's fence so that
    // destruction has something to wait on.
    ASSERT_EQ(device.device()->graphicsCommandQueues.front().as<KavoVulkan::KVkCommandQueue>()->submit(
                  1, &submitInfo, slot.fence),
              VK_SUCCESS);
    // Set by hand, because a submission through the public function has cleared it by the time it
    // returns. The flag puts the slot in the state destruction must handle.
    slot.inFlight = true;
    // The VR system goes first, while the device (which would wait for the GPU at its own end) lives on.
    device.device()->vrSystem = {};
    // The device held one reference and the test the other; with both gone the system is destroyed
    // here, while the device is still open. Validation errors from it are counted in TearDown,
    // where releasing the emptied owner again does nothing.
    system = {};
}

// --- Teardown --------------------------------------------------------------------------------------------

TEST(VulkanVrTeardown, TheDeviceReleasedBeforeTheVrSystem)
{
    registered_headset registered;
    // Declared before the device, so that errors from both the early closing of the device and the
    // later end of the VR system are counted.
    validation_errors errors;
    opened_device device(vrSettings());
    ASSERT_NE(device.handle(), nullptr);
    owned<kavo::vr_system> system = adopt<kavo::vr_system>(kavoGetVRSystem(device.handle()));
    ASSERT_TRUE(system);
    // The test still holds the VR system, which has to outlive its device without using it again.
    device.close();

    // The queries use only the runtime, which the VR system keeps running.
    EXPECT_TRUE(headset::isRunning());
    kavo_extent2d size{};
    EXPECT_EQ(kavoGetVRRecommendedRenderTargetSize(system.handle(), &size), KAVO_SUCCESS);
    EXPECT_EQ(size.width, 1440u);
    EXPECT_EQ(kavoWaitAndFetchVRPoses(system.handle()), KAVO_SUCCESS);
    kavo_vr_tracked_device_pose pose{};
    EXPECT_EQ(kavoGetCurrentVRTrackedDevicePoseInto(system.handle(), 0, &pose), KAVO_SUCCESS);
    EXPECT_EQ(pose.is_valid, 1);
    // Submission needs the device (here with textures of another one).
    {
        // A second device, opened without VR, because the first can no longer create textures. The
        // VR system must refuse from its own state, before it looks at whose texture this is.
        opened_device other;
        owned<kavo::texture> texture = eyeTexture(other.handle(), KAVO_TEXTURE_USAGE_SAMPLED, red);
        ASSERT_TRUE(texture);
        EXPECT_EQ(kavoSubmitVREyeRenderTargets(system.handle(), texture.handle(), texture.handle()),
                  KAVO_INVALID_STATE);
    }
    EXPECT_EQ(headset::submissionCount(), 0u);

    // This was the last reference, so the runtime has to stop here and not at the closing of the
    // device.
    system = {};
    EXPECT_FALSE(headset::isRunning());
    EXPECT_EQ(errors.count(), 0) << errors.messages();
}

// The runtime is one for the process, so its lifetime has to follow the number of its users: the
// second device finds it already started, and closing the first must not take it away from the
// second.
TEST(VulkanVrTeardown, TwoDevicesShareTheRuntimeUntilTheLastGoes)
{
    registered_headset registered;
    validation_errors errors;
    opened_device first(vrSettings());
    opened_device second(vrSettings());
    ASSERT_TRUE(first.handle() && second.handle());
    EXPECT_EQ(kavoIsFeatureSupportedOnDevice(second.handle(), 6), 1);
    first.close();
    EXPECT_TRUE(headset::isRunning());
    // The last user is gone, and only now may the runtime shut down.
    second.close();
    EXPECT_FALSE(headset::isRunning());
    EXPECT_EQ(errors.count(), 0) << errors.messages();
}

} // namespace
