// The immediate renderer's built-in shader: one GLSL text for the vertex and the fragment stage, whose
// variants a preamble of defines selects, and the cache that compiles each variant once per state
// tracker cache through an offline shader compiler of the device.
#pragma once

#include "kavo_interfaces.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace KavoCommon {

// The key of a shader variant.
struct ImmediateShaderCompilationParameters {
    bool flatShading = false;
    bool texturingEnabled = false;
    bool skinningEnabled = false;
    bool lightingEnabled = false;
    uint32_t lightingModel = 0;   // a kavo_immediate_renderer_lighting_model

    // "#version 450" and the defines of this variant for the stage (KAVO_VERTEX_SHADER or
    // KAVO_FRAGMENT_SHADER; another stage gets no stage define), one per line. The shader text follows
    // it directly. May throw std::bad_alloc.
    std::string buildPreamble(kavo_shader_stage stage) const;

    bool operator==(const ImmediateShaderCompilationParameters& other) const noexcept
    {
        return flatShading == other.flatShading && texturingEnabled == other.texturingEnabled &&
               skinningEnabled == other.skinningEnabled && lightingEnabled == other.lightingEnabled &&
               lightingModel == other.lightingModel;
    }
    bool operator!=(const ImmediateShaderCompilationParameters& other) const noexcept { return !(*this == other); }
};

struct ImmediateShaderCompilationParametersHash {
    size_t operator()(const ImmediateShaderCompilationParameters& parameters) const noexcept;
};

// The built-in shader text, without a preamble (it starts with an empty line and "#line 3").
const char* immediateShaderText() noexcept;

// The complete source of one variant and stage: the preamble followed by the text.
std::string immediateShaderSource(const ImmediateShaderCompilationParameters& parameters, kavo_shader_stage stage);

// Shared by every immediate renderer of one state tracker cache; entries are never removed. Its mutex is
// held across a whole lookup, compilation included, so each variant is compiled once.
class ImmediateShaderCache {
public:
    // The device shader of this variant for stage KAVO_VERTEX_SHADER or KAVO_FRAGMENT_SHADER in `shader`,
    // compiled through device.createOfflineShaderCompilerForDevice on first use. A variant that cannot be
    // made is reported on the standard error stream (the source, then the compiler's log) and answered
    // with the compiler's code, KAVO_SHADER_COMPILE_FAILED when there is no compiler or no shader from
    // it, or KAVO_ALLOCATION_FAILED; nothing is cached then, so the next request tries again. Another
    // stage answers KAVO_INVALID_ARGUMENT. `shader` is left alone on failure.
    kavo_error_code getOrCompile(kavo::device& device, const ImmediateShaderCompilationParameters& parameters,
                                 kavo_shader_stage stage, kavo::ref<kavo::shader>& shader) noexcept;

private:
    using ShaderMap =
        std::unordered_map<ImmediateShaderCompilationParameters, kavo::ref<kavo::shader>, ImmediateShaderCompilationParametersHash>;

    kavo_error_code compile(kavo::device& device, const ImmediateShaderCompilationParameters& parameters,
                            kavo_shader_stage stage, kavo::ref<kavo::shader>& shader);

    std::mutex mutex_;
    ShaderMap vertexShaders_;
    ShaderMap fragmentShaders_;
};

} // namespace KavoCommon
