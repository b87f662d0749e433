/*
 * kavo_types.h - records, enumerations, handle types and error codes of the
 * Kavo C interface.
 *
 * This header is shared by applications and by both backend libraries, so
 * the layout of every record is part of the binary interface: fields stand
 * in the documented order, pointers are 64 bits wide, every enumeration and
 * boolean is 32 bits wide. The compile-time checks at the end of the file
 * pin the sizes and offsets; if one of them fires, the interface changed.
 *
 * It must stay valid C99 and C++ and depend on nothing but <stdint.h> and
 * <stddef.h>.
 *
 * Enumeration types are plain 32-bit integer typedefs, not C enums: a value
 * outside the named set is then still a well-defined value of the type (the
 * backends pass several of them through or map unknown ones to a default),
 * and bit sets combine with | in C++ without casts. The named constants live
 * in anonymous enum blocks, one block per type.
 */
#ifndef KAVO_TYPES_H
#define KAVO_TYPES_H

#include <stddef.h>
#include <stdint.h>

/* ------------------------------------------------------------------------ */
/* Compile-time checks                                                      */
/* ------------------------------------------------------------------------ */

/*
 * KAVO_STATIC_CHECK(name, condition): fails to compile when the integer
 * constant expression is false (the array typedef gets size -1). Works at
 * file scope in C99, where _Static_assert does not exist, and in C++.
 * `name` must be unique within the translation unit.
 */
#define KAVO_STATIC_CHECK(name, condition) \
    typedef char kavo_static_check_##name[(condition) ? 1 : -1]

/* ------------------------------------------------------------------------ */
/* Handle types                                                             */
/* ------------------------------------------------------------------------ */

/*
 * Every object kind of the interface, in loader-table order (the platform,
 * then the kinds whose add-reference, release and operation entries follow
 * in that order). Other code expands this list to generate per-kind
 * declarations, so the order is significant.
 */
#define KAVO_OBJECT_KINDS(X)      \
    X(platform)                   \
    X(device)                     \
    X(vr_system)                  \
    X(swap_chain)                 \
    X(compute_pipeline_builder)   \
    X(pipeline_builder)           \
    X(pipeline_state)             \
    X(command_queue)              \
    X(command_allocator)          \
    X(command_list)               \
    X(texture)                    \
    X(texture_view)               \
    X(sampler)                    \
    X(buffer)                     \
    X(vertex_binding)             \
    X(vertex_layout)              \
    X(shader)                     \
    X(framebuffer)                \
    X(renderpass)                 \
    X(shader_signature_builder)   \
    X(shader_signature)           \
    X(shader_resource_binding)    \
    X(fence)                      \
    X(offline_shader_compiler)    \
    X(state_tracker_cache)        \
    X(state_tracker)              \
    X(immediate_renderer)

/*
 * Opaque handle types: a handle is a `kavo_buffer*` and so on. The structs
 * are never defined; at run time the pointer is the address of the object's
 * handle record, which the application never looks into.
 */
#define KAVO_DECLARE_HANDLE_TYPE_(kind) typedef struct _kavo_##kind kavo_##kind;
KAVO_OBJECT_KINDS(KAVO_DECLARE_HANDLE_TYPE_)
#undef KAVO_DECLARE_HANDLE_TYPE_

/* ------------------------------------------------------------------------ */
/* Scalars and error codes                                                  */
/* ------------------------------------------------------------------------ */

/* 0 or 1 when returned; any non-zero argument counts as true. */
typedef int32_t kavo_bool;

/* 0 is success, every failure is negative. */
typedef int32_t kavo_error_code;
enum {
    KAVO_SUCCESS = 0,
    /* A driver or runtime call failed, or the request does not fit the
       object (a range outside a buffer, a mismatching count). */
    KAVO_FAILED = -1,
    /* A null handle, or a null pointer the operation needs. */
    KAVO_NULL_ARGUMENT = -2,
    /* The object is not in a state that allows the operation (including a
       dead object in add-reference and release). */
    KAVO_INVALID_STATE = -3,
    /* An unacceptable argument value, including a caller buffer that is
       too small. */
    KAVO_INVALID_ARGUMENT = -4,
    KAVO_INDEX_OUT_OF_RANGE = -5,
    /* The backend does not support this language, mode or kind. */
    KAVO_NOT_SUPPORTED = -6,
    /* The operation exists but this backend does not implement it. */
    KAVO_NOT_IMPLEMENTED = -7,
    /* -8 is deliberately left without a name: no operation returns it. */
    KAVO_SHADER_COMPILE_FAILED = -9,
    /* A state tracker could not obtain a pipeline state. */
    KAVO_PIPELINE_BUILD_FAILED = -10,
    /* Recording into a command list that is closed. */
    KAVO_LIST_CLOSED = -11,
    KAVO_ALLOCATION_FAILED = -12,
    /* The surface changed: the swap chain must be created again. */
    KAVO_SWAP_CHAIN_OUT_OF_DATE = -13,
    /* The swap chain works but no longer matches its surface. */
    KAVO_SWAP_CHAIN_SUBOPTIMAL = -14
};

/* ------------------------------------------------------------------------ */
/* Texture formats                                                          */
/* ------------------------------------------------------------------------ */

/*
 * Pixel formats, numbered like the DXGI formats of Direct3D; each backend
 * maps the ones it supports to its own formats and treats the rest as
 * undefined.
 *
 * The values 200 to 209 and 230 to 257 are block-compressed formats of this
 * interface outside that numbering. They have no names here: they count as
 * compressed wherever a backend asks whether a format is compressed, and
 * neither backend maps them to a native format.
 */
