// The frame table: every rendering behaviour both libraries share, drawn through the C interface of a
// library loaded at run time, read back and compared with the image the frame should give (exact where
// the arithmetic is exact, within 1 per channel elsewhere), and the same frame drawn by every library
// listed (or, with one library, by two devices of it) compared between them.
//
// Images are compared in memory order: the first row read back is the one at normalised device y = -1
// and texture coordinate v = 0, on both libraries. Windings are named in memory order too, with y
// growing from the first row; a device whose NDC origin is top-left sees each one turned over and is
// given the other front face (frame_device::frontFace).
#include "frame_device.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

namespace KavoFrames {
namespace {

using L = kavo_loader_table;

// ---- The libraries -----------------------------------------------------------------------------------

struct library_entry {
    const char* label;
    const char* fileName;
    // Whether barriers recorded into a list are carried out; where not, they answer -7 and the
    // library orders a dispatch before the draws that read its results itself.
    bool recordsBarriers;
    // Whether the anisotropic filter filters anisotropically; the OpenGL library applies no anisotropy
    // and filters it trilinearly.
    bool filtersAnisotropically;
};

// The libraries every frame runs on; the parity tests compare the images of the second with the first's.
const library_entry libraries[] = {
    {"OpenGL", "libKavoOpenGL.so.0", false, false},
    {"Vulkan", "libKavoVulkan.so.0", true, true},
};

// ---- The frames --------------------------------------------------------------------------------------

enum class frame_kind {
    shapes,        // coloured shapes through a command list, one pipeline per draw
    tracked,       // the same through a state tracker, which builds the pipelines
    instanced,     // one rectangle, instanced with per-instance offsets and per-two-instances colours
    sampled,       // textured quads through a sampler
    computed,      // draw records written by a dispatch, drawn indirectly
    immediate,     // a scene of the immediate renderer
    lit,           // quads of the immediate renderer lit per vertex
    culled,        // quads of the immediate renderer of both windings, culled
};

// The coloured shapes, in pixels. Rectangles run counter-clockwise unless named otherwise; no pixel
// centre lies on an edge of the triangle.
enum class shape { triangle, indexedQuad, centre, full, small, leftCcw, rightCw };

struct draw {
    shape what;
    colour tint{1, 1, 1, 1};
    float dx = 0, dy = 0;   // pixels
    float depth = 0;
    raster_state state{};
    uint32_t stencilReference = 0;
};

// A texture given, level by level, as the bytes of its format and as the colours it should decode to.
struct texture_level {
    texels decoded;
    std::vector<uint8_t> bytes;
    uint32_t rowPitch;
};

struct texture_data {
    kavo_texture_format format;
    std::vector<texture_level> levels;
};

struct textured_quad {
    float x0, y0, x1, y1;   // pixels
    float u0, v0, u1, v1;
};

struct frame {
    frame(std::string frameName, frame_kind frameKind, std::vector<draw> frameDraws = {})
        : name(std::move(frameName)), kind(frameKind), draws(std::move(frameDraws))
    {
    }

    std::string name;
    frame_kind kind;
    std::vector<draw> draws;
    uint32_t samples = 1;
    bool depthStencil = false;
    // sampled frames
    std::shared_ptr<const texture_data> texture;
    kavo_sampler_filter filter = KAVO_FILTER_MIN_MAG_MIP_POINT;
    kavo_address_mode address = KAVO_TEXTURE_ADDRESS_MODE_CLAMP;
    std::vector<textured_quad> quads;
    // instanced frames: the instance count and base instance of each draw
    std::vector<std::pair<uint32_t, uint32_t>> instanceDraws;
    // culled frames: the cull mode and the front face given to the immediate renderer (none: it is
    // never given one)
    kavo_cull_mode cull = KAVO_CULL_MODE_NONE;
    std::optional<kavo_front_face> immediateFront;
    // How far from the expected image a channel may be: 0 where every value is exact, 1 where a
    // driver rounds (blending, filtering, formats of fewer bits, the immediate renderer's colours).
    int tolerance = 0;
    // Why the libraries' images may differ on this row, where they may; null elsewhere.
    const char* librariesDiffer = nullptr;
};

const colour red{1, 0, 0, 1}, green{0, 1, 0, 1}, white{1, 1, 1, 1}, yellow{1, 1, 0, 1};
// Every channel of these but half blue's alpha is a whole number of 255ths.
const colour skyBlue{0.2f, 0.4f, 1.0f, 1.0f}, halfBlue{0.2f, 0.4f, 1.0f, 0.5f}, grey{0.6f, 0.6f, 0.6f, 1.0f};

std::vector<point> corners(float x0, float y0, float x1, float y1, bool clockwise = false)
{
    if (clockwise)
        return {{x0, y0}, {x1, y1}, {x1, y0}, {x0, y0}, {x0, y1}, {x1, y1}};
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
}

// The triangles of a shape, as corners in pixels, and its colour.
struct shape_geometry {
    std::vector<point> triangles;
    colour c;
};

const std::map<shape, shape_geometry>& shapeTable()
{
    static const std::map<shape, shape_geometry> shapes = {
        {shape::triangle, {{{4, 4}, {28, 4}, {4, 16}}, red}},
        {shape::indexedQuad, {corners(8, 20, 24, 28), green}},
        {shape::centre, {corners(8, 8, 24, 24), white}},
        {shape::full, {corners(0, 0, 32, 32), grey}},
        {shape::small, {corners(2, 2, 10, 10), white}},
        {shape::leftCcw, {corners(2, 2, 14, 30), white}},
        {shape::rightCw, {corners(18, 2, 30, 30, true), white}},
    };
    return shapes;
}

const shape_geometry& geometryOf(shape s)
{
    return shapeTable().at(s);
}

// The indexed quad keeps its four corners once and reaches them through 16-bit indices.
const std::array<point, 4> indexedCorners = {{{8, 20}, {24, 20}, {24, 28}, {8, 28}}};
const std::array<uint16_t, 6> quadIndices = {0, 1, 2, 0, 2, 3};

frame shapes(std::string name, std::vector<draw> draws, bool depthStencil = false, uint32_t samples = 1)
{
    frame f(std::move(name), frame_kind::shapes, std::move(draws));
    f.depthStencil = depthStencil;
    f.samples = samples;
    return f;
}

blend_state blending(kavo_blend_factor source, kavo_blend_factor destination, kavo_blend_op op = KAVO_BLENDING_OPERATION_ADD)
{
    return {true, source, destination, op, KAVO_BLENDING_ONE, KAVO_BLENDING_INVERTED_SRC_ALPHA, op};
}

// Half-transparent blue over the grey background, with the blend given.
frame blendFrame(std::string name, const blend_state& blend)
{
    draw over{shape::centre, halfBlue};
    over.state.blend = blend;
    frame f = shapes(std::move(name), {{shape::full}, over});
    f.tolerance = 1;
    return f;
}

frame cullFrame(std::string name, kavo_cull_mode cull, kavo_front_face front)
{
    draw left{shape::leftCcw, red}, right{shape::rightCw, green};
    left.state.cull = right.state.cull = cull;
    left.state.front = right.state.front = front;
    return shapes(std::move(name), {left, right});
}

// ---- Textures of the sampled frames ------------------------------------------------------------------

float unormOf(uint32_t value, uint32_t bits)
{
    return float(value) / float((1u << bits) - 1);
}

// size x size RGBA8 texels: red and green ramps across and up, blue in a checker; each further level half
// the size, with the ramps over its own size and a flat blue in the middle of the checker's two.
std::shared_ptr<const texture_data> rampTexture(uint32_t size, uint32_t levels = 1)
{
    auto t = std::make_shared<texture_data>();
    t->format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
    for (uint32_t level = 0, n = size; level < levels; ++level, n /= 2) {
        texture_level l{{n, n, {}}, {}, n * 4};
        for (uint32_t y = 0; y < n; ++y)
            for (uint32_t x = 0; x < n; ++x) {
                const uint8_t blue = level > 0 ? 128 : (x + y) % 2 ? 160 : 96;
                const uint8_t texel[4] = {uint8_t(x * 255 / (n - 1)), uint8_t(y * 255 / (n - 1)), blue, 255};
                l.bytes.insert(l.bytes.end(), texel, texel + 4);
                l.decoded.values.push_back(loaded({texel[0], texel[1], texel[2], texel[3]}));
            }
        t->levels.push_back(std::move(l));
    }
    return t;
}

// 4 x 4 texels of a packed 16-bit or 32-bit format, from the channel values of each texel.
std::shared_ptr<const texture_data> packedTexture(kavo_texture_format format)
{
    auto t = std::make_shared<texture_data>();
    t->format = format;
    texture_level l{{4, 4, {}}, {}, 0};
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t r = (i * 7 + 3) % 32, g = (i * 13 + 5) % 64, b = (i * 11 + 1) % 32;
        switch (format) {
        case KAVO_TEXTURE_FORMAT_B5G6R5_UNORM: {   // blue in the lowest bits
            const uint16_t word = uint16_t(r << 11 | g << 5 | b);
            l.bytes.push_back(uint8_t(word & 0xff));
            l.bytes.push_back(uint8_t(word >> 8));
            l.decoded.values.push_back({unormOf(r, 5), unormOf(g, 6), unormOf(b, 5), 1});
            break;
        }
        case KAVO_TEXTURE_FORMAT_B5G5R5A1_UNORM: {   // blue lowest, alpha the top bit
            const uint32_t a = i % 2, g5 = g % 32;
            const uint16_t word = uint16_t(a << 15 | r << 10 | g5 << 5 | b);
            l.bytes.push_back(uint8_t(word & 0xff));
            l.bytes.push_back(uint8_t(word >> 8));
            l.decoded.values.push_back({unormOf(r, 5), unormOf(g5, 5), unormOf(b, 5), float(a)});
            break;
        }
        default: {   // B8G8R8X8: the fourth byte is not read, alpha is one
            const uint8_t texel[4] = {uint8_t(b * 8), uint8_t(g * 4), uint8_t(r * 8), uint8_t(i * 16)};
            l.bytes.insert(l.bytes.end(), texel, texel + 4);
            l.decoded.values.push_back(loaded({texel[2], texel[1], texel[0], 255}));
            break;
        }
        }
    }
    l.rowPitch = uint32_t(l.bytes.size() / 4);
    t->levels.push_back(std::move(l));
    return t;
}

// One BC1 block: red and blue end points in four-colour mode, the two thirds between them, and each
// texel's index (x + y) mod 4, two bits per texel from the lowest.
std::shared_ptr<const texture_data> bc1Texture()
{
    auto t = std::make_shared<texture_data>();
    t->format = KAVO_TEXTURE_FORMAT_BC1_UNORM;
    texture_level l{{4, 4, {}}, {}, 8};
    const colour palette[4] = {{1, 0, 0, 1}, {0, 0, 1, 1}, {2.0f / 3, 0, 1.0f / 3, 1}, {1.0f / 3, 0, 2.0f / 3, 1}};
    uint32_t indices = 0;
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t index = (x + y) % 4;
            indices |= index << (2 * (y * 4 + x));
            l.decoded.values.push_back(palette[index]);
        }
    const uint16_t endPoints[2] = {0xf800, 0x001f};
    for (uint16_t e : endPoints) {
        l.bytes.push_back(uint8_t(e & 0xff));
        l.bytes.push_back(uint8_t(e >> 8));
    }
    for (int byte = 0; byte < 4; ++byte)
        l.bytes.push_back(uint8_t(indices >> (8 * byte)));
    t->levels.push_back(std::move(l));
    return t;
}

