// What the backend must know of a shader that GL does not tell: how many clip distances the stage
// writes. GL ignores the clip distances that are not enabled and clips by undefined values with an
// enabled one that is never written, so a pipeline enables exactly those its stages write.
#pragma once

#include <cstdint>

namespace spirv_cross {
class Compiler;
}

namespace KavoGL {

constexpr uint32_t maxClipDistances = 8;

// A module's clip distances for the compiler's entry point: the array size of its ClipDistance output
// when the entry point accesses it, else 0. (GLSL sources: KavoCommon::readGlslStageInterface.)
uint32_t clipDistancesWrittenBy(spirv_cross::Compiler& compiler);

} // namespace KavoGL
