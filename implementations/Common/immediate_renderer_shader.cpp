/*
 * Turns four rendering switches, a lighting model and a stage into one GLSL source and keeps the
 * device shader compiled from it. A request enters through getOrCompile, which checks the stage
 * and takes the lock, and goes on to compile, which looks in the map of that stage and on a miss
 * puts the preamble before the shared text, runs an offline compiler over it and stores the
 * result. The defines written by buildPreamble are the ones the text tests, so the two must change
 * together. A failure leaves the maps as they were and reaches the caller as an error code.
 */
#include "immediate_renderer_shader.hpp"

#include "immediate_renderer_math.hpp"
#include "state_tracker_cache.hpp"

#include <cstdio>
#include <new>
#include <vector>

namespace KavoCommon {

namespace {

// Uniform blocks: set n, binding 0, laid out as the C++ records of immediate_renderer_state.hpp. The
// fragment stage samples Texture0 (set 6) through Sampler0 (set 0).
const char shaderText[] = R"glsl(
#line 3
// Switches, defined by the preamble:
//   BUILD_VERTEX_SHADER, BUILD_FRAGMENT_SHADER    the stage (exactly one)
//   FLAT_SHADING                                  the colour of a primitive is that of its provoking vertex
//   TEXTURING_ENABLED                             the colour is modulated by Texture0
//   SKINNING_ENABLED                              vertices are moved by up to four weighted bones
//   LIGHTING_ENABLED                              lit with the lights and the material, according to
//     PER_VERTEX_LIGHTING                         the lighting model (only per-vertex lighting computes
//     PER_FRAGMENT_LIGHTING                       anything; the other two leave the vertex colour)
//     PBR_METALLIC_ROUGHNESS
#define MAX_NUMBER_OF_BONES 128
#ifdef FLAT_SHADING
#define OPT_FLAT flat
#else
#define OPT_FLAT
#endif

#ifdef LIGHTING_ENABLED
struct LightState {
    vec4 ambientColor;
    vec4 diffuseColor;
    vec4 specularColor;
    vec4 position;
    vec3 spotDirection;
    float spotCosCutoff;
    float spotExponent;
    float constantAttenuation;
    float linearAttenuation;
    float quadraticAttenuation;
};

layout(std140, set = 1, binding = 0) uniform LightingStateBlock {
    vec4 ambientLighting;
    uint enabledLightMask;
    uint padding1;
    uint padding2;
    uint padding3;
    LightState lights[8];
} LightingState;
#endif

const uint FogMode_None = 0u;
const uint FogMode_Linear = 1u;
const uint FogMode_Exponential = 2u;
const uint FogMode_ExponentialSquared = 3u;

struct FogState {
    uint mode;
    float startDistance;
    float endDistance;
    float density;
    vec4 color;
};

layout(set = 2, binding = 0) uniform ExtraRenderingStateBlock {
    vec4 userClipPlane;
    FogState fogState;
} ExtraRenderingState;

layout(std140, set = 3, binding = 0) uniform MaterialStateBlock {
    vec4 emission;
    vec4 ambient;
    vec4 diffuse;
    vec4 specular;
    float shininess;
    uint padding1;
    uint padding2;
    uint padding3;
} MaterialState;

layout(set = 4, binding = 0) uniform TransformationStateBlock {
    mat4 projectionMatrix;
    mat4 modelViewMatrix;
    mat4 inverseModelViewMatrix;
    mat4 textureMatrix;
} TransformationState;

#ifdef SKINNING_ENABLED
layout(set = 5, binding = 0) uniform SkinningStateBlock {
    mat4 boneMatrices[MAX_NUMBER_OF_BONES];
} SkinningState;
#endif

#ifdef LIGHTING_ENABLED
// All in eye space.
struct LightingParameters {
    vec3 P;   // the lit position
    vec3 V;   // unit direction from it to the eye
    vec3 N;   // the normal
};

// The terms of a light are all computed and then kept or dropped by selection, never under a branch
// whose condition comes from the surface: lavapipe (Mesa 22.3) corrupts its record of inlinable uniforms
// when a branch condition reads the fourth uniform buffer of the layout or a later one (here the
// transformation block, through the eye-space position and normal), and crashes at the draw. Selecting
// keeps the results of the branching form: a dropped term is never added, whatever it holds.

// pow where GLSL leaves it undefined: a base of 0 or below counts as 0, and 0 to the power 0 is 1.
float definedPow(float base, float exponent)
{
    bool positive = base > 0.0;
    float power = pow(positive ? base : 1.0, exponent);
    float zeroPower = exponent == 0.0 ? 1.0 : 0.0;
    return positive ? power : zeroPower;
}

vec4 computeLightContributionWith(LightState light, LightingParameters parameters)
{
    // The ambient term is neither attenuated nor shaded by the spot cone.
    vec4 contribution = MaterialState.ambient * light.ambientColor;

    // A light on the surface itself has no direction to light it from: only its ambient term counts.
    vec3 lightVector = light.position.xyz - parameters.P * light.position.w;
    float lightDistance = length(lightVector);
    bool hasDirection = lightDistance > 0.0;
    vec3 L = lightVector / (hasDirection ? lightDistance : 1.0);
    float NdotL = max(dot(parameters.N, L), 0.0);
    bool facesLight = NdotL > 0.0;

    float spotCosine = dot(L, light.spotDirection);
    float conePower = definedPow(spotCosine, light.spotExponent);
    float coneEffect = spotCosine < light.spotCosCutoff ? 0.0 : conePower;
    float spotEffect = light.spotCosCutoff > -0.5 ? coneEffect : 1.0;
    bool inCone = spotEffect > 0.0;

    // The distance of a directional light is the length of its direction. Attenuation factors that
    // add up to zero count as a very bright light, not as a division by zero.
    float attenuationDivisor = light.constantAttenuation +
        lightDistance * (light.linearAttenuation + lightDistance * light.quadraticAttenuation);
    float attenuation = spotEffect / max(attenuationDivisor, 1e-6);
    vec4 diffuse = (attenuation * NdotL) * MaterialState.diffuse * light.diffuseColor;

    vec3 halfVector = parameters.V + L;
    float halfLength = length(halfVector);
    bool hasHalfVector = halfLength > 0.0;
    float NdotH = max(dot(parameters.N, halfVector / (hasHalfVector ? halfLength : 1.0)), 0.0);
    bool facesHalfVector = NdotH > 0.0;
    float specularPower = pow(facesHalfVector ? NdotH : 1.0, MaterialState.shininess);
    vec4 specular = (attenuation * specularPower) * MaterialState.specular * light.specularColor;

    bool lit = hasDirection && facesLight && inCone;
    bool highlighted = lit && hasHalfVector && facesHalfVector;
    contribution += mix(vec4(0.0), diffuse, bvec4(lit));
    contribution += mix(vec4(0.0), specular, bvec4(highlighted));
    return contribution;
}

vec4 computingLightingWith(LightingParameters parameters)
{
    vec4 color = MaterialState.emission + MaterialState.ambient * LightingState.ambientLighting;
    uint mask = LightingState.enabledLightMask;
    for (int i = 0; i < 8 && mask != 0u; ++i, mask >>= 1) {
        if ((mask & 1u) != 0u)
            color += computeLightContributionWith(LightingState.lights[i], parameters);
    }
    // Alpha included: the whole colour is scaled by the material's diffuse alpha.
    return clamp(color, 0.0, 1.0) * MaterialState.diffuse.a;
}
#endif

#if defined(BUILD_VERTEX_SHADER)

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec4 inColor;
layout(location = 2) in vec3 inNormal;
layout(location = 3) in vec2 inTexcoord;
#ifdef SKINNING_ENABLED
layout(location = 5) in vec4 inBoneIndices;
layout(location = 6) in vec4 inBoneWeights;
#endif

layout(location = 0) OPT_FLAT out vec4 outColor;
layout(location = 1) out vec4 outTexcoord;
layout(location = 3) out vec4 outPosition;
layout(location = 4) out vec3 outNormal;

#ifdef SKINNING_ENABLED
// A bone index that stays inside the bone array whatever the vertex holds.
int boneIndex(float index)
{
    return clamp(int(index), 0, MAX_NUMBER_OF_BONES - 1);
}
#endif

void main()
{
#ifdef SKINNING_ENABLED
    vec3 modelPosition = vec3(0.0);
    vec3 modelNormal = vec3(0.0);
    for (int k = 0; k < 4; ++k) {
        mat4 bone = SkinningState.boneMatrices[boneIndex(inBoneIndices[k])];
        modelPosition += (bone * vec4(inPosition, 1.0)).xyz * inBoneWeights[k];
        modelNormal += (bone * vec4(inNormal, 0.0)).xyz * inBoneWeights[k];
    }
#else
    vec3 modelPosition = inPosition;
    vec3 modelNormal = inNormal;
#endif

    // The normal goes through the model-view matrix itself, not its inverse transpose, and keeps its
    // length.
    vec4 viewPosition = TransformationState.modelViewMatrix * vec4(modelPosition, 1.0);
    vec3 viewNormal = (TransformationState.modelViewMatrix * vec4(modelNormal, 0.0)).xyz;

#if defined(LIGHTING_ENABLED) && defined(PER_VERTEX_LIGHTING)
    LightingParameters parameters;
    parameters.P = viewPosition.xyz;
    float eyeDistance = length(viewPosition.xyz);
    bool awayFromEye = eyeDistance > 0.0;
    vec3 towardsEye = -viewPosition.xyz / (awayFromEye ? eyeDistance : 1.0);
    parameters.V = mix(vec3(0.0, 0.0, 1.0), towardsEye, bvec3(awayFromEye));
    parameters.N = viewNormal;
    vec4 color = computingLightingWith(parameters);
#else
    vec4 color = inColor;
#endif

    outColor = color;
    outTexcoord = TransformationState.textureMatrix * vec4(inTexcoord, 0.0, 1.0);
    outPosition = viewPosition;
    outNormal = viewNormal;
    gl_ClipDistance[0] = dot(ExtraRenderingState.userClipPlane, viewPosition);
    gl_Position = TransformationState.projectionMatrix * viewPosition;
}

#elif defined(BUILD_FRAGMENT_SHADER)

layout(set = 0, binding = 0) uniform sampler Sampler0;
layout(set = 6, binding = 0) uniform texture2D Texture0;

layout(location = 0) OPT_FLAT in vec4 inColor;
layout(location = 1) in vec4 inTexcoord;
layout(location = 3) in vec4 inPosition;
layout(location = 4) in vec3 inNormal;

layout(location = 0) out vec4 outColor;

// The fog factor is 1 for the clean colour and 0 for the fog colour, from the distance to the eye.
vec4 applyFogWithState(FogState fogState, vec4 cleanColor, vec3 position)
{
    if (fogState.mode == FogMode_None)
        return cleanColor;
    float d = length(position);
    float f = 0.0;
    if (fogState.mode == FogMode_Linear) {
        // Not clamped above: nearer than the start the colour is extrapolated beyond the clean one.
        // Equal distances make the fog a step at that distance.
        float range = fogState.endDistance - fogState.startDistance;
        if (range != 0.0)
            f = max(0.0, (fogState.endDistance - d) / range);
        else
            f = d < fogState.endDistance ? 1.0 : 0.0;
    } else if (fogState.mode == FogMode_Exponential) {
        f = exp(-d * fogState.density);
    } else if (fogState.mode == FogMode_ExponentialSquared) {
        float scaled = d * fogState.density;
        f = exp(-(scaled * scaled));
    }
    return mix(fogState.color, cleanColor, f);
}

vec4 applyFog(vec4 cleanColor, vec3 position)
{
    return applyFogWithState(ExtraRenderingState.fogState, cleanColor, position);
}

void main()
{
    vec4 color = inColor;
#ifdef TEXTURING_ENABLED
    color *= textureProj(sampler2D(Texture0, Sampler0), inTexcoord);
#endif
    outColor = applyFog(color, inPosition.xyz);
}

#else
#error BUILD_VERTEX_SHADER or BUILD_FRAGMENT_SHADER must be defined.
#endif
)glsl";

// Writes the two messages of a variant that cannot be made.
void reportCompilationFailure(const std::string& source, const std::string& log) noexcept
{
    std::fprintf(stderr, "Failed to compile immediate renderer shader:\n%s\n", source.c_str());
    std::fprintf(stderr, "Compilation error:\n%s\n", log.c_str());
    std::fflush(stderr);
}

// The compiler's whole log, fetched with room for its terminator.
std::string compilationLogOf(kavo::offline_shader_compiler& compiler)
{
    const uint32_t length = compiler.getOfflineShaderCompilationLogLength();
    std::vector<char> text(static_cast<std::size_t>(length) + 1, '\0');
    if (compiler.getOfflineShaderCompilationLog(length + 1, text.data()) != KAVO_SUCCESS)
        return {};
    // The string is built from a plain char pointer and ends at the first zero byte; this one
    // bounds the read even if the compiler filled the whole buffer.
    text.back() = '\0';
    return text.data();
}

} // namespace