typedef int32_t kavo_texture_format;
enum {
    KAVO_TEXTURE_FORMAT_UNKNOWN = 0,
    KAVO_TEXTURE_FORMAT_R32G32B32A32_TYPELESS = 1,
    KAVO_TEXTURE_FORMAT_R32G32B32A32_FLOAT = 2,
    KAVO_TEXTURE_FORMAT_R32G32B32A32_UINT = 3,
    KAVO_TEXTURE_FORMAT_R32G32B32A32_SINT = 4,
    KAVO_TEXTURE_FORMAT_R32G32B32_TYPELESS = 5,
    KAVO_TEXTURE_FORMAT_R32G32B32_FLOAT = 6,
    KAVO_TEXTURE_FORMAT_R32G32B32_UINT = 7,
    KAVO_TEXTURE_FORMAT_R32G32B32_SINT = 8,
    KAVO_TEXTURE_FORMAT_R16G16B16A16_TYPELESS = 9,
    KAVO_TEXTURE_FORMAT_R16G16B16A16_FLOAT = 10,
    KAVO_TEXTURE_FORMAT_R16G16B16A16_UNORM = 11,
    KAVO_TEXTURE_FORMAT_R16G16B16A16_UINT = 12,
    KAVO_TEXTURE_FORMAT_R16G16B16A16_SNORM = 13,
    KAVO_TEXTURE_FORMAT_R16G16B16A16_SINT = 14,
    KAVO_TEXTURE_FORMAT_R32G32_TYPELESS = 15,
    KAVO_TEXTURE_FORMAT_R32G32_FLOAT = 16,
    KAVO_TEXTURE_FORMAT_R32G32_UINT = 17,
    KAVO_TEXTURE_FORMAT_R32G32_SINT = 18,
    KAVO_TEXTURE_FORMAT_R32G8X24_TYPELESS = 19,
    KAVO_TEXTURE_FORMAT_D32_FLOAT_S8X24_UINT = 20,
    KAVO_TEXTURE_FORMAT_R32_FLOAT_X8X24_TYPELESS = 21,
    KAVO_TEXTURE_FORMAT_X32_TYPELESS_G8X24_UINT = 22,
    KAVO_TEXTURE_FORMAT_R10G10B10A2_TYPELESS = 23,
    KAVO_TEXTURE_FORMAT_R10G10B10A2_UNORM = 24,
    KAVO_TEXTURE_FORMAT_R10G10B10A2_UINT = 25,
    KAVO_TEXTURE_FORMAT_R11G11B10_FLOAT = 26,
    KAVO_TEXTURE_FORMAT_R8G8B8A8_TYPELESS = 27,
    KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM = 28,
    KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM_SRGB = 29,
    KAVO_TEXTURE_FORMAT_R8G8B8A8_UINT = 30,
    KAVO_TEXTURE_FORMAT_R8G8B8A8_SNORM = 31,
    KAVO_TEXTURE_FORMAT_R8G8B8A8_SINT = 32,
    KAVO_TEXTURE_FORMAT_R16G16_TYPELESS = 33,
    KAVO_TEXTURE_FORMAT_R16G16_FLOAT = 34,
    KAVO_TEXTURE_FORMAT_R16G16_UNORM = 35,
    KAVO_TEXTURE_FORMAT_R16G16_UINT = 36,
    KAVO_TEXTURE_FORMAT_R16G16_SNORM = 37,
    KAVO_TEXTURE_FORMAT_R16G16_SINT = 38,
    KAVO_TEXTURE_FORMAT_R32_TYPELESS = 39,
    KAVO_TEXTURE_FORMAT_D32_FLOAT = 40,
    KAVO_TEXTURE_FORMAT_R32_FLOAT = 41,
    KAVO_TEXTURE_FORMAT_R32_UINT = 42,
    KAVO_TEXTURE_FORMAT_R32_SINT = 43,
    KAVO_TEXTURE_FORMAT_R24G8_TYPELESS = 44,
    KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT = 45,
    KAVO_TEXTURE_FORMAT_R24_UNORM_X8_TYPELESS = 46,
    KAVO_TEXTURE_FORMAT_X24_TYPELESS_G8_UINT = 47,
    KAVO_TEXTURE_FORMAT_R8G8_TYPELESS = 48,
    KAVO_TEXTURE_FORMAT_R8G8_UNORM = 49,
    KAVO_TEXTURE_FORMAT_R8G8_UINT = 50,
    KAVO_TEXTURE_FORMAT_R8G8_SNORM = 51,
    KAVO_TEXTURE_FORMAT_R8G8_SINT = 52,
    KAVO_TEXTURE_FORMAT_R16_TYPELESS = 53,
    KAVO_TEXTURE_FORMAT_R16_FLOAT = 54,
    KAVO_TEXTURE_FORMAT_D16_UNORM = 55,
    KAVO_TEXTURE_FORMAT_R16_UNORM = 56,
    KAVO_TEXTURE_FORMAT_R16_UINT = 57,
    KAVO_TEXTURE_FORMAT_R16_SNORM = 58,
    KAVO_TEXTURE_FORMAT_R16_SINT = 59,
    KAVO_TEXTURE_FORMAT_R8_TYPELESS = 60,
    KAVO_TEXTURE_FORMAT_R8_UNORM = 61,
    KAVO_TEXTURE_FORMAT_R8_UINT = 62,
    KAVO_TEXTURE_FORMAT_R8_SNORM = 63,
    KAVO_TEXTURE_FORMAT_R8_SINT = 64,
    KAVO_TEXTURE_FORMAT_A8_UNORM = 65,
    KAVO_TEXTURE_FORMAT_R1_UNORM = 66,
    KAVO_TEXTURE_FORMAT_R9G9B9E5_SHAREDEXP = 67,
    KAVO_TEXTURE_FORMAT_R8G8_B8G8_UNORM = 68,
    KAVO_TEXTURE_FORMAT_G8R8_G8B8_UNORM = 69,
    KAVO_TEXTURE_FORMAT_BC1_TYPELESS = 70,
    KAVO_TEXTURE_FORMAT_BC1_UNORM = 71,
    KAVO_TEXTURE_FORMAT_BC1_UNORM_SRGB = 72,
    KAVO_TEXTURE_FORMAT_BC2_TYPELESS = 73,
    KAVO_TEXTURE_FORMAT_BC2_UNORM = 74,
    KAVO_TEXTURE_FORMAT_BC2_UNORM_SRGB = 75,
    KAVO_TEXTURE_FORMAT_BC3_TYPELESS = 76,
    KAVO_TEXTURE_FORMAT_BC3_UNORM = 77,
    KAVO_TEXTURE_FORMAT_BC3_UNORM_SRGB = 78,
    KAVO_TEXTURE_FORMAT_BC4_TYPELESS = 79,
    KAVO_TEXTURE_FORMAT_BC4_UNORM = 80,
    KAVO_TEXTURE_FORMAT_BC4_SNORM = 81,
    KAVO_TEXTURE_FORMAT_BC5_TYPELESS = 82,
    KAVO_TEXTURE_FORMAT_BC5_UNORM = 83,
    KAVO_TEXTURE_FORMAT_BC5_SNORM = 84,
    KAVO_TEXTURE_FORMAT_B5G6R5_UNORM = 85,
    KAVO_TEXTURE_FORMAT_B5G5R5A1_UNORM = 86,
    KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM = 87,
    KAVO_TEXTURE_FORMAT_B8G8R8X8_UNORM = 88,
    KAVO_TEXTURE_FORMAT_R10G10B10_XR_BIAS_A2_UNORM = 89,
    KAVO_TEXTURE_FORMAT_B8G8R8A8_TYPELESS = 90,
    KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM_SRGB = 91,
    KAVO_TEXTURE_FORMAT_B8G8R8X8_TYPELESS = 92,
    KAVO_TEXTURE_FORMAT_B8G8R8X8_UNORM_SRGB = 93,
    KAVO_TEXTURE_FORMAT_BC6H_TYPELESS = 94,
    KAVO_TEXTURE_FORMAT_BC6H_UF16 = 95,
    KAVO_TEXTURE_FORMAT_BC6H_SF16 = 96,
    KAVO_TEXTURE_FORMAT_BC7_TYPELESS = 97,
    KAVO_TEXTURE_FORMAT_BC7_UNORM = 98,
    KAVO_TEXTURE_FORMAT_BC7_UNORM_SRGB = 99,
    KAVO_TEXTURE_FORMAT_AYUV = 100,
    KAVO_TEXTURE_FORMAT_Y410 = 101,
    KAVO_TEXTURE_FORMAT_Y416 = 102,
    KAVO_TEXTURE_FORMAT_NV12 = 103,
    KAVO_TEXTURE_FORMAT_P010 = 104,
    KAVO_TEXTURE_FORMAT_P016 = 105,
    KAVO_TEXTURE_FORMAT_420_OPAQUE = 106,
    KAVO_TEXTURE_FORMAT_YUY2 = 107,
    KAVO_TEXTURE_FORMAT_Y210 = 108,
    KAVO_TEXTURE_FORMAT_Y216 = 109,
    KAVO_TEXTURE_FORMAT_NV11 = 110,
    KAVO_TEXTURE_FORMAT_AI44 = 111,
    KAVO_TEXTURE_FORMAT_IA44 = 112,
    KAVO_TEXTURE_FORMAT_P8 = 113,
    KAVO_TEXTURE_FORMAT_A8P8 = 114,
    KAVO_TEXTURE_FORMAT_B4G4R4A4_UNORM = 115,
    /* 116 to 129 are unassigned in the DXGI numbering. */
    KAVO_TEXTURE_FORMAT_P208 = 130,
    KAVO_TEXTURE_FORMAT_V208 = 131,
    KAVO_TEXTURE_FORMAT_V408 = 132,
    /* 133 to 188 are unassigned in the DXGI numbering. */
    KAVO_TEXTURE_FORMAT_SAMPLER_FEEDBACK_MIN_MIP_OPAQUE = 189,
    KAVO_TEXTURE_FORMAT_SAMPLER_FEEDBACK_MIP_REGION_USED_OPAQUE = 190,
    KAVO_TEXTURE_FORMAT_A4B4G4R4_UNORM = 191
    /* 200 to 209 and 230 to 257: this interface's own block-compressed
       formats, unnamed (see above). */
};