frame sampledFrame(std::string name, std::shared_ptr<const texture_data> texture, kavo_sampler_filter filter,
                   kavo_address_mode address, std::vector<textured_quad> quads)
{
    frame f(std::move(name), frame_kind::sampled);
    f.texture = std::move(texture);
    f.filter = filter;
    f.address = address;
    f.quads = std::move(quads);
    // Point-sampled 8-bit texels come through exactly; filtered and decoded ones within 1.
    const bool eightBit = f.texture->format == KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM || f.texture->format == KAVO_TEXTURE_FORMAT_B8G8R8X8_UNORM;
    f.tolerance = eightBit && filter == KAVO_FILTER_MIN_MAG_MIP_POINT ? 0 : 1;
    return f;
}

// A 16 x 16 texture of two levels. The left half magnifies level 0 four times. The upper right quarter
// shrinks it to half, which is level 1 exactly, with the coordinates a quarter texel of level 1 off its
// texel centres, so that point and linear differ and the nearest texel is never a tie. The lower right
// quarter shrinks it by 2^0.75, between the levels, where the mip filter picks level 1 or mixes in a
// quarter of level 0.
frame filterFrame(std::string name, kavo_sampler_filter filter)
{
    const float quarter = 0.25f / 8, between = std::pow(2.0f, 0.75f);
    frame f = sampledFrame(std::move(name), rampTexture(16, 2), filter, KAVO_TEXTURE_ADDRESS_MODE_WRAP,
                           {{0, 0, 16, 32, 0, 0, 0.25f, 0.5f},
                            {16, 16, 32, 32, quarter, quarter, 2 + quarter, 2 + quarter},
                            {16, 0, 32, 16, 0, 0, between, between}});
    if (filter == KAVO_FILTER_ANISOTROPIC)
        f.librariesDiffer = "anisotropic filtering is the driver's own, and the OpenGL library applies none";
    return f;
}

// A 4 x 4 texture over the whole frame from -1 to 2 in both coordinates, point sampled.
frame addressFrame(std::string name, kavo_address_mode address)
{
    return sampledFrame(std::move(name), rampTexture(4), KAVO_FILTER_MIN_MAG_MIP_POINT, address, {{0, 0, 32, 32, -1, -1, 2, 2}});
}

frame formatFrame(std::string name, std::shared_ptr<const texture_data> texture)
{
    return sampledFrame(std::move(name), std::move(texture), KAVO_FILTER_MIN_MAG_MIP_POINT, KAVO_TEXTURE_ADDRESS_MODE_CLAMP,
                        {{0, 0, 32, 32, 0, 0, 1, 1}});
}

