// Images as the frames read them back (RGBA8, the first row in memory first) and the arithmetic that
// computes what a frame should look like: coverage of triangles at pixel centres, the fixed-function
// tests and blending, and texture sampling with each filter and address mode.
#pragma once

#include "kavo_types.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace KavoFrames {

struct colour {
    float r, g, b, a;
};

struct rgba8 {
    int r, g, b, a;
};

inline int unorm8(float value)
{
    return static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

inline rgba8 stored(const colour& c)
{
    return {unorm8(c.r), unorm8(c.g), unorm8(c.b), unorm8(c.a)};
}

inline colour loaded(const rgba8& c)
{
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

// An RGBA8 image and, per pixel, whether a comparison looks at it: pixels whose value depends on
// choices the drivers may make differently (a pixel centre on an edge, a multisampled edge, a texel
// boundary under an unknown filter) are left out.
class image {
public:
    image(uint32_t width, uint32_t height) : width_(width), height_(height), bytes_(width * height * 4, 0), compared_(width * height, 1) {}

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint8_t* data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

    rgba8 at(uint32_t x, uint32_t y) const
    {
        const uint8_t* p = &bytes_[(y * width_ + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    void set(uint32_t x, uint32_t y, const rgba8& c)
    {
        uint8_t* p = &bytes_[(y * width_ + x) * 4];
        p[0] = static_cast<uint8_t>(c.r);
        p[1] = static_cast<uint8_t>(c.g);
        p[2] = static_cast<uint8_t>(c.b);
        p[3] = static_cast<uint8_t>(c.a);
    }
    void fill(const rgba8& c)
    {
        for (uint32_t y = 0; y < height_; ++y)
            for (uint32_t x = 0; x < width_; ++x)
                set(x, y, c);
    }

    bool compared(uint32_t x, uint32_t y) const { return compared_[y * width_ + x] != 0; }
    void ignore(uint32_t x, uint32_t y) { compared_[y * width_ + x] = 0; }

    // Leaves out every pixel with a neighbour of another value: the interior is what a multisampled
    // frame resolves to exactly.
    void keepInteriorsOnly()
    {
        std::vector<uint8_t> interior(compared_);
        for (uint32_t y = 0; y < height_; ++y)
            for (uint32_t x = 0; x < width_; ++x)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = int(x) + dx, ny = int(y) + dy;
                        if (nx < 0 || ny < 0 || nx >= int(width_) || ny >= int(height_))
                            continue;
                        const rgba8 a = at(x, y), b = at(uint32_t(nx), uint32_t(ny));
                        if (a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a)
                            interior[y * width_ + x] = 0;
                    }
        compared_ = interior;
    }

private:
    uint32_t width_, height_;
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> compared_;
};

// Empty when every pixel the reference compares is within the tolerance per channel; else the number
// of differing pixels and the first few of them.
inline std::string differences(const image& actual, const image& reference, int tolerance)
{
    if (actual.width() != reference.width() || actual.height() != reference.height())
        return "the images differ in size";
    std::ostringstream out;
    int count = 0;
    for (uint32_t y = 0; y < reference.height(); ++y)
        for (uint32_t x = 0; x < reference.width(); ++x) {
            if (!reference.compared(x, y))
                continue;
            const rgba8 a = actual.at(x, y), e = reference.at(x, y);
            if (std::abs(a.r - e.r) <= tolerance && std::abs(a.g - e.g) <= tolerance &&
                std::abs(a.b - e.b) <= tolerance && std::abs(a.a - e.a) <= tolerance)
                continue;
            if (++count <= 8)
                out << "  (" << x << ", " << y << "): " << a.r << " " << a.g << " " << a.b << " " << a.a
                    << ", expected " << e.r << " " << e.g << " " << e.b << " " << e.a << "\n";
        }
    if (count == 0)
        return {};
    return std::to_string(count) + " pixels differ by more than " + std::to_string(tolerance) + ":\n" + out.str();
}

// How many pixels of an image have a colour the reference has nowhere (within 1 per channel): the
// resolved edges of a multisampled frame, which a single-sampled one does not have.
inline int pixelsOfOtherColours(const image& actual, const image& reference)
{
    std::vector<rgba8> colours;
    for (uint32_t y = 0; y < reference.height(); ++y)
        for (uint32_t x = 0; x < reference.width(); ++x) {
            const rgba8 c = reference.at(x, y);
            if (std::none_of(colours.begin(), colours.end(), [&](const rgba8& o) {
                    return o.r == c.r && o.g == c.g && o.b == c.b && o.a == c.a;
                }))
                colours.push_back(c);
        }
    int count = 0;
    for (uint32_t y = 0; y < actual.height(); ++y)
        for (uint32_t x = 0; x < actual.width(); ++x) {
            const rgba8 a = actual.at(x, y);
            count += std::none_of(colours.begin(), colours.end(), [&](const rgba8& c) {
                return std::abs(a.r - c.r) <= 1 && std::abs(a.g - c.g) <= 1 && std::abs(a.b - c.b) <= 1 && std::abs(a.a - c.a) <= 1;
            });
        }
    return count;
}

// ---- Rasterisation -----------------------------------------------------------------------------------

struct point {
    float x, y;   // pixels: x to the right, y along the rows in memory order
};

// Calls covered(x, y) for every pixel whose centre lies inside the triangle, and tie(x, y) for every
// pixel whose centre lies on one of its edges (where the fill rule decides). Answers twice the signed
// area: positive when the corners run counter-clockwise with y pointing up the rows.
template <typename Covered, typename Tie>
float rasterise(const point& a, const point& b, const point& c, uint32_t width, uint32_t height, Covered covered, Tie tie)
{
    const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (area == 0.0f)
        return 0.0f;
    auto edge = [](const point& p, const point& q, float x, float y) { return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x); };
    const float sign = area > 0 ? 1.0f : -1.0f;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const float cx = x + 0.5f, cy = y + 0.5f;
            const float e[3] = {sign * edge(a, b, cx, cy), sign * edge(b, c, cx, cy), sign * edge(c, a, cx, cy)};
            if (e[0] < 0 || e[1] < 0 || e[2] < 0)
                continue;
            if (e[0] == 0 || e[1] == 0 || e[2] == 0)
                tie(x, y);
            else
                covered(x, y);
        }
    return area;
}

inline bool passes(kavo_compare_op op, float value, float stored)
{
    switch (op) {
    case KAVO_NEVER: return false;
    case KAVO_LESS: return value < stored;
    case KAVO_LESS_EQUAL: return value <= stored;
    case KAVO_EQUAL: return value == stored;
    case KAVO_NOT_EQUAL: return value != stored;
    case KAVO_GREATER: return value > stored;
    case KAVO_GREATER_EQUAL: return value >= stored;
    default: return true;
    }
}

inline uint8_t stencilAfter(kavo_stencil_op op, uint8_t value, uint8_t reference)
{
    switch (op) {
    case KAVO_STENCIL_OPERATION_ZERO: return 0;
    case KAVO_STENCIL_OPERATION_REPLACE: return reference;
    case KAVO_STENCIL_OPERATION_INVERT: return static_cast<uint8_t>(~value);
    case KAVO_STENCIL_OPERATION_INCREASE: return value == 255 ? value : static_cast<uint8_t>(value + 1);
    case KAVO_STENCIL_OPERATION_INCREASE_WRAP: return static_cast<uint8_t>(value + 1);
    case KAVO_STENCIL_OPERATION_DECREASE: return value == 0 ? value : static_cast<uint8_t>(value - 1);
    case KAVO_STENCIL_OPERATION_DECREASE_WRAP: return static_cast<uint8_t>(value - 1);
    default: return value;
    }
}

// The factor of one channel (alphaChannel: the alpha factor) for a source s over a destination d.
inline float blendFactor(kavo_blend_factor factor, const colour& s, const colour& d, float sourceChannel, float destChannel, bool alphaChannel)
{
    switch (factor) {
    case KAVO_BLENDING_ZERO: return 0;
    case KAVO_BLENDING_ONE: return 1;
    case KAVO_BLENDING_SRC_COLOR: return sourceChannel;
    case KAVO_BLENDING_INVERTED_SRC_COLOR: return 1 - sourceChannel;
    case KAVO_BLENDING_SRC_ALPHA: return s.a;
    case KAVO_BLENDING_INVERTED_SRC_ALPHA: return 1 - s.a;
    case KAVO_BLENDING_DEST_ALPHA: return d.a;
    case KAVO_BLENDING_INVERTED_DEST_ALPHA: return 1 - d.a;
    case KAVO_BLENDING_DEST_COLOR: return destChannel;
    case KAVO_BLENDING_INVERTED_DEST_COLOR: return 1 - destChannel;
    case KAVO_BLENDING_SRC_ALPHA_SAT: return alphaChannel ? 1.0f : std::min(s.a, 1 - d.a);
    default: return 1;
    }
}

inline float blendChannel(kavo_blend_op op, float s, float sf, float d, float df)
{
    switch (op) {
    case KAVO_BLENDING_OPERATION_SUBTRACT: return s * sf - d * df;
    case KAVO_BLENDING_OPERATION_REVERSE_SUBTRACT: return d * df - s * sf;
    case KAVO_BLENDING_OPERATION_MIN: return std::min(s, d);
    case KAVO_BLENDING_OPERATION_MAX: return std::max(s, d);
    default: return s * sf + d * df;
    }
}

// ---- Sampling ----------------------------------------------------------------------------------------

// Decoded texels, the first row in memory first (texture coordinate v = 0).
struct texels {
    uint32_t width, height;
    std::vector<colour> values;

    const colour& at(int x, int y) const { return values[size_t(y) * width + size_t(x)]; }
};

// The texel index an address mode gives for index i of a row of n texels; -1 for the border.
inline int addressed(kavo_address_mode mode, int i, int n)
{
    switch (mode) {
    case KAVO_TEXTURE_ADDRESS_MODE_WRAP: return ((i % n) + n) % n;
    case KAVO_TEXTURE_ADDRESS_MODE_MIRROR: {
        const int k = ((i % (2 * n)) + 2 * n) % (2 * n);
        return k < n ? k : 2 * n - 1 - k;
    }
    case KAVO_TEXTURE_ADDRESS_MODE_MIRROR_ONCE: return std::clamp(i < 0 ? -1 - i : i, 0, n - 1);
    case KAVO_TEXTURE_ADDRESS_MODE_BORDER: return i < 0 || i >= n ? -1 : i;
    default: return std::clamp(i, 0, n - 1);
    }
}

// The sampler's border colour is left to the backend; both give transparent black.
inline colour texelAt(const texels& t, kavo_address_mode mode, int x, int y)
{
    const int ax = addressed(mode, x, int(t.width)), ay = addressed(mode, y, int(t.height));
    if (ax < 0 || ay < 0)
        return {0, 0, 0, 0};
    return t.at(ax, ay);
}

inline colour sample(const texels& t, kavo_address_mode mode, bool linear, float u, float v)
{
    const float px = u * t.width, py = v * t.height;
    if (!linear)
        return texelAt(t, mode, int(std::floor(px)), int(std::floor(py)));
    const float fx = px - 0.5f, fy = py - 0.5f;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const float wx = fx - x0, wy = fy - y0;
    const colour c[4] = {texelAt(t, mode, x0, y0), texelAt(t, mode, x0 + 1, y0), texelAt(t, mode, x0, y0 + 1),
                         texelAt(t, mode, x0 + 1, y0 + 1)};
    auto mix = [&](float colour::*channel) {
        return (c[0].*channel * (1 - wx) + c[1].*channel * wx) * (1 - wy) + (c[2].*channel * (1 - wx) + c[3].*channel * wx) * wy;
    };
    return {mix(&colour::r), mix(&colour::g), mix(&colour::b), mix(&colour::a)};
}

// Samples levels 0, 1, ... of a texture at a level of detail (log2 of level-0 texels per pixel) as a
// sampler does: at or below 0 the mag filter applies to level 0; above, the min filter applies to the
// level the mip filter picks (the nearest one) or to the two it mixes.
inline colour sampleLevels(const std::vector<texels>& levels, kavo_address_mode mode, bool magLinear, bool minLinear,
                           bool mipLinear, float u, float v, float lod)
{
    if (lod <= 0)
        return sample(levels[0], mode, magLinear, u, v);
    const int last = int(levels.size()) - 1;
    if (!mipLinear)
        return sample(levels[std::min(last, int(std::ceil(lod + 0.5f)) - 1)], mode, minLinear, u, v);
    const int first = std::min(last, int(std::floor(lod)));
    const float weight = first == last ? 0.0f : lod - std::floor(lod);
    const colour a = sample(levels[first], mode, minLinear, u, v);
    const colour b = sample(levels[std::min(last, first + 1)], mode, minLinear, u, v);
    return {a.r + (b.r - a.r) * weight, a.g + (b.g - a.g) * weight, a.b + (b.b - a.b) * weight, a.a + (b.a - a.a) * weight};
}

// Where a driver chooses the filter's weights (anisotropic filtering: its footprint and probes are the
// driver's own), a sample is still a weighted mean of texels near the sample point: each channel lies
// within the range of the texels on the levels the level of detail reaches (0 up to the one above it),
// inside the pixel's footprint (extent: level-0 texels per pixel along u and v) and one texel beyond,
// as far as linear filtering reaches.
struct channel_range {
    colour low, high;
};

inline channel_range footprintRange(const std::vector<texels>& levels, kavo_address_mode mode, float u, float v, float extentU,
                                    float extentV, float lod)
{
    channel_range range{{1, 1, 1, 1}, {0, 0, 0, 0}};
    const int reached = std::min(int(levels.size()) - 1, std::max(0, int(std::ceil(lod))));
    for (int level = 0; level <= reached; ++level) {
        const texels& t = levels[size_t(level)];
        const float scale = std::ldexp(1.0f, -level);
        const float half = std::max(extentU, extentV) * scale / 2 + 1;
        const float cx = u * t.width - 0.5f, cy = v * t.height - 0.5f;
        for (int y = int(std::floor(cy - half)); y <= int(std::ceil(cy + half)); ++y)
            for (int x = int(std::floor(cx - half)); x <= int(std::ceil(cx + half)); ++x) {
                const colour c = texelAt(t, mode, x, y);
                for (float colour::*channel : {&colour::r, &colour::g, &colour::b, &colour::a}) {
                    range.low.*channel = std::min(range.low.*channel, c.*channel);
                    range.high.*channel = std::max(range.high.*channel, c.*channel);
                }
            }
    }
    return range;
}

// Empty when every pixel the low image compares lies within the low and high images per channel, give
// or take the tolerance; else the number of pixels outside and the first few of them.
inline std::string outsideRanges(const image& actual, const image& low, const image& high, int tolerance)
{
    std::ostringstream out;
    int count = 0;
    for (uint32_t y = 0; y < low.height(); ++y)
        for (uint32_t x = 0; x < low.width(); ++x) {
            if (!low.compared(x, y))
                continue;
            const rgba8 a = actual.at(x, y), l = low.at(x, y), h = high.at(x, y);
            auto within = [&](int value, int lowest, int highest) { return value >= lowest - tolerance && value <= highest + tolerance; };
            if (within(a.r, l.r, h.r) && within(a.g, l.g, h.g) && within(a.b, l.b, h.b) && within(a.a, l.a, h.a))
                continue;
            if (++count <= 8)
                out << "  (" << x << ", " << y << "): " << a.r << " " << a.g << " " << a.b << " " << a.a << ", expected " << l.r << ".."
                    << h.r << " " << l.g << ".." << h.g << " " << l.b << ".." << h.b << " " << l.a << ".." << h.a << "\n";
        }
    if (count == 0)
        return {};
    return std::to_string(count) + " pixels lie outside their ranges by more than " + std::to_string(tolerance) + ":\n" + out.str();
}

} // namespace KavoFrames