/* ------------------------------------------------------------------------ */
/* Resource enumerations and bit sets                                       */
/* ------------------------------------------------------------------------ */

/* Where a buffer's or texture's memory lives. */
typedef int32_t kavo_heap_type;
enum {
    KAVO_HEAP_DEVICE_LOCAL = 0,
    KAVO_HEAP_HOST_TO_DEVICE = 1,
    KAVO_HEAP_DEVICE_TO_HOST = 2,
    KAVO_HEAP_HOST = 3,
    KAVO_HEAP_CUSTOM = 4
};

/* Uses of a buffer (bit set). */
typedef uint32_t kavo_buffer_usage_mask;
enum {
    KAVO_COPY_DESTINATION_BUFFER = 0x1,
    KAVO_COPY_SOURCE_BUFFER = 0x2,
    KAVO_VERTEX_BUFFER = 0x4,
    KAVO_INDEX_BUFFER = 0x8,
    KAVO_UNIFORM_BUFFER = 0x10,
    KAVO_DRAW_INDIRECT_BUFFER = 0x20,
    KAVO_STORAGE_BUFFER = 0x40,
    KAVO_UNIFORM_TEXEL_BUFFER = 0x80,
    KAVO_STORAGE_TEXEL_BUFFER = 0x100,
    KAVO_COMPUTE_DISPATCH_INDIRECT_BUFFER = 0x200
};

/* Uses of a texture (bit set). */
typedef uint32_t kavo_texture_usage_mask;
enum {
    KAVO_TEXTURE_USAGE_SAMPLED = 0x1,
    KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT = 0x2,
    KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT = 0x4,
    KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT = 0x8,
    KAVO_TEXTURE_USAGE_STORAGE = 0x10,
    KAVO_TEXTURE_USAGE_COPY_SOURCE = 0x20,
    KAVO_TEXTURE_USAGE_COPY_DESTINATION = 0x40,
    KAVO_TEXTURE_USAGE_PRESENT = 0x80
};

/*
 * How a resource may be mapped and updated (bit set). The map operations
 * take read, write or both. DYNAMIC_STORAGE: the contents may change after
 * creation.
 */
typedef uint32_t kavo_mapping_flags;
enum {
    KAVO_MAP_READ_BIT = 0x1,
    KAVO_MAP_WRITE_BIT = 0x2,
    KAVO_MAP_PERSISTENT_BIT = 0x4,
    KAVO_MAP_COHERENT_BIT = 0x8,
    KAVO_MAP_DYNAMIC_STORAGE_BIT = 0x10
};

typedef int32_t kavo_texture_kind;
enum {
    KAVO_TEXTURE_KIND_UNKNOWN = 0,
    KAVO_TEXTURE_KIND_BUFFER = 1,
    KAVO_TEXTURE_KIND_1D = 2,
    KAVO_TEXTURE_KIND_2D = 3,
    KAVO_TEXTURE_KIND_CUBE = 4,
    KAVO_TEXTURE_KIND_3D = 5
};

/* Component swizzle of a texture view; a full view uses R, G, B, A. */
typedef int32_t kavo_swizzle;
enum {
    KAVO_SWIZZLE_IDENTITY = 0,
    KAVO_SWIZZLE_ONE = 1,
    KAVO_SWIZZLE_ZERO = 2,
    KAVO_SWIZZLE_R = 3,
    KAVO_SWIZZLE_G = 4,
    KAVO_SWIZZLE_B = 5,
    KAVO_SWIZZLE_A = 6
};

/*
 * Sampler filters, numbered like Direct3D 11's: bit 0 linear mip filtering,
 * bit 2 linear magnification, bit 4 linear minification.
 */