const std::vector<frame>& frames()
{
    static const std::vector<frame> table = [] {
        std::vector<frame> t;
        t.push_back(shapes("clear", {}));
        t.push_back(shapes("triangle", {{shape::triangle}}));
        t.push_back(shapes("indexed_quad", {{shape::indexedQuad}}));
        // Four instances at once; then two and two more from base instance 2, where the colour of
        // divisor 2 is the base instance's own and not half of it.
        t.emplace_back("instancing_with_divisors_1_and_2", frame_kind::instanced);
        t.back().instanceDraws = {{4, 0}};
        t.emplace_back("instancing_from_a_base_instance", frame_kind::instanced);
        t.back().instanceDraws = {{2, 0}, {2, 2}};

        const std::pair<const char*, kavo_sampler_filter> filters[] = {
            {"min_mag_mip_point", KAVO_FILTER_MIN_MAG_MIP_POINT},
            {"min_mag_point_mip_linear", KAVO_FILTER_MIN_MAG_POINT_MIP_LINEAR},
            {"min_point_mag_linear_mip_point", KAVO_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT},
            {"min_point_mag_mip_linear", KAVO_FILTER_MIN_POINT_MAG_MIP_LINEAR},
            {"min_linear_mag_mip_point", KAVO_FILTER_MIN_LINEAR_MAG_MIP_POINT},
            {"min_linear_mag_point_mip_linear", KAVO_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR},
            {"min_mag_linear_mip_point", KAVO_FILTER_MIN_MAG_LINEAR_MIP_POINT},
            {"min_mag_mip_linear", KAVO_FILTER_MIN_MAG_MIP_LINEAR},
            {"anisotropic", KAVO_FILTER_ANISOTROPIC},
        };
        for (const auto& [name, filter] : filters)
            t.push_back(filterFrame(std::string("filter_") + name, filter));
        const std::pair<const char*, kavo_address_mode> addresses[] = {
            {"wrap", KAVO_TEXTURE_ADDRESS_MODE_WRAP},     {"mirror", KAVO_TEXTURE_ADDRESS_MODE_MIRROR},
            {"clamp", KAVO_TEXTURE_ADDRESS_MODE_CLAMP},   {"border", KAVO_TEXTURE_ADDRESS_MODE_BORDER},
            {"mirror_once", KAVO_TEXTURE_ADDRESS_MODE_MIRROR_ONCE},
        };
        for (const auto& [name, address] : addresses)
            t.push_back(addressFrame(std::string("address_") + name, address));
        t.push_back(formatFrame("format_85_b5g6r5", packedTexture(KAVO_TEXTURE_FORMAT_B5G6R5_UNORM)));
        t.push_back(formatFrame("format_86_b5g5r5a1", packedTexture(KAVO_TEXTURE_FORMAT_B5G5R5A1_UNORM)));
        t.push_back(formatFrame("format_88_b8g8r8x8", packedTexture(KAVO_TEXTURE_FORMAT_B8G8R8X8_UNORM)));
        t.push_back(formatFrame("format_71_bc1", bc1Texture()));

        t.push_back(blendFrame("blend_alpha", blending(KAVO_BLENDING_SRC_ALPHA, KAVO_BLENDING_INVERTED_SRC_ALPHA)));
        t.push_back(blendFrame("blend_additive", blending(KAVO_BLENDING_ONE, KAVO_BLENDING_ONE)));
        t.push_back(blendFrame("blend_multiply", blending(KAVO_BLENDING_DEST_COLOR, KAVO_BLENDING_ZERO)));
        t.push_back(blendFrame("blend_subtract", blending(KAVO_BLENDING_ONE, KAVO_BLENDING_ONE, KAVO_BLENDING_OPERATION_SUBTRACT)));
        t.push_back(blendFrame("blend_reverse_subtract",
                               blending(KAVO_BLENDING_SRC_ALPHA, KAVO_BLENDING_ONE, KAVO_BLENDING_OPERATION_REVERSE_SUBTRACT)));
        t.push_back(blendFrame("blend_min", blending(KAVO_BLENDING_ONE, KAVO_BLENDING_ONE, KAVO_BLENDING_OPERATION_MIN)));
        t.push_back(blendFrame("blend_max", blending(KAVO_BLENDING_ONE, KAVO_BLENDING_ONE, KAVO_BLENDING_OPERATION_MAX)));
        t.push_back(blendFrame("blend_saturated_alpha", blending(KAVO_BLENDING_SRC_ALPHA_SAT, KAVO_BLENDING_INVERTED_SRC_COLOR)));

        t.push_back(cullFrame("cull_none", KAVO_CULL_MODE_NONE, KAVO_COUNTER_CLOCKWISE));
        t.push_back(cullFrame("cull_back_counter_clockwise_front", KAVO_CULL_MODE_BACK, KAVO_COUNTER_CLOCKWISE));
        t.push_back(cullFrame("cull_back_clockwise_front", KAVO_CULL_MODE_BACK, KAVO_CLOCKWISE));
        t.push_back(cullFrame("cull_front", KAVO_CULL_MODE_FRONT, KAVO_COUNTER_CLOCKWISE));
        t.push_back(cullFrame("cull_front_and_back", KAVO_CULL_MODE_FRONT_AND_BACK, KAVO_COUNTER_CLOCKWISE));

        {   // Nearer first, a farther one hidden behind it, a nearer one over both; a triangle between
            // them that tests without writing, and a last square behind the triangle but in front of
            // what the triangle covers, which shows where the triangle wrote no depth.
            std::vector<draw> d = {{shape::centre, red, 0, 0, 0.5f},     {shape::full, green, 0, 0, 0.7f},
                                   {shape::small, yellow, 4, 4, 0.25f},  {shape::triangle, white, 0, 0, 0.6f},
                                   {shape::small, skyBlue, 16, 0, 0.65f}};
            for (draw& each : d)
                each.state.depthTest = true;
            d[3].state.depthWrite = false;
            d[3].state.depthFunction = KAVO_LESS_EQUAL;
            t.push_back(shapes("depth", d, true));
        }
        {   // The centre marks the stencil with 1; the full frame then draws where it is 1, and a
            // triangle where it is not.
            draw mark{shape::centre, red}, inside{shape::full, green}, outside{shape::triangle, yellow};
            mark.state.stencilTest = inside.state.stencilTest = outside.state.stencilTest = true;
            mark.state.stencilPass = KAVO_STENCIL_OPERATION_REPLACE;
            inside.state.stencilFunction = KAVO_EQUAL;
            outside.state.stencilFunction = KAVO_NOT_EQUAL;
            mark.stencilReference = inside.stencilReference = outside.stencilReference = 1;
            t.push_back(shapes("stencil", {mark, inside, outside}, true));
        }
        t.push_back(shapes("msaa_4x_resolved", {{shape::full}, {shape::triangle}}, false, 4));
        t.emplace_back("compute_written_draws_drawn_indirectly", frame_kind::computed);
        t.push_back(shapes("push_constants", {{shape::small, red}, {shape::small, green, 12, 4}, {shape::small, yellow, 4, 16}}));
        {
            // A pipeline per state: blending, then culling, then a depth-tested square and a triangle
            // behind it, which shows only around the square.
            frame f = shapes("state_tracker", {{shape::full}, {shape::centre, halfBlue}, {shape::leftCcw, red}, {shape::rightCw, green},
                                               {shape::small, skyBlue, 0, 0, 0.5f}, {shape::triangle, yellow, 0, 0, 0.75f}},
                             true);
            f.kind = frame_kind::tracked;
            f.tolerance = 1;
            f.draws[1].state.blend = blending(KAVO_BLENDING_SRC_ALPHA, KAVO_BLENDING_INVERTED_SRC_ALPHA);
            f.draws[2].state.cull = f.draws[3].state.cull = KAVO_CULL_MODE_BACK;
            f.draws[4].state.depthTest = f.draws[5].state.depthTest = true;
            t.push_back(f);
        }
        t.emplace_back("immediate_renderer_scene", frame_kind::immediate);
        t.back().tolerance = 1;
        t.emplace_back("immediate_renderer_lit_scene", frame_kind::lit);
        t.back().tolerance = 1;
        const std::tuple<const char*, kavo_cull_mode, std::optional<kavo_front_face>> culling[] = {
            {"immediate_renderer_culls_back_faces_counter_clockwise_front", KAVO_CULL_MODE_BACK, KAVO_COUNTER_CLOCKWISE},
            {"immediate_renderer_culls_back_faces_clockwise_front", KAVO_CULL_MODE_BACK, KAVO_CLOCKWISE},
            {"immediate_renderer_culls_back_faces_of_the_default_front", KAVO_CULL_MODE_BACK, std::nullopt},
            {"immediate_renderer_culls_front_faces_clockwise_front", KAVO_CULL_MODE_FRONT, KAVO_CLOCKWISE},
        };
        for (const auto& [name, cull, front] : culling) {
            t.emplace_back(name, frame_kind::culled);
            t.back().cull = cull;
            t.back().immediateFront = front;
        }
        return t;
    }();
    return table;
}

// ---- What each frame should look like ----------------------------------------------------------------

// The immediate scene: an orange quad, a green fan, and a 2 x 2 checker texture whose texel centres fall
// on four pixel centres (the renderer's filter decides the pixels between them, which are not compared).
struct immediate_scene {
    static constexpr float quad[4] = {4, 4, 20, 12};
    static constexpr float fan[4] = {24, 4, 30, 28};
    static constexpr float textured[4] = {4, 16, 20, 32};
    static constexpr colour orange{1, 0.5f, 0, 1};
    static constexpr std::array<uint8_t, 16> checker = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
};

// The lit scene: four quads facing the eye (normal +z), each with a material and lights of its own, all
// directional so that every vertex of a quad gets the same colour. The eye is far behind the quads, so
// that the direction to it is +z at every vertex too.
struct lit_quad {
    float rectangle[4];
    kavo_immediate_renderer_material material;
    std::vector<std::pair<uint32_t, kavo_immediate_renderer_light>> lights;   // index, light
};

struct lit_scene {
    static constexpr float eyeDistance = 10000;
    static constexpr colour ambientLighting{0.2f, 0.2f, 0.2f, 1};   // the renderer's default

    static kavo_immediate_renderer_light light(kavo_float4 position, colour ambient, colour diffuse, colour specular)
    {
        kavo_immediate_renderer_light l{};
        l.ambient = {ambient.r, ambient.g, ambient.b, ambient.a};
        l.diffuse = {diffuse.r, diffuse.g, diffuse.b, diffuse.a};
        l.specular = {specular.r, specular.g, specular.b, specular.a};
        l.position = position;
        l.spot_direction = {0, 0, -1};
        l.spot_cutoff = 180;   // no spot
        l.constant_attenuation = 1;
        return l;
    }
    static kavo_immediate_renderer_light spot(kavo_immediate_renderer_light l, kavo_float3 direction, float exponent, float cutoff)
    {
        l.spot_direction = direction;
        l.spot_exponent = exponent;
        l.spot_cutoff = cutoff;
        return l;
    }

    static const std::vector<lit_quad>& quads()
    {
        const colour none{0, 0, 0, 1}, dim{0.1f, 0.1f, 0.1f, 1};
        static const std::vector<lit_quad> table = {
            // Diffuse and ambient terms, an emission.
            {{2, 2, 14, 14},
             {{0.05f, 0, 0, 1}, {0.2f, 0.2f, 0.2f, 1}, {0.5f, 0.75f, 1, 1}, {0, 0, 0, 1}, 0},
             {{0, light({0, 0.6f, 0.8f, 0}, dim, {1, 0.8f, 0.6f, 1}, none)}}},
            // A highlight: the half vector between the eye and a light from the side.
            {{18, 2, 30, 14},
             {{0, 0, 0, 1}, {0.2f, 0.2f, 0.2f, 1}, {0.3f, 0.3f, 0.3f, 1}, {0.5f, 0.6f, 0.7f, 1}, 8},
             {{0, light({0.6f, 0, 0.8f, 0}, none, white, white)}}},
            // A spot whose cone holds the quad, dimmed by its exponent; the alpha of the diffuse colour
            // scales the whole colour.
            {{2, 18, 14, 30},
             {{0, 0, 0, 1}, {0.2f, 0.2f, 0.2f, 1}, {0.9f, 0.7f, 0.5f, 0.8f}, {0, 0, 0, 1}, 0},
             {{0, spot(light({0, 0, 1, 0}, dim, white, none), {0, 0.6f, 0.8f}, 2, 45)}}},
            // Lights 0 and 2: a spot that misses the quad, which adds only its ambient term, and a dim
            // light from the front.
            {{18, 18, 30, 30},
             {{0, 0, 0, 1}, {0.4f, 0.4f, 0.4f, 1}, {0.8f, 0.8f, 0.8f, 1}, {0, 0, 0, 1}, 0},
             {{0, spot(light({0, 0, 1, 0}, {0.3f, 0.3f, 0.3f, 1}, white, none), {0, 0.6f, 0.8f}, 1, 30)},
              {2, light({0, 0, 1, 0}, none, {0.3f, 0.3f, 0.3f, 1}, none)}}},
        };
        return table;
    }

