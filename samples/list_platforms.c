/* Loads each Kavo library, asks it for its platforms and prints what they say about themselves. */
#include "kavo.h"

#include <dlfcn.h>
#include <stdio.h>

typedef kavo_error_code (*get_platforms_fn)(uint32_t, kavo_platform**, uint32_t*);
typedef const char* (*platform_text_fn)(kavo_platform*);
typedef uint32_t (*platform_number_fn)(kavo_platform*);
typedef const char* (*gpu_name_fn)(kavo_platform*, uint32_t);

/* dlsym answers an object pointer; POSIX guarantees it converts to a function pointer. */
static void* entry(void* library, const char* name)
{
    void* symbol = dlsym(library, name);
    if (!symbol)
        fprintf(stderr, "  missing entry point %s\n", name);
    return symbol;
}

static int list_library(const char* label, const char* path)
{
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    get_platforms_fn getPlatforms;
    platform_text_fn getName;
    platform_number_fn getVersion, getGpuCount;
    gpu_name_fn getGpuName;
    kavo_platform* platforms[4];
    uint32_t count = 0, i, gpu;
    kavo_error_code code;

    printf("%s (%s)\n", label, path);
    if (!library) {
        printf("  cannot be loaded: %s\n", dlerror());
        return 1;
    }
    *(void**)&getPlatforms = entry(library, "kavoGetPlatforms");
    *(void**)&getName = entry(library, "kavoGetPlatformName");
    *(void**)&getVersion = entry(library, "kavoGetPlatformVersion");
    *(void**)&getGpuCount = entry(library, "kavoGetPlatformGpuCount");
    *(void**)&getGpuName = entry(library, "kavoGetPlatformGpuName");
    if (!getPlatforms || !getName || !getVersion || !getGpuCount || !getGpuName) {
        dlclose(library);
        return 1;
    }

    code = getPlatforms(4, platforms, &count);
    if (code != KAVO_SUCCESS) {
        printf("  kavoGetPlatforms failed with %d\n", (int)code);
        dlclose(library);
        return 1;
    }
    printf("  %u platform(s)\n", (unsigned)count);
    for (i = 0; i < count && i < 4; ++i) {
        printf("  platform %u: %s, version %u\n", (unsigned)i, getName(platforms[i]),
               (unsigned)getVersion(platforms[i]));
        for (gpu = 0; gpu < getGpuCount(platforms[i]); ++gpu)
            printf("    gpu %u: %s\n", (unsigned)gpu, getGpuName(platforms[i], gpu));
    }
    dlclose(library);
    return 0;
}

int main(int argc, char** argv)
{
    const char* openglPath = argc > 1 ? argv[1] : KAVO_OPENGL_LIBRARY;
    const char* vulkanPath = argc > 2 ? argv[2] : KAVO_VULKAN_LIBRARY;
    int failures = list_library("KavoOpenGL", openglPath);
    failures += list_library("KavoVulkan", vulkanPath);
    return failures ? 1 : 0;
}