// Adds the lines in a fixed order: a flat, textured vertex variant without skinning or lighting
// gives #version 450, BUILD_VERTEX_SHADER, FLAT_SHADING and TEXTURING_ENABLED, four lines in all.
// Every line ends in a newline, so the shader text can be appended without a separator.
std::string ImmediateShaderCompilationParameters::buildPreamble(kavo_shader_stage stage) const
{
    // GLSL lets nothing but comments and white space stand before #version, so this line has to
    // open the source.
    std::string preamble = "#version 450\n";
    // For another stage neither define is written, and the text then runs into its #error line.
    if (stage == KAVO_VERTEX_SHADER)
        preamble += "#define BUILD_VERTEX_SHADER\n";
    else if (stage == KAVO_FRAGMENT_SHADER)
        preamble += "#define BUILD_FRAGMENT_SHADER\n";
    // Goes to both stages: OPT_FLAT qualifies the colour output of the vertex stage and the
    // matching input of the fragment stage, so a vertex and a fragment shader meant to be used
    // together should come from equal parameters.
    if (flatShading)
        preamble += "#define FLAT_SHADING\n";
    if (texturingEnabled)
        preamble += "#define TEXTURING_ENABLED\n";
    // Matters to the vertex stage, which then reads the bone block of set 5 and the vertex inputs
    // at locations 5 and 6.
    if (skinningEnabled)
        preamble += "#define SKINNING_ENABLED\n";
    // The model is written only with lighting on, since the text tests it only together with
    // LIGHTING_ENABLED. With lighting off, keys that differ in lightingModel give the same source
    // but still count as different variants, so a caller that keeps the model constant then saves
    // a compilation.
    if (lightingEnabled) {
        preamble += "#define LIGHTING_ENABLED\n";
        switch (lightingModel) {
        case KAVO_IMMEDIATE_RENDERER_LIGHTING_MODEL_PER_VERTEX:
            preamble += "#define PER_VERTEX_LIGHTING\n";
            break;
        case KAVO_IMMEDIATE_RENDERER_LIGHTING_MODEL_PER_FRAGMENT:
            preamble += "#define PER_FRAGMENT_LIGHTING\n";
            break;
        case KAVO_IMMEDIATE_RENDERER_LIGHTING_MODEL_METALLIC_ROUGHNESS:
            preamble += "#define PBR_METALLIC_ROUGHNESS\n";
            break;
        // An unknown model adds no define. The shader then takes the vertex colour, as it does for
        // the per-fragment and metallic-roughness models, because the lighting code runs under
        // PER_VERTEX_LIGHTING alone.
        default:
            break;
        }
    }
    return preamble;
}