    // The colour of a quad: per-vertex lighting with the normal and the direction to the eye both +z.
    static colour of(const lit_quad& q)
    {
        float colour::*const channels[4] = {&colour::r, &colour::g, &colour::b, &colour::a};
        const auto vec = [](const kavo_rgba_color& c) { return colour{c.r, c.g, c.b, c.a}; };
        const kavo_immediate_renderer_material& m = q.material;
        const colour emission = vec(m.emission), ambient = vec(m.ambient), diffuse = vec(m.diffuse), specular = vec(m.specular);
        colour sum{};
        for (const auto channel : channels)
            sum.*channel = emission.*channel + ambient.*channel * ambientLighting.*channel;
        for (const auto& entry : q.lights) {
            const kavo_immediate_renderer_light& l = entry.second;
            const float length = std::hypot(l.position.x, l.position.y, l.position.z);
            const float toLight[3] = {l.position.x / length, l.position.y / length, l.position.z / length};
            const float NdotL = std::max(toLight[2], 0.0f);
            float spotEffect = 1;
            if (l.spot_cutoff != 180) {
                const float spotCosine = toLight[0] * l.spot_direction.x + toLight[1] * l.spot_direction.y + toLight[2] * l.spot_direction.z;
                spotEffect = spotCosine < float(std::cos(l.spot_cutoff * 3.14159265359 / 180)) ? 0 : std::pow(spotCosine, l.spot_exponent);
            }
            const float NdotH = (toLight[2] + 1) / std::hypot(toLight[0], toLight[1], toLight[2] + 1);
            const float attenuation = spotEffect / l.constant_attenuation;
            const colour la = vec(l.ambient), ld = vec(l.diffuse), ls = vec(l.specular);
            for (const auto channel : channels) {
                sum.*channel += ambient.*channel * la.*channel;
                if (NdotL > 0 && spotEffect > 0)
                    sum.*channel += attenuation * NdotL * diffuse.*channel * ld.*channel +
                                    attenuation * std::pow(NdotH, m.shininess) * specular.*channel * ls.*channel;
            }
        }
        colour result{};
        for (const auto channel : channels)
            result.*channel = std::clamp(sum.*channel, 0.0f, 1.0f) * diffuse.a;
        return result;
    }
};

// The culled scene: a quad given counter-clockwise in the renderer's coordinates on the left, one given
// clockwise on the right.
struct culled_scene {
    static constexpr float counterClockwise[4] = {4, 4, 14, 28};
    static constexpr float clockwise[4] = {18, 4, 28, 28};
};

void drawShapesInto(image& result, const frame& f)
{
    std::vector<float> depth(frameSize * frameSize, 1.0f);
    std::vector<uint8_t> stencil(frameSize * frameSize, 0);
    std::vector<uint8_t> undecided(frameSize * frameSize, 0);
    for (const draw& d : f.draws) {
        // A centre on an edge of a single triangle of the draw is left to the fill rule; on an edge two
        // of its triangles share, exactly one of them covers it.
        std::vector<uint8_t> ties(frameSize * frameSize, 0);
        const shape_geometry& g = geometryOf(d.what);
        const raster_state& s = d.state;
        const colour source{g.c.r * d.tint.r, g.c.g * d.tint.g, g.c.b * d.tint.b, g.c.a * d.tint.a};
        for (size_t i = 0; i + 2 < g.triangles.size(); i += 3) {
            const point p[3] = {{g.triangles[i].x + d.dx, g.triangles[i].y + d.dy},
                                {g.triangles[i + 1].x + d.dx, g.triangles[i + 1].y + d.dy},
                                {g.triangles[i + 2].x + d.dx, g.triangles[i + 2].y + d.dy}};
            const float area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
            const bool front = (area > 0) == (s.front == KAVO_COUNTER_CLOCKWISE);
            if (s.cull == KAVO_CULL_MODE_FRONT_AND_BACK || (s.cull == KAVO_CULL_MODE_FRONT && front) ||
                (s.cull == KAVO_CULL_MODE_BACK && !front))
                continue;
            auto shade = [&](uint32_t x, uint32_t y) {
                const size_t at = y * frameSize + x;
                if (s.stencilTest) {
                    if (!passes(s.stencilFunction, float(d.stencilReference & 0xff), float(stencil[at])))
                        return;
                    stencil[at] = stencilAfter(s.stencilPass, stencil[at], uint8_t(d.stencilReference));
                }
                if (s.depthTest) {
                    if (!passes(s.depthFunction, d.depth, depth[at]))
                        return;
                    if (s.depthWrite)
                        depth[at] = d.depth;
                }
                const colour dest = loaded(result.at(x, y));
                colour out = source;
                if (s.blend.enabled) {
                    const blend_state& b = s.blend;
                    auto channel = [&](float colour::*c, bool alpha) {
                        const kavo_blend_factor sf = alpha ? b.sourceAlpha : b.source;
                        const kavo_blend_factor df = alpha ? b.destinationAlpha : b.destination;
                        return blendChannel(alpha ? b.alphaOperation : b.operation, source.*c,
                                            blendFactor(sf, source, dest, source.*c, dest.*c, alpha), dest.*c,
                                            blendFactor(df, source, dest, source.*c, dest.*c, alpha));
                    };
                    out = {channel(&colour::r, false), channel(&colour::g, false), channel(&colour::b, false),
                           channel(&colour::a, true)};
                }
                result.set(x, y, stored(out));
            };
            rasterise(p[0], p[1], p[2], frameSize, frameSize, shade, [&](uint32_t x, uint32_t y) {
                if (++ties[y * frameSize + x] == 2)
                    shade(x, y);
            });
        }
        for (size_t at = 0; at < ties.size(); ++at)
            undecided[at] |= ties[at] == 1;
    }
    for (uint32_t y = 0; y < frameSize; ++y)
        for (uint32_t x = 0; x < frameSize; ++x)
            if (undecided[y * frameSize + x])
                result.ignore(x, y);
}

void fillRectangle(image& result, float x0, float y0, float x1, float y1, const rgba8& c)
{
    for (uint32_t y = uint32_t(y0); y < uint32_t(y1); ++y)
        for (uint32_t x = uint32_t(x0); x < uint32_t(x1); ++x)
            result.set(x, y, c);
}

// Where the i-th rectangle of the instanced and computed frames lies, and its colour.
struct placed_rectangle {
    float x0, y0, x1, y1;
    colour c;
};

// An instance's offset moves the rectangle by 7 pixels per instance; its colour is the per-two-instances
// attribute, the element at base instance + instance / 2 within its draw.
const colour instanceColours[3] = {red, yellow, green};

placed_rectangle instancedRectangle(uint32_t offset, uint32_t colour)
{
    return {2.0f + 7 * offset, 12, 8.0f + 7 * offset, 20, instanceColours[colour]};
}

placed_rectangle computedRectangle(int draw)
{
    const colour colours[4] = {red, green, yellow, white};
    return {2.0f + 8 * draw, 4.0f + 6 * draw, 8.0f + 8 * draw, 10.0f + 6 * draw, colours[draw]};
}

// y of the immediate renderer's projection in memory rows: its orthographic projection turns y over
// when the device's NDC origin and texture-coordinate origin disagree, which they do on both libraries.
constexpr bool immediateFlipsY = true;

// A rectangle given to the immediate renderer in its coordinates (left, bottom, right, top), in memory rows.
void immediateRectangle(image& result, const float (&r)[4], const rgba8& c)
{
    auto row = [](float y) { return immediateFlipsY ? frameSize - y : y; };
    fillRectangle(result, r[0], std::min(row(r[1]), row(r[3])), r[2], std::max(row(r[1]), row(r[3])), c);
}

// Where a pixel of a sampled frame samples: the texture coordinates at its centre, its footprint in
// level-0 texels along u and v, and the level of detail.
struct pixel_sample {
    float u, v, extentU, extentV, lod;
};

