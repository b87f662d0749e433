#include "shader_reflection.hpp"

#include <spirv_cross/spirv_cross.hpp>

#include <algorithm>

namespace KavoGL {

uint32_t clipDistancesWrittenBy(spirv_cross::Compiler& compiler)
{
    // The gl_PerVertex block glslang emits declares ClipDistance whether or not the code writes it, so
    // the declaration counts only when the entry point's code reaches it.
    compiler.update_active_builtins();
    if (!compiler.has_active_builtin(spv::BuiltInClipDistance, spv::StorageClassOutput))
        return 0;
    for (const spirv_cross::BuiltInResource& builtin : compiler.get_shader_resources().builtin_outputs) {
        if (builtin.builtin != spv::BuiltInClipDistance)
            continue;
        const spirv_cross::SPIRType& type = compiler.get_type(builtin.value_type_id);
        if (type.array.empty() || !type.array_size_literal[0])
            return 0;
        return std::min(type.array[0], maxClipDistances);
    }
    return 0;
}

} // namespace KavoGL