typedef int32_t kavo_sampler_filter;
enum {
    KAVO_FILTER_MIN_MAG_MIP_POINT = 0,
    KAVO_FILTER_MIN_MAG_POINT_MIP_LINEAR = 1,
    KAVO_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT = 4,
    KAVO_FILTER_MIN_POINT_MAG_MIP_LINEAR = 5,
    KAVO_FILTER_MIN_LINEAR_MAG_MIP_POINT = 16,
    KAVO_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR = 17,
    KAVO_FILTER_MIN_MAG_LINEAR_MIP_POINT = 20,
    KAVO_FILTER_MIN_MAG_MIP_LINEAR = 21,
    KAVO_FILTER_ANISOTROPIC = 85 /* linear in all three */
};

/* Texture addressing, numbered like Direct3D 11's. */
typedef int32_t kavo_address_mode;
enum {
    KAVO_TEXTURE_ADDRESS_MODE_WRAP = 1,
    KAVO_TEXTURE_ADDRESS_MODE_MIRROR = 2,
    KAVO_TEXTURE_ADDRESS_MODE_CLAMP = 3,
    KAVO_TEXTURE_ADDRESS_MODE_BORDER = 4,
    KAVO_TEXTURE_ADDRESS_MODE_MIRROR_ONCE = 5
};

/* ------------------------------------------------------------------------ */
/* Render-state enumerations                                                */
/* ------------------------------------------------------------------------ */

/* Comparison functions, in this interface's own order (not Direct3D's). */
typedef int32_t kavo_compare_op;
enum {
    KAVO_ALWAYS = 0,
    KAVO_NEVER = 1,
    KAVO_LESS = 2,
    KAVO_LESS_EQUAL = 3,
    KAVO_EQUAL = 4,
    KAVO_NOT_EQUAL = 5,
    KAVO_GREATER = 6,
    KAVO_GREATER_EQUAL = 7
};

/* Blend factors, numbered like Direct3D 11's (12 and 13 are unused). */
typedef int32_t kavo_blend_factor;
enum {
    KAVO_BLENDING_ZERO = 1,
    KAVO_BLENDING_ONE = 2,
    KAVO_BLENDING_SRC_COLOR = 3,
    KAVO_BLENDING_INVERTED_SRC_COLOR = 4,
    KAVO_BLENDING_SRC_ALPHA = 5,
    KAVO_BLENDING_INVERTED_SRC_ALPHA = 6,
    KAVO_BLENDING_DEST_ALPHA = 7,
    KAVO_BLENDING_INVERTED_DEST_ALPHA = 8,
    KAVO_BLENDING_DEST_COLOR = 9,
    KAVO_BLENDING_INVERTED_DEST_COLOR = 10,
    /* min(source alpha, 1 - destination alpha) */
    KAVO_BLENDING_SRC_ALPHA_SAT = 11,
    /* the constant blend factor (its colour or its alpha, by where used) */
    KAVO_BLENDING_BLEND_FACTOR = 14,
    KAVO_BLENDING_INVERTED_BLEND_FACTOR = 15,
    /* second source (dual-source blending) */
    KAVO_BLENDING_SRC_1COLOR = 16,
    KAVO_BLENDING_INVERTED_SRC_1COLOR = 17,
    KAVO_BLENDING_SRC_1ALPHA = 18,
    KAVO_BLENDING_INVERTED_SRC_1ALPHA = 19
};

typedef int32_t kavo_blend_op;
enum {
    KAVO_BLENDING_OPERATION_ADD = 1,
    KAVO_BLENDING_OPERATION_SUBTRACT = 2,
    KAVO_BLENDING_OPERATION_REVERSE_SUBTRACT = 3,
    KAVO_BLENDING_OPERATION_MIN = 4,
    KAVO_BLENDING_OPERATION_MAX = 5
};

typedef int32_t kavo_stencil_op;
enum {
    KAVO_STENCIL_OPERATION_KEEP = 0,
    KAVO_STENCIL_OPERATION_ZERO = 1,
    KAVO_STENCIL_OPERATION_REPLACE = 2,
    KAVO_STENCIL_OPERATION_INVERT = 3,
    KAVO_STENCIL_OPERATION_INCREASE = 4, /* clamped */
    KAVO_STENCIL_OPERATION_INCREASE_WRAP = 5,
    KAVO_STENCIL_OPERATION_DECREASE = 6, /* clamped */
    KAVO_STENCIL_OPERATION_DECREASE_WRAP = 7
};

typedef int32_t kavo_front_face;
enum {
    KAVO_COUNTER_CLOCKWISE = 0,
    KAVO_CLOCKWISE = 1
};

typedef int32_t kavo_cull_mode;
enum {
    KAVO_CULL_MODE_NONE = 0,
    KAVO_CULL_MODE_FRONT = 1,
    KAVO_CULL_MODE_BACK = 2,
    KAVO_CULL_MODE_FRONT_AND_BACK = 3
};

typedef int32_t kavo_polygon_mode;
enum {
    KAVO_POLYGON_MODE_FILL = 0,
    KAVO_POLYGON_MODE_LINE = 1,
    KAVO_POLYGON_MODE_POINT = 2
};

typedef int32_t kavo_primitive_type;
enum {
    KAVO_POINTS = 0,
    KAVO_LINES = 1,
    KAVO_LINES_ADJACENCY = 2,
    KAVO_LINE_STRIP = 3,
    KAVO_LINE_STRIP_ADJACENCY = 4,
    KAVO_TRIANGLES = 5,
    KAVO_TRIANGLES_ADJACENCY = 6,
    KAVO_TRIANGLE_STRIP = 7,
    KAVO_TRIANGLE_STRIP_ADJACENCY = 8,
    KAVO_PATCHES = 9,
    /* Immediate renderer only: drawn as triangles (first, previous,
       current). */
    KAVO_TRIANGLE_FAN = 100,
    /* Immediate renderer only: every four vertices as two triangles. */
    KAVO_QUADS = 101,
    /* Immediate renderer only: drawn like a triangle fan. */
    KAVO_POLYGON = 102
};

/*
 * Render-pass attachment actions. At the beginning of a pass: load, clear,
 * don't care. At its end: KEEP stores, any other value discards.
 */
typedef int32_t kavo_attachment_action;
enum {
    KAVO_ATTACHMENT_KEEP = 0,
    KAVO_ATTACHMENT_CLEAR = 1,
    KAVO_ATTACHMENT_DISCARD = 2
};

/* ------------------------------------------------------------------------ */
/* Shaders and command lists                                                */
/* ------------------------------------------------------------------------ */