// Feeds in the same five fields that operator== compares. The maps need equal keys to hash alike,
// so a field added to the parameters belongs in both places; one left out of the comparison would
// let two variants share a shader.
size_t ImmediateShaderCompilationParametersHash::operator()(
    const ImmediateShaderCompilationParameters& parameters) const noexcept
{
    HashCombiner h;
    h.add(parameters.flatShading);
    h.add(parameters.texturingEnabled);
    h.add(parameters.skinningEnabled);
    h.add(parameters.lightingEnabled);
    h.add(parameters.lightingModel);
    return h.finish();
}

const char* immediateShaderText() noexcept
{
    return shaderText;
}

std::string immediateShaderSource(const ImmediateShaderCompilationParameters& parameters, kavo_shader_stage stage)
{
    // The #line directive restarts the count inside the text, so a compiler message names the same
    // line for every variant, however many defines stand in front.
    return parameters.buildPreamble(stage) + shaderText;
}

kavo_error_code ImmediateShaderCache::getOrCompile(kavo::device& device,
                                                   const ImmediateShaderCompilationParameters& parameters,
                                                   kavo_shader_stage stage, kavo::ref<kavo::shader>& shader) noexcept
{
    // Checked here because compile treats every stage other than the fragment stage as the vertex
    // stage; without this test a foreign stage would be looked up among the vertex shaders.
    if (stage != KAVO_VERTEX_SHADER && stage != KAVO_FRAGMENT_SHADER)
        return KAVO_INVALID_ARGUMENT;
    try {
        // A second thread that asks for the same variant waits and then finds it in the map.
        // Requests for other variants wait as well, for as long as the running compilation takes.
        std::lock_guard<std::mutex> lock(mutex_);
        return compile(device, parameters, stage, shader);
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    } catch (...) {
        return KAVO_FAILED;
    }
}