template <typename Visit> void forEachSample(const frame& f, Visit visit)
{
    std::vector<texels> levels;
    for (const texture_level& level : f.texture->levels)
        levels.push_back(level.decoded);
    for (const textured_quad& q : f.quads) {
        const float width = q.x1 - q.x0, height = q.y1 - q.y0;
        const float extentU = (q.u1 - q.u0) * levels[0].width / width, extentV = (q.v1 - q.v0) * levels[0].height / height;
        const float lod = std::log2(std::max(extentU, extentV));
        for (uint32_t y = uint32_t(q.y0); y < uint32_t(q.y1); ++y)
            for (uint32_t x = uint32_t(q.x0); x < uint32_t(q.x1); ++x) {
                const float u = q.u0 + (x + 0.5f - q.x0) / width * (q.u1 - q.u0);
                const float v = q.v0 + (y + 0.5f - q.y0) / height * (q.v1 - q.v0);
                visit(x, y, levels, pixel_sample{u, v, extentU, extentV, lod});
            }
    }
}

image expectedImage(const frame& f)
{
    image result(frameSize, frameSize);
    result.fill(stored(clearColour));
    switch (f.kind) {
    case frame_kind::shapes:
    case frame_kind::tracked:
        drawShapesInto(result, f);
        break;
    case frame_kind::instanced:
        for (const auto& [count, base] : f.instanceDraws)
            for (uint32_t i = 0; i < count; ++i) {
                const placed_rectangle r = instancedRectangle(base + i, base + i / 2);
                fillRectangle(result, r.x0, r.y0, r.x1, r.y1, stored(r.c));
            }
        break;
    case frame_kind::computed:
        for (int i = 0; i < 4; ++i) {
            const placed_rectangle r = computedRectangle(i);
            fillRectangle(result, r.x0, r.y0, r.x1, r.y1, stored(r.c));
        }
        break;
    case frame_kind::sampled: {
        // The filter's bits: mip linear 0x1, mag linear 0x4, min linear 0x10.
        const bool mipLinear = (f.filter & 0x1) != 0, magLinear = (f.filter & 0x4) != 0, minLinear = (f.filter & 0x10) != 0;
        forEachSample(f, [&](uint32_t x, uint32_t y, const std::vector<texels>& levels, const pixel_sample& at) {
            result.set(x, y, stored(sampleLevels(levels, f.address, magLinear, minLinear, mipLinear, at.u, at.v, at.lod)));
        });
        break;
    }
    case frame_kind::lit:
        for (const lit_quad& q : lit_scene::quads())
            immediateRectangle(result, q.rectangle, stored(lit_scene::of(q)));
        break;
    case frame_kind::culled:
        // Windings are named as the quads lie in memory, where the projection turned y over: the one
        // given counter-clockwise lies clockwise there.
        for (const bool givenClockwise : {false, true}) {
            const bool clockwiseInMemory = givenClockwise != immediateFlipsY;
            const bool front = clockwiseInMemory == (f.immediateFront.value_or(KAVO_COUNTER_CLOCKWISE) == KAVO_CLOCKWISE);
            const bool culled = f.cull == KAVO_CULL_MODE_FRONT_AND_BACK || (f.cull == KAVO_CULL_MODE_FRONT && front) ||
                                (f.cull == KAVO_CULL_MODE_BACK && !front);
            if (!culled)
                immediateRectangle(result, givenClockwise ? culled_scene::clockwise : culled_scene::counterClockwise, stored(white));
        }
        break;
    case frame_kind::immediate: {
        auto row = [](float y) { return immediateFlipsY ? frameSize - y : y; };
        auto rectangle = [&](const float (&r)[4], const rgba8& c) { immediateRectangle(result, r, c); };
        rectangle(immediate_scene::quad, stored(immediate_scene::orange));
        rectangle(immediate_scene::fan, stored(green));
        rectangle(immediate_scene::textured, {0, 0, 0, 0});
        const float* t = immediate_scene::textured;
        for (uint32_t y = uint32_t(t[1]); y < uint32_t(t[3]); ++y)
            for (uint32_t x = uint32_t(t[0]); x < uint32_t(t[2]); ++x) {
                const uint32_t memoryRow = uint32_t(row(float(y) + 1));   // the row of the pixel y .. y + 1
                const uint32_t lx = x - uint32_t(t[0]), ly = y - uint32_t(t[1]);
                if ((lx == 4 || lx == 12) && (ly == 4 || ly == 12)) {
                    const uint8_t* texel = &immediate_scene::checker[((ly / 8) * 2 + lx / 8) * 4];
                    result.set(x, memoryRow, {texel[0], texel[1], texel[2], texel[3]});
                } else {
                    result.ignore(x, memoryRow);
                }
            }
        break;
    }
    }
    if (f.samples > 1)
        result.keepInteriorsOnly();
    return result;
}

// How the library's image of the frame misses what it should be; empty when it does not. A library that
// filters anisotropically weighs the texels under each pixel as its driver chooses, so its anisotropic
// row is held to the ranges of those texels; every other row to the expected image.
std::string mismatches(const frame& f, const library_entry& library, const image& actual)
{
    if (f.kind != frame_kind::sampled || f.filter != KAVO_FILTER_ANISOTROPIC || !library.filtersAnisotropically)
        return differences(actual, expectedImage(f), f.tolerance);
    image low(frameSize, frameSize), high(frameSize, frameSize);
    low.fill(stored(clearColour));
    high.fill(stored(clearColour));
    forEachSample(f, [&](uint32_t x, uint32_t y, const std::vector<texels>& levels, const pixel_sample& at) {
        const channel_range range = footprintRange(levels, f.address, at.u, at.v, at.extentU, at.extentV, at.lod);
        low.set(x, y, stored(range.low));
        high.set(x, y, stored(range.high));
    });
    return outsideRanges(actual, low, high, f.tolerance);
}

// ---- Drawing each kind of frame ----------------------------------------------------------------------

// The vertices of every shape in one buffer, each shape's first vertex, and the indexed quad's corners
// at its own place.
struct shape_buffer {
    std::vector<coloured_vertex> vertices;
    std::map<shape, uint32_t> first;
    uint32_t indexedFirst = 0;

    shape_buffer()
    {
        for (const auto& [s, g] : shapeTable()) {
            first[s] = uint32_t(vertices.size());
            for (const point& p : g.triangles)
                vertices.push_back({ndc(p.x), ndc(p.y), g.c});
        }
        indexedFirst = uint32_t(vertices.size());
        for (const point& p : indexedCorners)
            vertices.push_back({ndc(p.x), ndc(p.y), geometryOf(shape::indexedQuad).c});
    }
};

const shape_buffer& shapeBuffer()
{
    static const shape_buffer buffer;
    return buffer;
}

frame_constants constantsOf(const draw& d)
{
    frame_constants c;
    c.tint = d.tint;
    c.offset[0] = d.dx * 2 / frameSize;
    c.offset[1] = d.dy * 2 / frameSize;
    c.depth = d.depth;
    return c;
}

class frame_renderer {
public:
    frame_renderer(frame_device& device, const library_entry& library) : gpu(device), lib(library) {}

    image render(const frame& f)
    {
        switch (f.kind) {
        case frame_kind::shapes: return shapes(f);
        case frame_kind::tracked: return tracked(f);
        case frame_kind::instanced: return instanced(f);
        case frame_kind::sampled: return sampled(f);
        case frame_kind::computed: return computed();
        case frame_kind::immediate: return immediate();
        case frame_kind::lit: return lit();
        case frame_kind::culled: return culled(f);
        }
        return image(frameSize, frameSize);
    }

private:
    struct shape_resources {
        kavo_vertex_binding* binding;
        kavo_buffer* indices;
    };

    shape_resources shapeResources()
    {
        const shape_buffer& data = shapeBuffer();
        kavo_buffer* vertices = gpu.buffer(KAVO_VERTEX_BUFFER, sizeof(coloured_vertex), data.vertices.data(),
                                           data.vertices.size() * sizeof(coloured_vertex));
        return {gpu.vertexBinding(gpu.colouredLayout(), {vertices}),
                gpu.buffer(KAVO_INDEX_BUFFER, 2, quadIndices.data(), sizeof(quadIndices))};
    }

    // The call that draws one shape: arrays, or the indexed quad from its own corners.
    template <typename DrawArrays, typename DrawIndexed>
    void drawShape(shape s, DrawArrays arrays, DrawIndexed indexed)
    {
        const shape_buffer& data = shapeBuffer();
        if (s == shape::indexedQuad) {
            EXPECT_EQ(indexed(uint32_t(quadIndices.size()), 0u, int32_t(data.indexedFirst)), KAVO_SUCCESS);
        } else {
            EXPECT_EQ(arrays(uint32_t(geometryOf(s).triangles.size()), data.first.at(s)), KAVO_SUCCESS);
        }
    }