/* KAVO_SHADER_STAGE_COUNT is the number of stages, not a stage. */
typedef int32_t kavo_shader_stage;
enum {
    KAVO_VERTEX_SHADER = 0,
    KAVO_FRAGMENT_SHADER = 1,
    KAVO_GEOMETRY_SHADER = 2,
    KAVO_COMPUTE_SHADER = 3,
    KAVO_TESSELLATION_CONTROL_SHADER = 4,
    KAVO_TESSELLATION_EVALUATION_SHADER = 5,
    KAVO_SHADER_STAGE_COUNT = 6
};

typedef int32_t kavo_shader_language;
enum {
    /* No preference. */
    KAVO_SHADER_LANGUAGE_NONE = 0,
    /* GLSL for OpenGL. */
    KAVO_SHADER_LANGUAGE_GLSL = 1,
    /* A second GLSL dialect, compiled exactly like GLSL. */
    KAVO_SHADER_LANGUAGE_GLSL_ALTERNATE = 2,
    /* GLSL with Vulkan semantics. */
    KAVO_SHADER_LANGUAGE_VULKAN_GLSL = 3,
    /* SPIR-V words. */
    KAVO_SHADER_LANGUAGE_SPIRV = 4,
    /* HLSL, compiled with Vulkan semantics. */
    KAVO_SHADER_LANGUAGE_HLSL = 5,
    /* Accepted as an offline-compiler source, but not compiled. */
    KAVO_SHADER_LANGUAGE_UNCOMPILED = 9,
    /* Offline-compiler target: a shader of the compiler's device. */
    KAVO_SHADER_LANGUAGE_DEVICE_SHADER = 10
};

/* The element kinds of a shader signature. */
typedef int32_t kavo_shader_binding_type;
enum {
    KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE = 0,
    KAVO_SHADER_BINDING_TYPE_STORAGE_IMAGE = 1,
    KAVO_SHADER_BINDING_TYPE_UNIFORM_TEXEL_BUFFER = 2,
    KAVO_SHADER_BINDING_TYPE_STORAGE_TEXEL_BUFFER = 3,
    KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER = 4,
    KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER = 5,
    KAVO_SHADER_BINDING_TYPE_SAMPLER = 6
};

/* Only BUNDLE is tested for: every other value makes a direct list. */
typedef int32_t kavo_command_list_kind;
enum {
    KAVO_COMMAND_LIST_TYPE_DIRECT = 0,
    KAVO_COMMAND_LIST_TYPE_BUNDLE = 2
};

/*
 * Pipeline stages and memory accesses of a barrier (bit sets). The values
 * are exactly Vulkan 1.0's pipeline-stage and access flag bits, so the
 * Vulkan backend hands them to the barrier unchanged.
 */
typedef uint32_t kavo_pipeline_stages;
enum {
    KAVO_PIPELINE_STAGE_TOP_OF_PIPE_BIT = 0x1,
    KAVO_PIPELINE_STAGE_DRAW_INDIRECT_BIT = 0x2,
    KAVO_PIPELINE_STAGE_VERTEX_INPUT_BIT = 0x4,
    KAVO_PIPELINE_STAGE_VERTEX_SHADER_BIT = 0x8,
    KAVO_PIPELINE_STAGE_TESSELLATION_CONTROL_SHADER_BIT = 0x10,
    KAVO_PIPELINE_STAGE_TESSELLATION_EVALUATION_SHADER_BIT = 0x20,
    KAVO_PIPELINE_STAGE_GEOMETRY_SHADER_BIT = 0x40,
    KAVO_PIPELINE_STAGE_FRAGMENT_SHADER_BIT = 0x80,
    KAVO_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT = 0x100,
    KAVO_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT = 0x200,
    KAVO_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT = 0x400,
    KAVO_PIPELINE_STAGE_COMPUTE_SHADER_BIT = 0x800,
    KAVO_PIPELINE_STAGE_TRANSFER_BIT = 0x1000,
    KAVO_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT = 0x2000,
    KAVO_PIPELINE_STAGE_HOST_BIT = 0x4000,
    KAVO_PIPELINE_STAGE_ALL_GRAPHICS_BIT = 0x8000,
    KAVO_PIPELINE_STAGE_ALL_COMMANDS_BIT = 0x10000
};

typedef uint32_t kavo_memory_access;
enum {
    KAVO_ACCESS_INDIRECT_COMMAND_READ_BIT = 0x1,
    KAVO_ACCESS_INDEX_READ_BIT = 0x2,
    KAVO_ACCESS_VERTEX_ATTRIBUTE_READ_BIT = 0x4,
    KAVO_ACCESS_UNIFORM_READ_BIT = 0x8,
    KAVO_ACCESS_INPUT_ATTACHMENT_READ_BIT = 0x10,
    KAVO_ACCESS_SHADER_READ_BIT = 0x20,
    KAVO_ACCESS_SHADER_WRITE_BIT = 0x40,
    KAVO_ACCESS_COLOR_ATTACHMENT_READ_BIT = 0x80,
    KAVO_ACCESS_COLOR_ATTACHMENT_WRITE_BIT = 0x100,
    KAVO_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT = 0x200,
    KAVO_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT = 0x400,
    KAVO_ACCESS_TRANSFER_READ_BIT = 0x800,
    KAVO_ACCESS_TRANSFER_WRITE_BIT = 0x1000,
    KAVO_ACCESS_HOST_READ_BIT = 0x2000,
    KAVO_ACCESS_HOST_WRITE_BIT = 0x4000,
    KAVO_ACCESS_MEMORY_READ_BIT = 0x8000,
    KAVO_ACCESS_MEMORY_WRITE_BIT = 0x10000
};

/* ------------------------------------------------------------------------ */
/* Device queries                                                           */
/* ------------------------------------------------------------------------ */

/*
 * Features asked about with kavoIsFeatureSupportedOnDevice. 4, 5 and 7 have
 * fixed answers on both backends (4 true; 5 and 7 false) and no meaning
 * beyond that, hence the numbered names.
 */
typedef int32_t kavo_feature;
enum {
    KAVO_FEATURE_PERSISTENT_MEMORY_MAPPING = 1,
    KAVO_FEATURE_COHERENT_MEMORY_MAPPING = 2,
    KAVO_FEATURE_PERSISTENT_COHERENT_MEMORY_MAPPING = 3,
    KAVO_FEATURE_4 = 4,
    KAVO_FEATURE_5 = 5,
    KAVO_FEATURE_VR_DISPLAY = 6,
    KAVO_FEATURE_7 = 7
};

