// Renders one frame for each eye of the headset and submits the two to its compositor through the Vulkan
// library, then writes the two images the compositor received as PNG files.
//
// The headset is the project's simulated one, found through the VR path registry as any runtime is (the
// sample's test points XDG_CONFIG_HOME at a registry naming it); the sample links the simulated runtime
// too, to read back what its compositor received. Each eye's frame is drawn on the CPU with the eye's
// projection and the headset's pose (a floor grid and a marker on every tracked device) and uploaded
// into the eye's texture.
//
//   kavo_vr_frame [--left FILE] [--right FILE]
#include "kavo.h"
#include "png_file.hpp"
#include "vr/simulated/simulated_headset.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

template <typename T> using owned = std::unique_ptr<T, kavo_error_code (*)(T*)>;

int fail(const char* what)
{
    std::fprintf(stderr, "kavo_vr_frame: %s\n", what);
    return 1;
}

// Column-major 4x4 matrices as the interface gives them.
struct matrix {
    float m[4][4]; // [column][row]
};

matrix fromInterface(const kavo_float4x4& source)
{
    const kavo_float4* columns[] = {&source.c1, &source.c2, &source.c3, &source.c4};
    matrix result{};
    for (int c = 0; c < 4; ++c) {
        result.m[c][0] = columns[c]->x;
        result.m[c][1] = columns[c]->y;
        result.m[c][2] = columns[c]->z;
        result.m[c][3] = columns[c]->w;
    }
    return result;
}

matrix multiply(const matrix& a, const matrix& b)
{
    matrix result{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                result.m[c][r] += a.m[k][r] * b.m[c][k];
    return result;
}

// The inverse of a rotation followed by a translation.
matrix inverseRigid(const matrix& a)
{
    matrix result{};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            result.m[c][r] = a.m[r][c];
    for (int r = 0; r < 3; ++r)
        result.m[3][r] = -(result.m[0][r] * a.m[3][0] + result.m[1][r] * a.m[3][1] + result.m[2][r] * a.m[3][2]);
    result.m[3][3] = 1.0f;
    return result;
}

struct point {
    float x, y, z;
    uint32_t colour; // bytes R, G, B, A
    float size;      // metres
};

// Splats every point as a square of its size at its distance; depth in clip space goes from 0 to 1.
void drawEye(std::vector<uint32_t>& pixels, uint32_t width, uint32_t height, const matrix& viewProjection,
             const std::vector<point>& scene)
{
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[y * width + x] = 0xFF000000u | ((40 + 60 * y / height) << 16) | ((20 + 30 * y / height) << 8) | 20;
    for (const point& p : scene) {
        float clip[4];
        for (int r = 0; r < 4; ++r)
            clip[r] = viewProjection.m[0][r] * p.x + viewProjection.m[1][r] * p.y + viewProjection.m[2][r] * p.z +
                      viewProjection.m[3][r];
        if (clip[3] <= 0.0f || clip[2] < 0.0f || clip[2] > clip[3])
            continue;
        const float cx = (clip[0] / clip[3] * 0.5f + 0.5f) * width;
        // Points above the eye come out with a positive y; the image's rows go top first.
        const float cy = (0.5f - clip[1] / clip[3] * 0.5f) * height;
        const float radius = std::max(1.0f, p.size * viewProjection.m[0][0] * width * 0.5f / clip[3]);
        for (int y = static_cast<int>(cy - radius); y <= static_cast<int>(cy + radius); ++y)
            for (int x = static_cast<int>(cx - radius); x <= static_cast<int>(cx + radius); ++x)
                if (x >= 0 && y >= 0 && x < static_cast<int>(width) && y < static_cast<int>(height))
                    pixels[y * width + x] = p.colour;
    }
}

owned<kavo_texture> eyeTexture(kavo_device* device, uint32_t width, uint32_t height)
{
    kavo_texture_description description{};
    description.type = KAVO_TEXTURE_KIND_2D;
    description.width = width;
    description.height = height;
    description.depth = 1;
    description.layers = 1;
    description.miplevels = 1;
    description.format = 28; // RGBA8
    description.usage_modes = KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT |
                              KAVO_TEXTURE_USAGE_COPY_SOURCE | KAVO_TEXTURE_USAGE_COPY_DESTINATION;
    description.main_usage_mode = KAVO_TEXTURE_USAGE_SAMPLED;
    description.sample_count = 1;
    return owned<kavo_texture>(kavoCreateTexture(device, &description), kavoReleaseTexture);
}

} // namespace