// Runs with mutex_ held, as it reads and changes the maps without locking them itself. It may
// throw; getOrCompile turns that into a code. The caller's reference is assigned only at the two
// places that return KAVO_SUCCESS.
kavo_error_code ImmediateShaderCache::compile(kavo::device& device,
                                              const ImmediateShaderCompilationParameters& parameters,
                                              kavo_shader_stage stage, kavo::ref<kavo::shader>& shader)
{
    // One map per stage keeps the stage out of the key: the same parameters can stand in both maps
    // with different shaders.
    ShaderMap& shaders = stage == KAVO_FRAGMENT_SHADER ? fragmentShaders_ : vertexShaders_;
    const auto found = shaders.find(parameters);
    if (found != shaders.end()) {
        shader = found->second;
        return KAVO_SUCCESS;
    }

    // Made before the compiler is created, because each failure report below prints it.
    const std::string source = immediateShaderSource(parameters, stage);
    // A new compiler serves each miss and is held until this function returns, so its log can
    // still be read after a failed compilation.
    const kavo::ref<kavo::offline_shader_compiler> compiler =
        kavo::adoptHandle<kavo::offline_shader_compiler>(device.createOfflineShaderCompilerForDevice());
    if (!compiler) {
        reportCompilationFailure(source, "The device has no offline shader compiler.");
        return KAVO_SHADER_COMPILE_FAILED;
    }
    kavo_error_code code = compiler->setOfflineShaderCompilerSource(
        KAVO_SHADER_LANGUAGE_VULKAN_GLSL, stage, source.c_str(), static_cast<int32_t>(source.size()));
    // Compiles only a source that was accepted. The first failing step leaves its code here, so
    // one report and one return serve both steps.
    if (code == KAVO_SUCCESS)
        code = compiler->compileOfflineShader(KAVO_SHADER_LANGUAGE_DEVICE_SHADER, "");
    if (code != KAVO_SUCCESS) {
        // The log is fetched before anything is printed. If memory runs out while fetching it, the
        // exception passes to getOrCompile, nothing is printed and the answer is
        // KAVO_ALLOCATION_FAILED instead of the compiler's code.
        reportCompilationFailure(source, compilationLogOf(*compiler.get()));
        return code;
    }
    kavo::ref<kavo::shader> compiled =
        kavo::adoptHandle<kavo::shader>(compiler->getOfflineShaderCompilerResultAsShader());
    // Here code is KAVO_SUCCESS, which cannot be passed on without a shader, so a code of its own
    // is returned.
    if (!compiled) {
        reportCompilationFailure(source, "The offline shader compiler produced no device shader.");
        return KAVO_SHADER_COMPILE_FAILED;
    }
    // Stored first and moved out second: the map takes a copy while compiled still holds the
    // shader, where the other order would store a moved-from reference. If emplace throws, the
    // caller's shader is still untouched.
    shaders.emplace(parameters, compiled);
    shader = std::move(compiled);
    return KAVO_SUCCESS;
}

} // namespace KavoCommon