/* Limits asked about with kavoGetLimitValue. */
typedef int32_t kavo_limit;
enum {
    KAVO_LIMIT_NON_COHERENT_ATOM_SIZE = 1,
    KAVO_LIMIT_MIN_MEMORY_MAP_ALIGNMENT = 2,
    KAVO_LIMIT_MIN_TEXEL_BUFFER_OFFSET_ALIGNMENT = 3,
    KAVO_LIMIT_MIN_UNIFORM_BUFFER_OFFSET_ALIGNMENT = 4,
    KAVO_LIMIT_MIN_STORAGE_BUFFER_OFFSET_ALIGNMENT = 5
};

/* ------------------------------------------------------------------------ */
/* VR                                                                       */
/* ------------------------------------------------------------------------ */

typedef int32_t kavo_vr_eye;
enum {
    KAVO_VR_EYE_LEFT = 0,
    KAVO_VR_EYE_RIGHT = 1
};

/* The VR runtime's tracked-device classes, passed through unchanged. */
typedef int32_t kavo_vr_tracked_device_class;
enum {
    KAVO_VR_TRACKED_DEVICE_CLASS_INVALID = 0,
    KAVO_VR_TRACKED_DEVICE_CLASS_HMD = 1,
    KAVO_VR_TRACKED_DEVICE_CLASS_CONTROLLER = 2,
    KAVO_VR_TRACKED_DEVICE_CLASS_GENERIC_TRACKER = 3,
    KAVO_VR_TRACKED_DEVICE_CLASS_TRACKING_REFERENCE = 4,
    KAVO_VR_TRACKED_DEVICE_CLASS_DISPLAY_REDIRECT = 5
};

/* ------------------------------------------------------------------------ */
/* Immediate renderer                                                       */
/* ------------------------------------------------------------------------ */

typedef int32_t kavo_immediate_renderer_lighting_model;
enum {
    KAVO_IMMEDIATE_RENDERER_LIGHTING_MODEL_PER_VERTEX = 0,
    KAVO_IMMEDIATE_RENDERER_LIGHTING_MODEL_PER_FRAGMENT = 1,
    KAVO_IMMEDIATE_RENDERER_LIGHTING_MODEL_METALLIC_ROUGHNESS = 2
};

/* Same numbering as the built-in shader's fog modes. */
typedef int32_t kavo_immediate_renderer_fog_mode;
enum {
    KAVO_IMMEDIATE_RENDERER_FOG_MODE_NONE = 0,
    KAVO_IMMEDIATE_RENDERER_FOG_MODE_LINEAR = 1,
    KAVO_IMMEDIATE_RENDERER_FOG_MODE_EXPONENTIAL = 2,
    KAVO_IMMEDIATE_RENDERER_FOG_MODE_EXPONENTIAL_SQUARED = 3
};

/* ------------------------------------------------------------------------ */
/* Small value records                                                      */
/* ------------------------------------------------------------------------ */

typedef struct kavo_rgba_color {
    float r;
    float g;
    float b;
    float a;
} kavo_rgba_color;

/* Passed by value. The stencil byte is followed by 3 bytes of padding. */
typedef struct kavo_depth_stencil_clear_value {
    float depth;
    uint8_t stencil;
} kavo_depth_stencil_clear_value;

typedef struct kavo_extent2d {
    uint32_t width;
    uint32_t height;
} kavo_extent2d;

typedef struct kavo_float3 {
    float x;
    float y;
    float z;
} kavo_float3;

typedef struct kavo_float4 {
    float x;
    float y;
    float z;
    float w;
} kavo_float4;

/* Column-major: sixteen floats, column after column. */
typedef struct kavo_float4x4 {
    kavo_float4 c1;
    kavo_float4 c2;
    kavo_float4 c3;
    kavo_float4 c4;
} kavo_float4x4;

/* The tangents of an eye's frustum, under the VR runtime's names. */
typedef struct kavo_frustum_tangents {
    float left;
    float right;
    float bottom;
    float top;
} kavo_frustum_tangents;

/* ------------------------------------------------------------------------ */
/* Resource descriptions                                                    */
/* ------------------------------------------------------------------------ */

typedef struct kavo_buffer_description {
    uint32_t size; /* bytes */
    kavo_heap_type heap_type;
    /* every use the buffer may see */
    kavo_buffer_usage_mask usage_modes;
    /* one bit: the use that binds it (on OpenGL, the binding target) */
    kavo_buffer_usage_mask main_usage_mode;
    kavo_mapping_flags mapping_flags;
    /* element size: index size of an index buffer, draw-record size of an
       indirect buffer */
    uint32_t stride;
} kavo_buffer_description;

typedef struct kavo_texture_description {
    kavo_texture_kind type;
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint32_t layers; /* array layers */
    uint16_t miplevels; /* 16 bits; 2 bytes of padding follow */
    kavo_texture_format format;
    /* every use the texture may see */
    kavo_texture_usage_mask usage_modes;
    /* the use it rests in between operations */
    kavo_texture_usage_mask main_usage_mode;
    kavo_heap_type heap_type;
    uint32_t sample_count; /* 1 for single-sampled */
    uint32_t sample_quality;
} kavo_texture_description;

typedef struct kavo_component_mapping {
    kavo_swizzle r;
    kavo_swizzle g;
    kavo_swizzle b;
    kavo_swizzle a;
} kavo_component_mapping;

typedef struct kavo_texture_subresource_range {
    kavo_texture_usage_mask usage_mode;
    uint32_t base_miplevel;
    uint32_t level_count;
    uint32_t base_arraylayer;
    uint32_t layer_count;
} kavo_texture_subresource_range;

typedef struct kavo_texture_view_description {
    kavo_texture_kind type;
    kavo_texture_format format;
    uint32_t sample_count;
    kavo_component_mapping components;
    kavo_texture_subresource_range subresource_range;
} kavo_texture_view_description;

typedef struct kavo_sampler_description {
    kavo_sampler_filter filter;
    kavo_address_mode address_u;
    kavo_address_mode address_v;
    kavo_address_mode address_w;
    float mip_lod_bias;
    float maxanisotropy;
    kavo_bool comparison_enabled;
    kavo_compare_op comparison_function;
    kavo_rgba_color border_color; /* read by neither backend */
    float min_lod;
    float max_lod;
} kavo_sampler_description;

typedef struct kavo_vertex_attribute_description {
    uint32_t buffer; /* index of the vertex buffer in the layout and binding */
    uint32_t binding; /* shader input location */
    kavo_texture_format format; /* element format */
    uint32_t offset; /* byte offset inside the vertex */
    uint32_t divisor; /* 0: per vertex; non-zero: per instance */
} kavo_vertex_attribute_description;