    image shapes(const frame& f)
    {
        const shape_resources resources = shapeResources();
        const render_target target = gpu.target(f.samples, f.depthStencil);
        std::vector<kavo_pipeline_state*> pipelines;
        for (const draw& d : f.draws) {
            pipeline_description description;
            description.layout = gpu.colouredLayout();
            description.state = d.state;
            description.depthStencil = f.depthStencil;
            description.samples = f.samples;
            pipelines.push_back(gpu.pipeline(description));
        }
        // A multisampled frame is resolved into a single-sampled target, which is what is read.
        const render_target resolved = f.samples > 1 ? gpu.target(1, false) : target;
        return gpu.run(
            [&](kavo_command_list* list) {
                EXPECT_EQ(call(&L::kavoBeginRenderPass, list, target.pass, target.framebuffer, 0), KAVO_SUCCESS);
                // Push constants and resources are set through the list's signature.
                EXPECT_EQ(call(&L::kavoSetShaderSignature, list, gpu.drawSignature()), KAVO_SUCCESS);
                for (size_t i = 0; i < f.draws.size(); ++i) {
                    const draw& d = f.draws[i];
                    const frame_constants constants = constantsOf(d);
                    EXPECT_EQ(call(&L::kavoUsePipelineState, list, pipelines[i]), KAVO_SUCCESS);
                    EXPECT_EQ(call(&L::kavoUseVertexBinding, list, resources.binding), KAVO_SUCCESS);
                    EXPECT_EQ(call(&L::kavoUseIndexBuffer, list, resources.indices), KAVO_SUCCESS);
                    EXPECT_EQ(call(&L::kavoPushConstants, list, 0u, uint32_t(sizeof(constants)), static_cast<const void*>(&constants)),
                              KAVO_SUCCESS);
                    if (d.state.stencilTest) {
                        EXPECT_EQ(call(&L::kavoSetStencilReference, list, d.stencilReference), KAVO_SUCCESS);
                    }
                    drawShape(
                        d.what, [&](uint32_t count, uint32_t first) { return call(&L::kavoDrawArrays, list, count, 1u, first, 0u); },
                        [&](uint32_t count, uint32_t first, int32_t base) {
                            return call(&L::kavoDrawElements, list, count, 1u, first, base, 0u);
                        });
                }
                EXPECT_EQ(call(&L::kavoEndRenderPass, list), KAVO_SUCCESS);
                if (f.samples > 1) {
                    EXPECT_EQ(call(&L::kavoResolveFramebuffer, list, resolved.framebuffer, target.framebuffer), KAVO_SUCCESS);
                }
            },
            resolved.colour);
    }

