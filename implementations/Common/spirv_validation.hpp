// SPIR-V from applications is checked here before anything else reads it. The translators and drivers
// that come after (SPIRV-Cross, vkCreateShaderModule, the GL linker) assume well-formed modules and
// crash, abort or allocate without bound on malformed ones, so a backend validates each module once,
// when it first needs it, and builds nothing from one that fails.
//
// Two checks, in this order:
// 1. validateSpirvModule: SPIRV-Tools' validator with the rules of the client the module is for.
// 2. checkStageInterfaceLocations: the stage's inputs and outputs fit the locations the device has.
//    Drivers trust these numbers (a location of 2^31 - 1 makes some GL linkers write out of bounds).
// Both answer a message for the building log; neither throws.
#pragma once

#include "kavo_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KavoCommon {

// Decides the validator's rules.
enum class SpirvClient {
    OpenGL,     // the core rules of the SPIR-V version the module declares (1.0 to 1.6), as SPIRV-Cross reads any
    Vulkan1_0,  // Vulkan 1.0's rules, which allow SPIR-V 1.0 only
};

// True when the validator accepts the words; else false and `message` holds its first error. The
// words are the module as the application gave it, in either byte order.
bool validateSpirvModule(const std::vector<uint32_t>& words, SpirvClient client, std::string* message) noexcept;

// What one stage's interface may use, in locations (each four 32-bit components).
struct StageInterfaceLimits {
    uint32_t inputLocations = 0;
    uint32_t outputLocations = 0;
    uint32_t patchLocations = 0;   // per-patch outputs of tessellation control, inputs of evaluation
};

// The SPIR-V execution model of a stage (its spv::ExecutionModel value); false for a stage outside
// kavo_shader_stage.
bool spirvExecutionModelOf(kavo_shader_stage stage, uint32_t* model) noexcept;

// The limit for a variable of the kind, and the kind as the messages name it ("per-patch input").
uint32_t locationLimitOf(const StageInterfaceLimits& limits, bool input, bool patch);
const char* interfaceKindOf(bool input, bool patch);

// The messages of the interface checks, of SPIR-V modules and of GLSL text alike, for a variable
// (`name` as it should appear, quoted) that ends beyond the limit or whose component does not fit.
std::string locationBeyondLimitMessage(const char* kind, const std::string& name, uint64_t location, uint64_t end,
                                       uint32_t limit);
std::string componentBeyondLocationMessage(const char* kind, const std::string& name, uint32_t component);

// For a module that passed validateSpirvModule: every non-built-in Input and Output variable of the
// entry points of the stage's execution model must end below the limit for its kind (a per-vertex
// array's outer dimension does not count) and every Component decoration must fit in its location.
// True when they do; else false and `message` names the variable and the limit. A stage outside
// kavo_shader_stage, or one without such entry points, passes.
bool checkStageInterfaceLocations(const std::vector<uint32_t>& words, kavo_shader_stage stage,
                                  const StageInterfaceLimits& limits, std::string* message) noexcept;

} // namespace KavoCommon
