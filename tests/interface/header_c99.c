/*
 * Compiled as C99 by the build: kavo_types.h must stand on its own (it is
 * included first) and stay free of C11 and C++ constructs. The layout checks
 * inside the header run here too, so C and C++ agree on every record.
 */
#include "kavo_types.h"
#include "kavo.h" /* and the prototypes after it */
#include "kavo_loader_table.h" /* and the loader's typed view of the table */

#define KAVO_COUNT_KIND_(kind) +1
KAVO_STATIC_CHECK(c_object_kind_count, (0 KAVO_OBJECT_KINDS(KAVO_COUNT_KIND_)) == 27);
#undef KAVO_COUNT_KIND_

int kavo_header_check_c(void);

int kavo_header_check_c(void)
{
    /* A C caller fills the records with designated initializers and the
       named constants; handles are pointers to the opaque types. */
    kavo_swap_chain* old_swap_chain = NULL;
    kavo_swap_chain_settings settings = {
        .window = NULL,
        .colorbuffer_format = KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM,
        .depth_stencil_format = KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT,
        .buffer_count = 2,
        .old_swap_chain = old_swap_chain,
    };
    kavo_buffer_description buffer = {
        .size = 256,
        .heap_type = KAVO_HEAP_HOST_TO_DEVICE,
        .usage_modes = KAVO_VERTEX_BUFFER | KAVO_COPY_DESTINATION_BUFFER,
        .main_usage_mode = KAVO_VERTEX_BUFFER,
        .mapping_flags = KAVO_MAP_WRITE_BIT | KAVO_MAP_DYNAMIC_STORAGE_BIT,
        .stride = 16,
    };
    return (int)(sizeof settings + buffer.stride);
}