    image tracked(const frame& f)
    {
        const shape_resources resources = shapeResources();
        const render_target target = gpu.target(f.samples, f.depthStencil);
        kavo_state_tracker_cache* cache = gpu.keep(call(&L::kavoCreateStateTrackerCache, gpu.device(), gpu.queue()));
        kavo_state_tracker* t = cache ? gpu.keep(call(&L::kavoCreateStateTracker, cache, KAVO_COMMAND_LIST_TYPE_DIRECT, gpu.queue())) : nullptr;
        if (!t)
            return image(frameSize, frameSize);
        kavo_shader* vertex = gpu.shader(KAVO_VERTEX_SHADER, "coloured.vert.spv");
        kavo_shader* fragment = gpu.shader(KAVO_FRAGMENT_SHADER, "coloured.frag.spv");
        EXPECT_EQ(call(&L::kavoStateTrackerBeginRecordingCommands, t), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoStateTrackerBeginRenderPass, t, target.pass, target.framebuffer, 0), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoStateTrackerSetShaderSignature, t, gpu.drawSignature()), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoStateTrackerSetVertexStage, t, vertex, "main"), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoStateTrackerSetFragmentStage, t, fragment, "main"), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoStateTrackerSetVertexLayout, t, gpu.colouredLayout()), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoStateTrackerSetPrimitiveType, t, KAVO_TRIANGLES), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoStateTrackerUseVertexBinding, t, resources.binding), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoStateTrackerUseIndexBuffer, t, resources.indices), KAVO_SUCCESS);
        for (const draw& d : f.draws) {
            const raster_state& s = d.state;
            const blend_state& b = s.blend;
            EXPECT_EQ(call(&L::kavoStateTrackerSetCullMode, t, s.cull), KAVO_SUCCESS);
            EXPECT_EQ(call(&L::kavoStateTrackerSetFrontFace, t, gpu.frontFace(s.front)), KAVO_SUCCESS);
            EXPECT_EQ(call(&L::kavoStateTrackerSetBlendState, t, 1u, kavo_bool(b.enabled)), KAVO_SUCCESS);
            EXPECT_EQ(call(&L::kavoStateTrackerSetBlendFunction, t, 1u, b.source, b.destination, b.operation, b.sourceAlpha,
                           b.destinationAlpha, b.alphaOperation),
                      KAVO_SUCCESS);
            EXPECT_EQ(call(&L::kavoStateTrackerSetDepthState, t, kavo_bool(s.depthTest), kavo_bool(s.depthWrite), s.depthFunction),
                      KAVO_SUCCESS);
            EXPECT_EQ(call(&L::kavoStateTrackerSetStencilState, t, kavo_bool(s.stencilTest), 0xffu, 0xffu), KAVO_SUCCESS);
            for (auto face : {&L::kavoStateTrackerSetStencilFrontFace, &L::kavoStateTrackerSetStencilBackFace})
                EXPECT_EQ(call(face, t, KAVO_STENCIL_OPERATION_KEEP, KAVO_STENCIL_OPERATION_KEEP, s.stencilPass, s.stencilFunction),
                          KAVO_SUCCESS);
            if (s.stencilTest) {
                EXPECT_EQ(call(&L::kavoStateTrackerSetStencilReference, t, d.stencilReference), KAVO_SUCCESS);
            }
            const frame_constants constants = constantsOf(d);
            EXPECT_EQ(call(&L::kavoStateTrackerPushConstants, t, 0u, uint32_t(sizeof(constants)), static_cast<const void*>(&constants)),
                      KAVO_SUCCESS);
            drawShape(
                d.what, [&](uint32_t count, uint32_t first) { return call(&L::kavoStateTrackerDrawArrays, t, count, 1u, first, 0u); },
                [&](uint32_t count, uint32_t first, int32_t base) {
                    return call(&L::kavoStateTrackerDrawElements, t, count, 1u, first, base, 0u);
                });
        }
        EXPECT_EQ(call(&L::kavoStateTrackerEndRenderPass, t), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoStateTrackerEndRecordingAndFlushCommands, t), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoFinishQueueExecution, gpu.queue()), KAVO_SUCCESS);
        return gpu.read(target.colour);
    }

    // One pass on a single-sampled target: the pipeline, its resources if any and its vertices, then the
    // draws; before records what comes ahead of the pass.
    image drawInPass(kavo_pipeline_state* pipeline, kavo_shader_resource_binding* resources, kavo_vertex_binding* binding,
                     const std::function<void(kavo_command_list*)>& draws,
                     const std::function<void(kavo_command_list*)>& before = nullptr)
    {
        const render_target target = gpu.target(1, false);
        return gpu.run(
            [&](kavo_command_list* list) {
                if (before)
                    before(list);
                EXPECT_EQ(call(&L::kavoBeginRenderPass, list, target.pass, target.framebuffer, 0), KAVO_SUCCESS);
                EXPECT_EQ(call(&L::kavoSetShaderSignature, list, gpu.drawSignature()), KAVO_SUCCESS);
                EXPECT_EQ(call(&L::kavoUsePipelineState, list, pipeline), KAVO_SUCCESS);
                if (resources) {
                    EXPECT_EQ(call(&L::kavoUseShaderResources, list, resources), KAVO_SUCCESS);
                }
                EXPECT_EQ(call(&L::kavoUseVertexBinding, list, binding), KAVO_SUCCESS);
                draws(list);
                EXPECT_EQ(call(&L::kavoEndRenderPass, list), KAVO_SUCCESS);
            },
            target.colour);
    }

    image instanced(const frame& f)
    {
        const placed_rectangle r = instancedRectangle(0, 0);
        std::vector<float> positions;
        for (const point& p : corners(r.x0, r.y0, r.x1, r.y1)) {
            positions.push_back(ndc(p.x));
            positions.push_back(ndc(p.y));
        }
        std::vector<float> offsets;
        for (int i = 0; i < 4; ++i) {
            offsets.push_back((instancedRectangle(uint32_t(i), 0).x0 - r.x0) * 2 / frameSize);
            offsets.push_back(0);
        }
        kavo_vertex_binding* binding = gpu.vertexBinding(
            gpu.instancedLayout(), {gpu.buffer(KAVO_VERTEX_BUFFER, 8, positions.data(), positions.size() * sizeof(float)),
                                    gpu.buffer(KAVO_VERTEX_BUFFER, 8, offsets.data(), offsets.size() * sizeof(float)),
                                    gpu.buffer(KAVO_VERTEX_BUFFER, sizeof(colour), instanceColours, sizeof(instanceColours))});
        pipeline_description description;
        description.vertexShader = "instanced.vert.spv";
        description.layout = gpu.instancedLayout();
        return drawInPass(gpu.pipeline(description), nullptr, binding, [&](kavo_command_list* list) {
            for (const auto& [count, base] : f.instanceDraws)
                EXPECT_EQ(call(&L::kavoDrawArrays, list, 6u, count, 0u, base), KAVO_SUCCESS);
        });
    }

    image sampled(const frame& f)
    {
        const texture_data& data = *f.texture;
        const texels& base = data.levels[0].decoded;
        kavo_texture* texture = gpu.texture(data.format, base.width, base.height, 1, KAVO_TEXTURE_USAGE_SAMPLED,
                                            uint16_t(data.levels.size()));
        if (!texture)
            return image(frameSize, frameSize);
        for (uint32_t level = 0; level < data.levels.size(); ++level) {
            const texture_level& l = data.levels[level];
            EXPECT_EQ(call(&L::kavoUploadTextureData, texture, level, 0u, int32_t(l.rowPitch), int32_t(l.bytes.size()),
                           static_cast<const void*>(l.bytes.data())),
                      KAVO_SUCCESS);
        }
        kavo_sampler_description description{};
        description.filter = f.filter;
        description.address_u = description.address_v = description.address_w = f.address;
        description.maxanisotropy = f.filter == KAVO_FILTER_ANISOTROPIC ? 4.0f : 1.0f;
        description.comparison_function = KAVO_NEVER;
        description.max_lod = 1000.0f;
        kavo_sampler* sampler = gpu.keep(call(&L::kavoCreateSampler, gpu.device(), &description));
        kavo_shader_resource_binding* resources = gpu.keep(call(&L::kavoCreateShaderResourceBinding, gpu.drawSignature(), 0u));
        if (resources) {
            EXPECT_EQ(call(&L::kavoBindSampledTextureView, resources, 0, gpu.view(texture)), KAVO_SUCCESS);
            EXPECT_EQ(call(&L::kavoBindSampler, resources, 1, sampler), KAVO_SUCCESS);
        }

        std::vector<textured_vertex> vertices;
        for (const textured_quad& q : f.quads) {
            const textured_vertex c[4] = {{ndc(q.x0), ndc(q.y0), q.u0, q.v0}, {ndc(q.x1), ndc(q.y0), q.u1, q.v0},
                                          {ndc(q.x1), ndc(q.y1), q.u1, q.v1}, {ndc(q.x0), ndc(q.y1), q.u0, q.v1}};
            for (int i : {0, 1, 2, 0, 2, 3})
                vertices.push_back(c[i]);
        }
        kavo_vertex_binding* binding = gpu.vertexBinding(
            gpu.texturedLayout(),
            {gpu.buffer(KAVO_VERTEX_BUFFER, sizeof(textured_vertex), vertices.data(), vertices.size() * sizeof(textured_vertex))});
        pipeline_description pipelineDescription;
        pipelineDescription.vertexShader = "textured.vert.spv";
        pipelineDescription.fragmentShader = "textured.frag.spv";
        pipelineDescription.layout = gpu.texturedLayout();
        return drawInPass(gpu.pipeline(pipelineDescription), resources, binding, [&](kavo_command_list* list) {
            EXPECT_EQ(call(&L::kavoDrawArrays, list, uint32_t(vertices.size()), 1u, 0u, 0u), KAVO_SUCCESS);
        });
    }

    image computed()
    {
        std::vector<coloured_vertex> vertices;
        for (int i = 0; i < 4; ++i) {
            const placed_rectangle r = computedRectangle(i);
            for (const point& p : corners(r.x0, r.y0, r.x1, r.y1))
                vertices.push_back({ndc(p.x), ndc(p.y), r.c});
        }
        kavo_vertex_binding* binding = gpu.vertexBinding(
            gpu.colouredLayout(),
            {gpu.buffer(KAVO_VERTEX_BUFFER, sizeof(coloured_vertex), vertices.data(), vertices.size() * sizeof(coloured_vertex))});
        const std::array<uint32_t, 16> zeros{};
        kavo_buffer* records = gpu.buffer(KAVO_STORAGE_BUFFER | KAVO_DRAW_INDIRECT_BUFFER, 16, zeros.data(), sizeof(zeros));
        kavo_shader_resource_binding* resources = gpu.keep(call(&L::kavoCreateShaderResourceBinding, gpu.computeSignature(), 0u));
        if (resources) {
            EXPECT_EQ(call(&L::kavoBindStorageBuffer, resources, 0, records), KAVO_SUCCESS);
        }
        kavo_pipeline_state* compute = gpu.computePipeline("draw_records.comp.spv");
        pipeline_description description;
        description.layout = gpu.colouredLayout();
        const frame_constants constants;
        auto dispatch = [&](kavo_command_list* list) {
            EXPECT_EQ(call(&L::kavoSetShaderSignature, list, gpu.computeSignature()), KAVO_SUCCESS);
            EXPECT_EQ(call(&L::kavoUsePipelineState, list, compute), KAVO_SUCCESS);
            EXPECT_EQ(call(&L::kavoUseComputeShaderResources, list, resources), KAVO_SUCCESS);
            EXPECT_EQ(call(&L::kavoDispatchCompute, list, 1u, 1u, 1u), KAVO_SUCCESS);
            EXPECT_EQ(call(&L::kavoMemoryBarrier, list, uint32_t(KAVO_PIPELINE_STAGE_COMPUTE_SHADER_BIT),
                           uint32_t(KAVO_PIPELINE_STAGE_DRAW_INDIRECT_BIT), uint32_t(KAVO_ACCESS_SHADER_WRITE_BIT),
                           uint32_t(KAVO_ACCESS_INDIRECT_COMMAND_READ_BIT)),
                      lib.recordsBarriers ? KAVO_SUCCESS : KAVO_NOT_IMPLEMENTED);
        };
        return drawInPass(
            gpu.pipeline(description), nullptr, binding,
            [&](kavo_command_list* list) {
                EXPECT_EQ(call(&L::kavoPushConstants, list, 0u, uint32_t(sizeof(constants)), static_cast<const void*>(&constants)),
                          KAVO_SUCCESS);
                EXPECT_EQ(call(&L::kavoUseDrawIndirectBuffer, list, records), KAVO_SUCCESS);
                EXPECT_EQ(call(&L::kavoDrawArraysIndirect, list, 0u, 4u), KAVO_SUCCESS);
            },
            dispatch);
    }

    // A frame of the immediate renderer: its orthographic projection over the frame's pixels with the
    // depth range given, then the scene drawn through the model-view matrix.
    image immediateFrame(const std::function<void(kavo_immediate_renderer*)>& scene, float nearDistance = -1,
                         float farDistance = 1)
    {
        const render_target target = gpu.target(1, false);
        kavo_state_tracker_cache* cache = gpu.keep(call(&L::kavoCreateStateTrackerCache, gpu.device(), gpu.queue()));
        kavo_state_tracker* t = cache ? gpu.keep(call(&L::kavoCreateStateTracker, cache, KAVO_COMMAND_LIST_TYPE_DIRECT, gpu.queue())) : nullptr;
        kavo_immediate_renderer* ir = cache ? gpu.keep(call(&L::kavoCreateImmediateRenderer, cache)) : nullptr;
        if (!t || !ir)
            return image(frameSize, frameSize);
        EXPECT_EQ(call(&L::kavoHasTopLeftNdcOrigin, gpu.device()) != call(&L::kavoHasBottomLeftTextureCoordinates, gpu.device()),
                  immediateFlipsY);
        EXPECT_EQ(call(&L::kavoStateTrackerBeginRecordingCommands, t), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoStateTrackerBeginRenderPass, t, target.pass, target.framebuffer, 0), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoBeginImmediateRendering, ir, t), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoImmediateRendererProjectionMatrixMode, ir), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoImmediateRendererOrtho, ir, 0.0f, float(frameSize), 0.0f, float(frameSize), nearDistance, farDistance),
                  KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoImmediateRendererModelViewMatrixMode, ir), KAVO_SUCCESS);
        scene(ir);
        EXPECT_EQ(call(&L::kavoEndImmediateRendering, ir), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoStateTrackerEndRenderPass, t), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoStateTrackerEndRecordingAndFlushCommands, t), KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoFinishQueueExecution, gpu.queue()), KAVO_SUCCESS);
        return gpu.read(target.colour);
    }

    static void vertex(kavo_immediate_renderer* ir, float x, float y)
    {
        EXPECT_EQ(call(&L::kavoAddImmediateRendererVertex, ir, x, y, 0.0f), KAVO_SUCCESS);
    }

    // The rectangle (left, bottom, right, top) as one primitive of the type, counter-clockwise from its
    // bottom left corner, or clockwise.
    static void primitive(kavo_immediate_renderer* ir, kavo_primitive_type type, const float (&r)[4], bool clockwise = false)
    {
        EXPECT_EQ(call(&L::kavoBeginImmediateRendererPrimitives, ir, type), KAVO_SUCCESS);
        vertex(ir, r[0], r[1]);
        if (clockwise) {
            vertex(ir, r[0], r[3]);
            vertex(ir, r[2], r[3]);
            vertex(ir, r[2], r[1]);
        } else {
            vertex(ir, r[2], r[1]);
            vertex(ir, r[2], r[3]);
            vertex(ir, r[0], r[3]);
        }
        EXPECT_EQ(call(&L::kavoEndImmediateRendererPrimitives, ir), KAVO_SUCCESS);
    }

    image immediate()
    {
        kavo_texture* checker = gpu.texture(colourFormat, 2, 2, 1, KAVO_TEXTURE_USAGE_SAMPLED);
        if (!checker)
            return image(frameSize, frameSize);
        EXPECT_EQ(call(&L::kavoUploadTextureData, checker, 0u, 0u, 8, 16, static_cast<const void*>(immediate_scene::checker.data())),
                  KAVO_SUCCESS);
        return immediateFrame([&](kavo_immediate_renderer* ir) {
            const colour& o = immediate_scene::orange;
            EXPECT_EQ(call(&L::kavoSetImmediateRendererColor, ir, o.r, o.g, o.b, o.a), KAVO_SUCCESS);
            primitive(ir, KAVO_QUADS, immediate_scene::quad);
            EXPECT_EQ(call(&L::kavoSetImmediateRendererColor, ir, 0.0f, 1.0f, 0.0f, 1.0f), KAVO_SUCCESS);
            primitive(ir, KAVO_TRIANGLE_FAN, immediate_scene::fan);

            // Texture coordinates that put the centres of local pixels 4 and 12 on the texel centres.
            const float* q = immediate_scene::textured;
            const float low = -1.0f / 32, high = 31.0f / 32;
            EXPECT_EQ(call(&L::kavoImmediateRendererSetTextureEnabled, ir, 1), KAVO_SUCCESS);
            EXPECT_EQ(call(&L::kavoImmediateRendererBindTexture, ir, checker), KAVO_SUCCESS);
            EXPECT_EQ(call(&L::kavoSetImmediateRendererColor, ir, 1.0f, 1.0f, 1.0f, 1.0f), KAVO_SUCCESS);
            EXPECT_EQ(call(&L::kavoBeginImmediateRendererPrimitives, ir, KAVO_QUADS), KAVO_SUCCESS);
            const float texcoords[4][2] = {{low, low}, {high, low}, {high, high}, {low, high}};
            const float positions[4][2] = {{q[0], q[1]}, {q[2], q[1]}, {q[2], q[3]}, {q[0], q[3]}};
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(call(&L::kavoSetImmediateRendererTexcoord, ir, texcoords[i][0], texcoords[i][1]), KAVO_SUCCESS);
                vertex(ir, positions[i][0], positions[i][1]);
            }
            EXPECT_EQ(call(&L::kavoEndImmediateRendererPrimitives, ir), KAVO_SUCCESS);
        });
    }

    // The quads far in front of the eye, each lit by its own lights (given with the model-view matrix
    // of the quads: directional ones, which it does not turn).
    image lit()
    {
        return immediateFrame(
            [&](kavo_immediate_renderer* ir) {
                EXPECT_EQ(call(&L::kavoImmediateRendererTranslate, ir, 0.0f, 0.0f, -lit_scene::eyeDistance), KAVO_SUCCESS);
                EXPECT_EQ(call(&L::kavoImmediateRendererSetLightingEnabled, ir, 1), KAVO_SUCCESS);
                EXPECT_EQ(call(&L::kavoSetImmediateRendererNormal, ir, 0.0f, 0.0f, 1.0f), KAVO_SUCCESS);
                for (const lit_quad& q : lit_scene::quads()) {
                    EXPECT_EQ(call(&L::kavoImmediateRendererClearLights, ir), KAVO_SUCCESS);
                    for (const auto& [index, light] : q.lights)
                        EXPECT_EQ(call(&L::kavoImmediateRendererSetLight, ir, index, 1, &light), KAVO_SUCCESS);
                    EXPECT_EQ(call(&L::kavoImmediateRendererSetMaterial, ir, &q.material), KAVO_SUCCESS);
                    primitive(ir, KAVO_QUADS, q.rectangle);
                }
            },
            lit_scene::eyeDistance / 2, lit_scene::eyeDistance * 2);
    }

    image culled(const frame& f)
    {
        return immediateFrame([&](kavo_immediate_renderer* ir) {
            EXPECT_EQ(call(&L::kavoImmediateRendererSetCullMode, ir, f.cull), KAVO_SUCCESS);
            if (f.immediateFront) {
                EXPECT_EQ(call(&L::kavoImmediateRendererSetFrontFace, ir, *f.immediateFront), KAVO_SUCCESS);
            }
            primitive(ir, KAVO_QUADS, culled_scene::counterClockwise);
            primitive(ir, KAVO_QUADS, culled_scene::clockwise, true);
        });
    }

    frame_device& gpu;
    const library_entry& lib;
};