/* ------------------------------------------------------------------------ */
/* Render passes and bundles                                                */
/* ------------------------------------------------------------------------ */

typedef struct kavo_renderpass_color_attachment_description {
    kavo_texture_format format;
    uint32_t sample_count;
    uint32_t sample_quality;
    kavo_attachment_action begin_action;
    kavo_attachment_action end_action;
    kavo_rgba_color clear_color;
} kavo_renderpass_color_attachment_description;

typedef struct kavo_renderpass_depth_stencil_attachment_description {
    kavo_texture_format format;
    uint32_t sample_count;
    uint32_t sample_quality;
    kavo_attachment_action begin_action; /* depth */
    kavo_attachment_action end_action; /* depth */
    kavo_attachment_action stencil_begin_action;
    kavo_attachment_action stencil_end_action;
    kavo_depth_stencil_clear_value clear_depth_stencil;
} kavo_renderpass_depth_stencil_attachment_description;

/*
 * A pass with color_attachment_count 0 and a depth-stencil attachment is a
 * depth-only pass; a null depth_stencil_attachment means none.
 */
typedef struct kavo_renderpass_description {
    uint32_t color_attachment_count; /* at most 16 */
    const kavo_renderpass_color_attachment_description* color_attachments;
    const kavo_renderpass_depth_stencil_attachment_description* depth_stencil_attachment;
} kavo_renderpass_description;

typedef struct kavo_bundle_inheritance_settings {
    uint64_t reserved0;
    /* the render pass inside which the bundle will run */
    kavo_renderpass* renderpass;
} kavo_bundle_inheritance_settings;

/* ------------------------------------------------------------------------ */
/* Device and swap chain creation                                           */
/* ------------------------------------------------------------------------ */

/* Read by the Vulkan backend only; the OpenGL backend ignores it. */
typedef struct kavo_device_open_settings {
    void* display; /* kept, not used */
    uint64_t reserved0;
    /* ask for the validation layer and debug report */
    kavo_bool debug_layer;
    const char* application_name; /* null: the default name */
    uint32_t application_version;
    const char* engine_name; /* null: the default name */
    uint32_t engine_version;
    int32_t gpu_index; /* negative: 0 */
    uint32_t flags; /* bit 0: open the VR system */
} kavo_device_open_settings;

typedef struct kavo_swap_chain_settings {
    void* display; /* read by neither backend */
    void* window; /* the native window handle */
    /* null or "win32" on Vulkan; ignored on OpenGL */
    const char* window_system_name;
    uint64_t reserved0;
    kavo_texture_format colorbuffer_format;
    kavo_texture_format depth_stencil_format; /* 0: none */
    /* Vulkan writes the surface's actual size back into width and height */
    uint32_t width;
    uint32_t height;
    uint32_t buffer_count;
    uint32_t reserved1;
    uint32_t reserved2;
    uint32_t flags; /* bit 0: present through an overlay window */
    int32_t x; /* overlay position */
    int32_t y;
    kavo_swap_chain* old_swap_chain; /* the swap chain replaced, or null */
} kavo_swap_chain_settings;

/* ------------------------------------------------------------------------ */
/* VR records                                                               */
/* ------------------------------------------------------------------------ */

typedef struct kavo_vr_tracked_device_pose {
    uint32_t device_id; /* index of the tracked device in the VR runtime */
    kavo_vr_tracked_device_class device_class;
    uint32_t device_role; /* always 0 */
    kavo_float4x4 device_to_absolute_tracking;
    kavo_float3 velocity;
    kavo_float3 angular_velocity;
    kavo_bool is_valid;
} kavo_vr_tracked_device_pose;

/*
 * type is the VR runtime's own event number, passed through. data holds the
 * first word for events 200 to 203, the first five for 250 to 257, nothing
 * for the others.
 */
typedef struct kavo_vr_event {
    uint32_t type;
    uint32_t tracked_device_index;
    float event_age_seconds;
    uint32_t data[8];
} kavo_vr_event;

/* ------------------------------------------------------------------------ */
/* Immediate renderer records                                               */
/* ------------------------------------------------------------------------ */

typedef struct kavo_immediate_renderer_light {
    kavo_rgba_color ambient;
    kavo_rgba_color diffuse;
    kavo_rgba_color specular;
    kavo_float4 position; /* w = 0: directional */
    kavo_float3 spot_direction;
    float spot_exponent;
    float spot_cutoff; /* degrees */
    float constant_attenuation;
    float linear_attenuation;
    float quadratic_attenuation;
} kavo_immediate_renderer_light;

typedef struct kavo_immediate_renderer_material {
    kavo_rgba_color emission;
    kavo_rgba_color ambient;
    kavo_rgba_color diffuse;
    kavo_rgba_color specular;
    float shininess;
} kavo_immediate_renderer_material;

/* ------------------------------------------------------------------------ */
/* Layout checks                                                            */
/* ------------------------------------------------------------------------ */

/*
 * The interface is defined for 64-bit pointers; on anything else the records
 * that hold pointers would silently change layout.
 */
KAVO_STATIC_CHECK(pointer_is_64_bits, sizeof(void*) == 8);

/* Enumerations and booleans are 32 bits wide; floats are IEEE singles. */
KAVO_STATIC_CHECK(bool_size, sizeof(kavo_bool) == 4);
KAVO_STATIC_CHECK(error_code_size, sizeof(kavo_error_code) == 4);
KAVO_STATIC_CHECK(texture_format_size, sizeof(kavo_texture_format) == 4);
KAVO_STATIC_CHECK(float_size, sizeof(float) == 4);

KAVO_STATIC_CHECK(rgba_color_size, sizeof(kavo_rgba_color) == 16);
KAVO_STATIC_CHECK(depth_stencil_clear_value_size,
                  sizeof(kavo_depth_stencil_clear_value) == 8);
KAVO_STATIC_CHECK(depth_stencil_clear_value_stencil,
                  offsetof(kavo_depth_stencil_clear_value, stencil) == 4);
KAVO_STATIC_CHECK(depth_stencil_clear_value_stencil_width,
                  sizeof(((kavo_depth_stencil_clear_value*)0)->stencil) == 1);
KAVO_STATIC_CHECK(extent2d_size, sizeof(kavo_extent2d) == 8);
KAVO_STATIC_CHECK(float3_size, sizeof(kavo_float3) == 12);
KAVO_STATIC_CHECK(float4_size, sizeof(kavo_float4) == 16);
KAVO_STATIC_CHECK(float4x4_size, sizeof(kavo_float4x4) == 64);
KAVO_STATIC_CHECK(frustum_tangents_size, sizeof(kavo_frustum_tangents) == 16);

