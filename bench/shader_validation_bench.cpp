// What checking a SPIR-V module costs before anything reads it (SPIRV-Tools' validation and the stage
// interface check, once per shader source) against the SPIRV-Cross translation to GLSL it precedes and
// the offline compilation that made it, on the immediate renderer's built-in shader: its plainest and
// its fullest variant, both stages. InterfaceOnly is the interface check alone. MacroCount is the count
// of a source's macro expansion that every compilation makes before glslang runs, and GlslInterface
// the reading of GLSL's stage interface that an OpenGL shader given GLSL makes before the driver
// compiles it, both against the offline compilation.
#include "immediate_renderer_shader.hpp"
#include "offline_shader_compiler.hpp"
#include "ratio_reporter.hpp"
#include "shader_source_checks.hpp"
#include "spirv_validation.hpp"

#include <benchmark/benchmark.h>
#include <spirv_cross/spirv_glsl.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct variant {
    const char* name;
    KavoCommon::ImmediateShaderCompilationParameters parameters;
    kavo_shader_stage stage;
};

KavoCommon::ImmediateShaderCompilationParameters fullest()
{
    KavoCommon::ImmediateShaderCompilationParameters parameters;
    parameters.texturingEnabled = parameters.skinningEnabled = parameters.lightingEnabled = true;
    return parameters;
}

const variant variants[] = {
    {"PlainVertex", {}, KAVO_VERTEX_SHADER},
    {"PlainFragment", {}, KAVO_FRAGMENT_SHADER},
    {"LitTexturedSkinnedVertex", fullest(), KAVO_VERTEX_SHADER},
    {"LitTexturedSkinnedFragment", fullest(), KAVO_FRAGMENT_SHADER},
};

std::vector<uint32_t> moduleOf(const variant& v)
{
    auto compiler = KavoCommon::GLSLangOfflineShaderCompiler::create();
    const std::string source = KavoCommon::immediateShaderSource(v.parameters, v.stage);
    compiler->setOfflineShaderCompilerSource(KAVO_SHADER_LANGUAGE_VULKAN_GLSL, v.stage, source.c_str(),
                                             static_cast<int32_t>(source.size()));
    std::vector<uint32_t> words;
    if (compiler->compileOfflineShader(KAVO_SHADER_LANGUAGE_SPIRV, nullptr) == KAVO_SUCCESS) {
        words.resize(compiler->getOfflineShaderCompilationResultLength() / 4);
        compiler->getOfflineShaderCompilationResult(static_cast<uint32_t>(words.size() * 4), words.data());
    }
    return words;
}

// Limits of a typical GL 4.5 driver.
const KavoCommon::StageInterfaceLimits limits{16, 32, 30};

void Validate(benchmark::State& state, const variant* v)
{
    const std::vector<uint32_t> words = moduleOf(*v);
    std::string message;
    for (auto _ : state) {
        const bool usable = KavoCommon::validateSpirvModule(words, KavoCommon::SpirvClient::OpenGL, &message) &&
                            KavoCommon::checkStageInterfaceLocations(words, v->stage, limits, &message);
        if (!usable)
            state.SkipWithError(message.c_str());
        benchmark::DoNotOptimize(usable);
    }
}

void InterfaceOnly(benchmark::State& state, const variant* v)
{
    const std::vector<uint32_t> words = moduleOf(*v);
    std::string message;
    for (auto _ : state)
        benchmark::DoNotOptimize(KavoCommon::checkStageInterfaceLocations(words, v->stage, limits, &message));
}

// The offline compilation that made the module (glslang, SPIR-V generation): the other end of the path
// from source to GL shader.
void Compile(benchmark::State& state, const variant* v)
{
    auto compiler = KavoCommon::GLSLangOfflineShaderCompiler::create();
    const std::string source = KavoCommon::immediateShaderSource(v->parameters, v->stage);
    compiler->setOfflineShaderCompilerSource(KAVO_SHADER_LANGUAGE_VULKAN_GLSL, v->stage, source.c_str(),
                                             static_cast<int32_t>(source.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(compiler->compileOfflineShader(KAVO_SHADER_LANGUAGE_SPIRV, nullptr));
}

// The translation's SPIRV-Cross work: parse, pair images with samplers, reflect, generate GLSL.
void Translate(benchmark::State& state, const variant* v)
{
    const std::vector<uint32_t> words = moduleOf(*v);
    for (auto _ : state) {
        spirv_cross::CompilerGLSL compiler(words);
        compiler.build_dummy_sampler_for_combined_images();
        compiler.build_combined_image_samplers();
        benchmark::DoNotOptimize(compiler.get_shader_resources());
        spirv_cross::CompilerGLSL::Options options;
        options.version = 450;
        options.emit_push_constant_as_uniform_buffer = true;
        compiler.set_common_options(options);
        benchmark::DoNotOptimize(compiler.compile());
    }
}

// The text checks every source gets before glslang reads it: the count of its macros' expansion.
void MacroCount(benchmark::State& state, const variant* v)
{
    const std::string source = KavoCommon::immediateShaderSource(v->parameters, v->stage);
    std::string log;
    for (auto _ : state)
        benchmark::DoNotOptimize(KavoCommon::hasBoundedMacroExpansion(source, log));
}

// GLSL as the OpenGL driver would get it (the module's translation): glslang's reading of its stage
// interface against the device's limits, before the driver compiles it.
void GlslInterface(benchmark::State& state, const variant* v)
{
    spirv_cross::CompilerGLSL compiler(moduleOf(*v));
    compiler.build_dummy_sampler_for_combined_images();
    compiler.build_combined_image_samplers();
    spirv_cross::CompilerGLSL::Options options;
    options.version = 450;
    options.emit_push_constant_as_uniform_buffer = true;
    compiler.set_common_options(options);
    const std::string glsl = compiler.compile();
    for (auto _ : state) {
        const KavoCommon::GlslStageInterface interface = KavoCommon::readGlslStageInterface(v->stage, glsl, limits);
        if (!interface.fits)
            state.SkipWithError(interface.message.c_str());
        benchmark::DoNotOptimize(interface.clipDistances);
    }
}

} // namespace

int main(int argc, char** argv)
{
    for (const variant& v : variants) {
        benchmark::RegisterBenchmark((std::string("Validate/") + v.name).c_str(), Validate, &v)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("Translate/") + v.name).c_str(), Translate, &v)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("InterfaceOnly/") + v.name).c_str(), InterfaceOnly, &v)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("Compile/") + v.name).c_str(), Compile, &v)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("MacroCount/") + v.name).c_str(), MacroCount, &v)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("GlslInterface/") + v.name).c_str(), GlslInterface, &v)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    KavoBench::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Real time: the compilation runs on a thread of its own.
    const auto name = [](const char* benchmark, const variant& v) {
        return std::string(benchmark) + "/" + v.name + "/real_time";
    };
    for (const variant& v : variants) {
        reporter.printRatio(name("Validate", v), name("Translate", v), "us per module");
        reporter.printRatio(name("Validate", v), name("Compile", v), "us per module");
        reporter.printRatio(name("InterfaceOnly", v), name("Translate", v), "us per module");
        reporter.printRatio(name("MacroCount", v), name("Compile", v), "us per source");
        reporter.printRatio(name("GlslInterface", v), name("Compile", v), "us per source");
    }
    benchmark::Shutdown();
    return 0;
}
