// Compiled as C++17 by the build: kavo_types.h must stand on its own (it is
// included first) and be usable from C++ without casts.
#include "kavo_types.h"
#include "kavo.h" // and the prototypes after it

#include <cstring>
#include <type_traits>

namespace {

// The kinds in loader-table order; generated declarations (handle types,
// entry points) follow KAVO_OBJECT_KINDS, so a reordered or missing kind
// would silently shift them.
constexpr const char* expected_kinds[] = {
    "platform", "device", "vr_system", "swap_chain",
    "compute_pipeline_builder", "pipeline_builder", "pipeline_state",
    "command_queue", "command_allocator", "command_list", "texture",
    "texture_view", "sampler", "buffer", "vertex_binding", "vertex_layout",
    "shader", "framebuffer", "renderpass", "shader_signature_builder",
    "shader_signature", "shader_resource_binding", "fence",
    "offline_shader_compiler", "state_tracker_cache", "state_tracker",
    "immediate_renderer",
};

#define KAVO_KIND_NAME_(kind) #kind,
constexpr const char* declared_kinds[] = {KAVO_OBJECT_KINDS(KAVO_KIND_NAME_)};
#undef KAVO_KIND_NAME_

constexpr bool same_text(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr bool kinds_match()
{
    if (sizeof(declared_kinds) != sizeof(expected_kinds))
        return false;
    for (std::size_t i = 0; i < sizeof(expected_kinds) / sizeof(expected_kinds[0]); ++i) {
        if (!same_text(declared_kinds[i], expected_kinds[i]))
            return false;
    }
    return true;
}

static_assert(sizeof(expected_kinds) / sizeof(expected_kinds[0]) == 27, "27 object kinds");
static_assert(kinds_match(), "KAVO_OBJECT_KINDS must list the kinds in loader-table order");

// Enumeration types are plain integers: values outside the named set are
// ordinary values, and bit sets combine with | without casts.
static_assert(std::is_same<kavo_texture_format, int32_t>::value, "signed 32-bit enumeration");
static_assert(std::is_same<kavo_error_code, int32_t>::value, "signed 32-bit error code");
static_assert(std::is_same<kavo_bool, int32_t>::value, "signed 32-bit boolean");
static_assert(std::is_same<kavo_buffer_usage_mask, uint32_t>::value &&
                  std::is_same<kavo_texture_usage_mask, uint32_t>::value &&
                  std::is_same<kavo_mapping_flags, uint32_t>::value &&
                  std::is_same<kavo_pipeline_stages, uint32_t>::value &&
                  std::is_same<kavo_memory_access, uint32_t>::value,
              "bit sets are unsigned 32-bit");

constexpr kavo_texture_usage_mask render_target_usage =
    KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT | KAVO_TEXTURE_USAGE_SAMPLED;
constexpr kavo_pipeline_stages fragment_stages =
    KAVO_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | KAVO_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
constexpr kavo_texture_format interface_block_format = 230; // unnamed, still valid
static_assert(render_target_usage == 0x3 && fragment_stages == 0x180 &&
                  interface_block_format == 230,
              "constants combine as integers");

// Records cross the interface by value and by memcpy: nothing C++-only may
// creep into them (constructors, member initialisers, virtual functions).
template <typename... Records>
constexpr bool all_plain_data()
{
    const bool plain[] = {(std::is_trivial<Records>::value &&
                           std::is_standard_layout<Records>::value)...};
    for (bool p : plain) {
        if (!p)
            return false;
    }
    return true;
}

static_assert(all_plain_data<kavo_rgba_color, kavo_depth_stencil_clear_value, kavo_extent2d,
                             kavo_float3, kavo_float4, kavo_float4x4, kavo_frustum_tangents,
                             kavo_buffer_description, kavo_texture_description,
                             kavo_component_mapping, kavo_texture_subresource_range,
                             kavo_texture_view_description, kavo_sampler_description,
                             kavo_vertex_attribute_description,
                             kavo_renderpass_color_attachment_description,
                             kavo_renderpass_depth_stencil_attachment_description,
                             kavo_renderpass_description, kavo_bundle_inheritance_settings,
                             kavo_device_open_settings, kavo_swap_chain_settings,
                             kavo_vr_tracked_device_pose, kavo_vr_event,
                             kavo_immediate_renderer_light,
                             kavo_immediate_renderer_material>(),
              "records are plain C data");

// Each kind has its own handle type, so handles of different kinds do not
// convert into each other.
static_assert(!std::is_convertible<kavo_buffer*, kavo_texture*>::value &&
                  !std::is_convertible<kavo_swap_chain*, kavo_renderpass*>::value,
              "distinct handle types");

} // namespace

int kavo_header_check_cpp();

int kavo_header_check_cpp()
{
    kavo_vr_event event;
    std::memset(&event, 0, sizeof event);
    return static_cast<int>(sizeof event + std::strlen(declared_kinds[0]));
}