KAVO_STATIC_CHECK(buffer_description_size,
                  sizeof(kavo_buffer_description) == 24);
KAVO_STATIC_CHECK(buffer_description_stride,
                  offsetof(kavo_buffer_description, stride) == 20);

KAVO_STATIC_CHECK(texture_description_size,
                  sizeof(kavo_texture_description) == 48);
KAVO_STATIC_CHECK(texture_description_miplevels,
                  offsetof(kavo_texture_description, miplevels) == 20);
/* The two bytes after miplevels are padding, not part of the field. */
KAVO_STATIC_CHECK(texture_description_miplevels_width,
                  sizeof(((kavo_texture_description*)0)->miplevels) == 2);
KAVO_STATIC_CHECK(texture_description_format,
                  offsetof(kavo_texture_description, format) == 24);
KAVO_STATIC_CHECK(texture_description_sample_quality,
                  offsetof(kavo_texture_description, sample_quality) == 44);

KAVO_STATIC_CHECK(component_mapping_size, sizeof(kavo_component_mapping) == 16);
KAVO_STATIC_CHECK(texture_subresource_range_size,
                  sizeof(kavo_texture_subresource_range) == 20);
KAVO_STATIC_CHECK(texture_view_description_size,
                  sizeof(kavo_texture_view_description) == 48);
KAVO_STATIC_CHECK(texture_view_description_components,
                  offsetof(kavo_texture_view_description, components) == 12);
KAVO_STATIC_CHECK(texture_view_description_subresource_range,
                  offsetof(kavo_texture_view_description, subresource_range) == 28);

KAVO_STATIC_CHECK(sampler_description_size,
                  sizeof(kavo_sampler_description) == 56);
KAVO_STATIC_CHECK(sampler_description_border_color,
                  offsetof(kavo_sampler_description, border_color) == 32);
KAVO_STATIC_CHECK(sampler_description_min_lod,
                  offsetof(kavo_sampler_description, min_lod) == 48);

KAVO_STATIC_CHECK(vertex_attribute_description_size,
                  sizeof(kavo_vertex_attribute_description) == 20);

KAVO_STATIC_CHECK(renderpass_color_attachment_description_size,
                  sizeof(kavo_renderpass_color_attachment_description) == 36);
KAVO_STATIC_CHECK(renderpass_color_attachment_description_clear_color,
                  offsetof(kavo_renderpass_color_attachment_description, clear_color) == 20);
KAVO_STATIC_CHECK(renderpass_depth_stencil_attachment_description_size,
                  sizeof(kavo_renderpass_depth_stencil_attachment_description) == 36);
KAVO_STATIC_CHECK(renderpass_depth_stencil_attachment_description_clear,
                  offsetof(kavo_renderpass_depth_stencil_attachment_description,
                           clear_depth_stencil) == 28);
KAVO_STATIC_CHECK(renderpass_description_size,
                  sizeof(kavo_renderpass_description) == 24);
KAVO_STATIC_CHECK(renderpass_description_color_attachments,
                  offsetof(kavo_renderpass_description, color_attachments) == 8);
KAVO_STATIC_CHECK(renderpass_description_depth_stencil_attachment,
                  offsetof(kavo_renderpass_description, depth_stencil_attachment) == 16);

KAVO_STATIC_CHECK(bundle_inheritance_settings_size,
                  sizeof(kavo_bundle_inheritance_settings) == 16);
KAVO_STATIC_CHECK(bundle_inheritance_settings_renderpass,
                  offsetof(kavo_bundle_inheritance_settings, renderpass) == 8);

KAVO_STATIC_CHECK(device_open_settings_size,
                  sizeof(kavo_device_open_settings) == 64);
KAVO_STATIC_CHECK(device_open_settings_debug_layer,
                  offsetof(kavo_device_open_settings, debug_layer) == 16);
KAVO_STATIC_CHECK(device_open_settings_application_name,
                  offsetof(kavo_device_open_settings, application_name) == 24);
KAVO_STATIC_CHECK(device_open_settings_application_version,
                  offsetof(kavo_device_open_settings, application_version) == 32);
KAVO_STATIC_CHECK(device_open_settings_engine_name,
                  offsetof(kavo_device_open_settings, engine_name) == 40);
KAVO_STATIC_CHECK(device_open_settings_engine_version,
                  offsetof(kavo_device_open_settings, engine_version) == 48);
KAVO_STATIC_CHECK(device_open_settings_flags,
                  offsetof(kavo_device_open_settings, flags) == 56);

KAVO_STATIC_CHECK(swap_chain_settings_size,
                  sizeof(kavo_swap_chain_settings) == 80);
KAVO_STATIC_CHECK(swap_chain_settings_window,
                  offsetof(kavo_swap_chain_settings, window) == 8);
KAVO_STATIC_CHECK(swap_chain_settings_colorbuffer_format,
                  offsetof(kavo_swap_chain_settings, colorbuffer_format) == 32);
KAVO_STATIC_CHECK(swap_chain_settings_width,
                  offsetof(kavo_swap_chain_settings, width) == 40);
KAVO_STATIC_CHECK(swap_chain_settings_flags,
                  offsetof(kavo_swap_chain_settings, flags) == 60);
KAVO_STATIC_CHECK(swap_chain_settings_old_swap_chain,
                  offsetof(kavo_swap_chain_settings, old_swap_chain) == 72);

KAVO_STATIC_CHECK(vr_tracked_device_pose_size,
                  sizeof(kavo_vr_tracked_device_pose) == 104);
KAVO_STATIC_CHECK(vr_tracked_device_pose_matrix,
                  offsetof(kavo_vr_tracked_device_pose, device_to_absolute_tracking) == 12);
KAVO_STATIC_CHECK(vr_tracked_device_pose_is_valid,
                  offsetof(kavo_vr_tracked_device_pose, is_valid) == 100);
KAVO_STATIC_CHECK(vr_event_size, sizeof(kavo_vr_event) == 44);

KAVO_STATIC_CHECK(immediate_renderer_light_size,
                  sizeof(kavo_immediate_renderer_light) == 96);
KAVO_STATIC_CHECK(immediate_renderer_light_spot_direction,
                  offsetof(kavo_immediate_renderer_light, spot_direction) == 64);
KAVO_STATIC_CHECK(immediate_renderer_material_size,
                  sizeof(kavo_immediate_renderer_material) == 68);

#endif /* KAVO_TYPES_H */