int main(int argc, char** argv)
{
    std::string outputs[2] = {"vr_left_eye.png", "vr_right_eye.png"};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--left") == 0)
            outputs[0] = argv[i + 1];
        else if (std::strcmp(argv[i], "--right") == 0)
            outputs[1] = argv[i + 1];
        else
            return fail("usage: kavo_vr_frame [--left FILE] [--right FILE]");
    }

    kavo_platform* platform = nullptr;
    if (kavoGetPlatforms(1, &platform, nullptr) != KAVO_SUCCESS || !platform)
        return fail("no Vulkan platform");
    kavo_device_open_settings settings{};
    settings.application_name = "kavo_vr_frame";
    settings.flags = 1; // with VR
    owned<kavo_device> device(kavoOpenDevice(platform, &settings), kavoReleaseDevice);
    if (!device)
        return fail("the device does not open");
    owned<kavo_vr_system> vr(kavoGetVRSystem(device.get()), kavoReleaseVRSystem);
    if (!vr || !kavoIsFeatureSupportedOnDevice(device.get(), KAVO_FEATURE_VR_DISPLAY))
        return fail("no headset: is a VR runtime registered?");

    // A quarter of the recommended size in each direction keeps the CPU drawing short.
    kavo_extent2d size{};
    kavoGetVRRecommendedRenderTargetSize(vr.get(), &size);
    const uint32_t width = std::max(1u, size.width / 4);
    const uint32_t height = std::max(1u, size.height / 4);

    if (kavoWaitAndFetchVRPoses(vr.get()) != KAVO_SUCCESS)
        return fail("no poses");
    kavo_vr_tracked_device_pose head{};
    kavoGetCurrentVRTrackedDevicePoseInto(vr.get(), 0, &head);
    if (!head.is_valid || head.device_class != KAVO_VR_TRACKED_DEVICE_CLASS_HMD)
        return fail("the headset is not tracked");

    // A floor grid in front of the headset, and a marker on every other tracked device.
    std::vector<point> scene;
    for (int i = -10; i <= 10; ++i)
        for (int j = -10; j <= 10; ++j)
            scene.push_back({i * 0.25f, 0.0f, j * 0.25f - 1.5f, (i + j) % 2 ? 0xFFB0B0B0u : 0xFF606060u, 0.03f});
    for (uint32_t index = 1; index < kavoGetCurrentVRTrackedDevicePoseCount(vr.get()); ++index) {
        kavo_vr_tracked_device_pose pose{};
        if (kavoGetCurrentVRTrackedDevicePoseInto(vr.get(), index, &pose) != KAVO_SUCCESS || !pose.is_valid)
            continue;
        const kavo_float4& at = pose.device_to_absolute_tracking.c4;
        const bool controller = pose.device_class == KAVO_VR_TRACKED_DEVICE_CLASS_CONTROLLER;
        scene.push_back({at.x, at.y, at.z, controller ? 0xFF30C0F0u : 0xFF3050F0u, 0.06f});
    }

    const matrix headToWorld = fromInterface(head.device_to_absolute_tracking);
    owned<kavo_texture> textures[2] = {eyeTexture(device.get(), width, height),
                                       eyeTexture(device.get(), width, height)};
    std::vector<uint32_t> pixels(width * height);
    for (kavo_vr_eye eye : {KAVO_VR_EYE_LEFT, KAVO_VR_EYE_RIGHT}) {
        kavo_float4x4 projection{};
        kavo_float4x4 eyeToHead{};
        if (!textures[eye] || kavoGetVRProjectionMatrix(vr.get(), eye, 0.1f, 30.0f, &projection) != KAVO_SUCCESS ||
            kavoGetVREyeToHeadTransformInto(vr.get(), eye, &eyeToHead) != KAVO_SUCCESS)
            return fail("an eye cannot be set up");
        const matrix view = inverseRigid(multiply(headToWorld, fromInterface(eyeToHead)));
        drawEye(pixels, width, height, multiply(fromInterface(projection), view), scene);
        if (kavoUploadTextureData(textures[eye].get(), 0, 0, width * 4, width * height * 4, pixels.data()) !=
            KAVO_SUCCESS)
            return fail("an eye image cannot be uploaded");
    }
    if (kavoSubmitVREyeRenderTargets(vr.get(), textures[0].get(), textures[1].get()) != KAVO_SUCCESS)
        return fail("the compositor does not take the eye images");

    for (vr::Eye eye : {vr::Eye_Left, vr::Eye_Right}) {
        const KavoPlatform::SimulatedHeadset::ReceivedImage received =
            KavoPlatform::SimulatedHeadset::receivedImage(eye);
        if (!received.received || received.texels.size() != size_t{width} * height * 4)
            return fail("the compositor received no image");
        if (!KavoSamples::writePng(outputs[eye], received.texels, width, height, true))
            return fail("cannot write the PNG file");
        std::printf("wrote %s (%u x %u)\n", outputs[eye].c_str(), width, height);
    }
    return 0;
}