// ---- The tests ---------------------------------------------------------------------------------------

std::string frameName(const frame& f)
{
    return f.name;
}

void PrintTo(const frame& f, std::ostream* out)
{
    *out << f.name;
}

void PrintTo(const library_entry& library, std::ostream* out)
{
    *out << library.fileName;
}

class FrameOnLibrary : public ::testing::TestWithParam<std::tuple<library_entry, frame>> {};

TEST_P(FrameOnLibrary, MatchesTheExpectedImage)
{
    const auto& [library, f] = GetParam();
    loaded_library loaded(library.fileName);
    ASSERT_NE(loaded.platform(), nullptr) << library.fileName << ": " << loaded.error();
    {
        frame_device gpu(loaded);
        ASSERT_TRUE(gpu.ready());
        frame_renderer renderer(gpu, library);
        const image actual = renderer.render(f);
        const std::string differ = mismatches(f, library, actual);
        EXPECT_TRUE(differ.empty()) << differ;
        // Multisampled edges resolve to mixtures of the colours on either side.
        if (f.samples > 1) {
            EXPECT_GE(pixelsOfOtherColours(actual, expectedImage(f)), 8);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameOnLibrary, ::testing::Combine(::testing::ValuesIn(libraries), ::testing::ValuesIn(frames())),
                         [](const ::testing::TestParamInfo<FrameOnLibrary::ParamType>& row) {
                             return std::string(std::get<0>(row.param).label) + "_" + frameName(std::get<1>(row.param));
                         });

// Every library listed draws the frame in one process; each image must equal the first one's within 1
// per channel, on the pixels the expected image compares. With one library listed, two devices of it
// draw, so the comparison runs today.
class FrameParity : public ::testing::TestWithParam<frame> {};

TEST_P(FrameParity, EveryLibraryDrawsTheSameImage)
{
    const frame& f = GetParam();
    std::vector<std::unique_ptr<loaded_library>> loaded;
    std::vector<const library_entry*> drawers;
    for (const library_entry& library : libraries) {
        loaded.push_back(std::make_unique<loaded_library>(library.fileName));
        ASSERT_NE(loaded.back()->platform(), nullptr) << library.fileName << ": " << loaded.back()->error();
        drawers.push_back(&library);
    }
    if (drawers.size() == 1)
        drawers.push_back(drawers.front());

    // Every device stays open until all have drawn, so that they really live side by side.
    std::vector<std::unique_ptr<frame_device>> devices;
    std::vector<image> images;
    for (size_t i = 0; i < drawers.size(); ++i) {
        devices.push_back(std::make_unique<frame_device>(*loaded[std::min(i, loaded.size() - 1)]));
        ASSERT_TRUE(devices.back()->ready()) << drawers[i]->label;
        frame_renderer renderer(*devices.back(), *drawers[i]);
        images.push_back(renderer.render(f));
    }
    // Where the libraries are known to differ, each is held to what it should draw instead.
    if (f.librariesDiffer) {
        for (size_t i = 0; i < images.size(); ++i) {
            const std::string differ = mismatches(f, *drawers[i], images[i]);
            EXPECT_TRUE(differ.empty()) << drawers[i]->label << " (" << f.librariesDiffer << "): " << differ;
        }
        devices.clear();
        return;
    }
    image reference = expectedImage(f);
    for (size_t i = 1; i < images.size(); ++i) {
        // The first drawer's image, with the pixels the expected image leaves out left out again.
        image first = images.front();
        for (uint32_t y = 0; y < frameSize; ++y)
            for (uint32_t x = 0; x < frameSize; ++x)
                if (!reference.compared(x, y))
                    first.ignore(x, y);
        const std::string differ = differences(images[i], first, 1);
        EXPECT_TRUE(differ.empty()) << drawers[i]->label << " against " << drawers.front()->label << ": " << differ;
    }
    devices.clear();
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameParity, ::testing::ValuesIn(frames()),
                         [](const ::testing::TestParamInfo<frame>& row) { return frameName(row.param); });

} // namespace
} // namespace KavoFrames
