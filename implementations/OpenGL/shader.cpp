/*
 * Turns GLSL or SPIR-V source into compiled GL shader objects. setShaderSource stores the bytes
 * and drops what was derived from earlier ones; nothing reaches the driver before
 * getOrCreateInstanceForSignature. GLSL then gives one shared instance, while SPIR-V is checked,
 * translated by SPIRV-Cross for a signature, an entry point and a set of texture units, compiled,
 * and cached under these. The caller's map must cover the pairs that
 * getTextureWithSamplerCombinations reports, because translation looks up the same pairs in it.
 * Shaders are created, compiled and deleted through blocking calls to the main context;
 * attachToProgram calls GL directly.
 */
#include "shader.hpp"

#include "messages.hpp"
#include "offline_shader_compiler.hpp"
#include "shader_reflection.hpp"
#include "shader_signature.hpp"
#include "spirv_validation.hpp"

#include <spirv_cross/spirv_glsl.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace KavoGL {

namespace {

// Heads the log both for a module refused by the checks and for an error thrown during
// translation.
const char* const translationFailedText = "Failed to convert Spir-V into glsl\n";
// Heads the log for a driver compile error and also for GLSL refused by the stage interface check,
// so both read alike.
const char* const compileFailedText = "Errors when compiling GLSL shader generated from SpirV:\n";

// --- stages -------------------------------------------------------------------------------------------

bool executionModelOf(kavo_shader_stage stage, spv::ExecutionModel* model)
{
    uint32_t value = 0;
    if (!KavoCommon::spirvExecutionModelOf(stage, &value))
        return false;
    *model = static_cast<spv::ExecutionModel>(value);
    return true;
}

// 0 for a stage outside the table.
GLenum glShaderTypeOf(kavo_shader_stage stage)
{
    switch (stage) {
    case KAVO_VERTEX_SHADER:
        return GL_VERTEX_SHADER;
    case KAVO_FRAGMENT_SHADER:
        return GL_FRAGMENT_SHADER;
    case KAVO_GEOMETRY_SHADER:
        return GL_GEOMETRY_SHADER;
    case KAVO_COMPUTE_SHADER:
        return GL_COMPUTE_SHADER;
    case KAVO_TESSELLATION_CONTROL_SHADER:
        return GL_TESS_CONTROL_SHADER;
    case KAVO_TESSELLATION_EVALUATION_SHADER:
        return GL_TESS_EVALUATION_SHADER;
    default:
        return 0;
    }
}

// --- messages -----------------------------------------------------------------------------------------

// printf-style into 256 bytes (longer text is cut).
std::string formatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Up to 255 characters fit, one byte going to the terminating NUL. A long resource name can
// therefore cost a message its end, but cannot overflow the buffer.
std::string formatMessage(const char* format, ...)
{
    char buffer[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    return buffer;
}

// --- SPIR-V analysis ----------------------------------------------------------------------------------

// The module's words: byte length / 4 little-endian words; trailing bytes are ignored.
std::vector<uint32_t> spirvWords(const std::vector<uint8_t>& bytes)
{
    // Integer division drops the rest: 10 bytes give 2 words.
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        const uint8_t* word = &bytes[i * 4];
        // Shifts give the same value on a host of either byte order and need no aligned read:
        // bytes 03 02 23 07 become 0x07230203.
        words[i] = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
    }
    return words;
}

// Selects the entry point and combines every image with the sampler it is used with; an image read
// without a sampler is combined with a dummy sampler. Pair analysis and translation both start here,
// so they always see the same pairs. Answers the dummy sampler (0 when none is needed). Throws
// SPIRV-Cross's errors.
spirv_cross::VariableID combineImagesAndSamplers(spirv_cross::CompilerGLSL& compiler, const std::string& entryPoint,
                                                 spv::ExecutionModel model)
{
    // The order matters: the entry point decides which function's image uses are followed, and the
    // dummy sampler must exist before the pairs are built, or reads without a sampler would have
    // nothing to be paired with.
    compiler.set_entry_point(entryPoint, model);
    const spirv_cross::VariableID dummySampler = compiler.build_dummy_sampler_for_combined_images();
    compiler.build_combined_image_samplers();
    return dummySampler;
}

// Identifies a pair by the set and binding decorations of its image and sampler rather than by
// SPIRV-Cross ids, so that a pair found by one compiler object can be looked up with the result of
// another.
TextureWithSamplerCombination combinationOf(const spirv_cross::CompilerGLSL& compiler,
                                            const spirv_cross::CombinedImageSampler& combined,
                                            spirv_cross::VariableID dummySampler)
{
    TextureWithSamplerCombination combination;
    combination.textureDescriptorSet = compiler.get_decoration(combined.image_id, spv::DecorationDescriptorSet);
    combination.textureBinding = compiler.get_decoration(combined.image_id, spv::DecorationBinding);
    // The test against 0 comes first because 0 means that no dummy was built. The marker goes into
    // both fields, so that equal textures read without a sampler compare equal; translate and
    // combinedSamplerName look only at the set field.
    if (dummySampler != 0 && combined.sampler_id == dummySampler) {
        combination.samplerDescriptorSet = noSamplerDescriptorSet;
        combination.samplerBinding = noSamplerDescriptorSet;
    } else {
        combination.samplerDescriptorSet = compiler.get_decoration(combined.sampler_id, spv::DecorationDescriptorSet);
        combination.samplerBinding = compiler.get_decoration(combined.sampler_id, spv::DecorationBinding);
    }
    return combination;
}

// Compares in order, which works because both lists follow the order of
// getTextureWithSamplerCombinations for one entry point. The form of std::equal with four
// iterators also answers false for lists of different lengths. Unit and name count too, since
// translate writes both into the GLSL.
bool sameSamplers(const std::vector<MappedTextureWithSamplerCombination>& a,
                  const std::vector<MappedTextureWithSamplerCombination>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const MappedTextureWithSamplerCombination& x, const MappedTextureWithSamplerCombination& y) {
                          return x.combination == y.combination && x.textureUnit == y.textureUnit && x.name == y.name;
                      });
}

// --- push constants -----------------------------------------------------------------------------------

// The push-constant block becomes a std140 uniform block with the SPIR-V member offsets. SPIRV-Cross
// refuses arrays whose stride std140 cannot give, but not matrices: a matrix whose column (or, row-major,
// row) stride differs from std140's would read the wrong bytes. Throws such a block's error.
void checkMatrixStrides(const spirv_cross::CompilerGLSL& compiler, const spirv_cross::SPIRType& structType,
                        const std::string& blockName)
{
    for (uint32_t i = 0; i < structType.member_types.size(); ++i) {
        const spirv_cross::SPIRType& member = compiler.get_type(structType.member_types[i]);
        // A nested struct has member decorations of its own, so its matrices are checked against
        // that struct's type and not this one.
        if (member.basetype == spirv_cross::SPIRType::Struct) {
            checkMatrixStrides(compiler, member, blockName);
            continue;
        }
        // Scalars and vectors have a single column and no matrix stride to check.
        if (member.columns <= 1)
            continue;
        const bool rowMajor = compiler.has_member_decoration(structType.self, i, spv::DecorationRowMajor);
        // A row-major matrix is stored row by row, and a row has as many components as the matrix
        // has columns.
        const uint32_t vectorSize = rowMajor ? member.columns : member.vecsize;
        const uint32_t componentBytes = member.width / 8;
        // std140 aligns vectors of two components to 2 components and longer ones to 4, then
        // rounds a matrix stride up to a multiple of 16 bytes. Two floats: 2 * 4 = 8, and (8 + 15)
        // / 16 * 16 = 16. Three doubles: 4 * 8 = 32, and (32 + 15) / 16 * 16 = 32.
        const uint32_t alignment = (vectorSize == 2 ? 2 : 4) * componentBytes;
        const uint32_t std140Stride = (alignment + 15) / 16 * 16;
        const uint32_t stride = compiler.type_struct_member_matrix_stride(structType, i);
        if (stride != std140Stride) {
            // Uses SPIRV-Cross's own error type, so that translate's handler logs it like an error
            // of the library.
            throw spirv_cross::CompilerError(formatMessage(
                "Push-constant member %s of %s has a matrix stride of %u bytes; a uniform block needs %u.",
                compiler.get_member_name(structType.self, i).c_str(), blockName.c_str(), stride, std140Stride));
        }
    }
}

// --- translation --------------------------------------------------------------------------------------

struct TranslationRequest {
    // The pointers in this struct borrow the caller's objects, which must live until translate
    // returns.
    const std::vector<uint8_t>* source;
    kavo_shader_stage stage;
    spv::ExecutionModel model;
    const std::string* entryPoint;
    const GLShaderSignature* signature;
    const TextureWithSamplerCombinationMap* combinations;
    uint32_t glslVersion;
};

// The GLSL text of the module for the signature and the pipeline's texture units. Every SPIRV-Cross
// error becomes -9 with its text in the log; nothing escapes.
kavo_error_code translate(const TranslationRequest& request, std::string* glsl, uint32_t* clipDistances,
                          std::string* log)
{
    try {
        // A new compiler object for each translation, since the names, decorations and options set
        // below change it for good.
        spirv_cross::CompilerGLSL compiler(spirvWords(*request.source));
        const spirv_cross::VariableID dummySampler =
            combineImagesAndSamplers(compiler, *request.entryPoint, request.model);
        const spirv_cross::ShaderResources resources = compiler.get_shader_resources();
        const GLShaderSignature& signature = *request.signature;

        for (const spirv_cross::CombinedImageSampler& combined : compiler.get_combined_image_samplers()) {
            const TextureWithSamplerCombination combination = combinationOf(compiler, combined, dummySampler);
            const bool hasSampler = combination.samplerDescriptorSet != noSamplerDescriptorSet;
            // Both halves of the pair must be in the signature, the sampler half only when there
            // is one. A negative answer means that the signature lacks the binding; the index
            // itself is not used, because the texture unit comes from the map.
            if (signature.mapDescriptorSetBinding(KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE,
                                                  combination.textureDescriptorSet, combination.textureBinding) < 0 ||
                (hasSampler && signature.mapDescriptorSetBinding(KAVO_SHADER_BINDING_TYPE_SAMPLER,
                                                                 combination.samplerDescriptorSet,
                                                                 combination.samplerBinding) < 0)) {
                *log = "Invalid sampled image descriptor set and binding.";
                return KAVO_INVALID_ARGUMENT;
            }
            // The map is keyed by pair and not by texture: one texture read through two samplers
            // needs two entries. A pair the signature knows can still be missing here.
            const auto mapped = request.combinations->find(combination);
            if (mapped == request.combinations->end()) {
                if (hasSampler) {
                    *log = formatMessage("Texture set %u binding %u with sampler set %u binding %u has no texture unit.",
                                         combination.textureDescriptorSet, combination.textureBinding,
                                         combination.samplerDescriptorSet, combination.samplerBinding);
                } else {
                    *log = formatMessage("Texture set %u binding %u read without sampler has no texture unit.",
                                         combination.textureDescriptorSet, combination.textureBinding);
                }
                return KAVO_INVALID_ARGUMENT;
            }
            // The name and unit go on the combined variable, because that is what GLSL for GL
            // declares; it has no separate images and samplers.
            compiler.set_name(combined.combined_id, mapped->second.name);
            compiler.set_decoration(combined.combined_id, spv::DecorationBinding,
                                    static_cast<uint32_t>(mapped->second.textureUnit));
        }

        // Replaces each buffer's set and binding by the one index the signature gives it. The two
        // kinds of buffer are mapped separately because GL numbers their binding points
        // separately: uniform buffer 0 and storage buffer 0 do not clash.
        const auto remapBuffers = [&](const spirv_cross::SmallVector<spirv_cross::Resource>& buffers,
                                      kavo_shader_binding_type type) {
            for (const spirv_cross::Resource& buffer : buffers) {
                const uint32_t set = compiler.get_decoration(buffer.id, spv::DecorationDescriptorSet);
                const uint32_t binding = compiler.get_decoration(buffer.id, spv::DecorationBinding);
                const int32_t index = signature.mapDescriptorSetBinding(type, set, binding);
                if (index < 0) {
                    *log += formatMessage("Descriptor set %d binding %d is not available in the shader signature. "
                                          "Used by resource: %s",
                                          static_cast<int>(set), static_cast<int>(binding), buffer.name.c_str());
                    return false;
                }
                // GL has no descriptor sets, so only the flat index stays. Both decorations have
                // to be read before this point.
                compiler.unset_decoration(buffer.id, spv::DecorationDescriptorSet);
                compiler.set_decoration(buffer.id, spv::DecorationBinding, static_cast<uint32_t>(index));
            }
            return true;
        };
        // Storage buffers are not looked at once a uniform buffer has failed, so the log names
        // just the first resource that has no place.
        if (!remapBuffers(resources.uniform_buffers, KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER) ||
            !remapBuffers(resources.storage_buffers, KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER))
            return KAVO_INVALID_ARGUMENT;

        // Two blocks would be given the same binding and the same name below.
        if (resources.push_constant_buffers.size() > 1) {
            *log += "More than one push-constant block.";
            return KAVO_INVALID_ARGUMENT;
        }
        for (const spirv_cross::Resource& block : resources.push_constant_buffers) {
            const spirv_cross::SPIRType& blockType = compiler.get_type(block.base_type_id);
            const size_t size = compiler.get_declared_struct_size(blockType);
            // The signature counts words of 4 bytes: 5 words allow 20 bytes, so a block of 24
            // bytes is refused. A negative count is taken as 0, since converting it to size_t
            // would give a huge limit.
            const size_t available = 4 * static_cast<size_t>(std::max(signature.pushConstantWordCount, 0));
            if (size > available) {
                *log += formatMessage("Push constants of %zu bytes exceed the %zu bytes of the shader signature. "
                                      "Used by resource: %s",
                                      size, available, block.name.c_str());
                return KAVO_INVALID_ARGUMENT;
            }
            checkMatrixStrides(compiler, blockType, block.name);
            // The block takes the uniform buffer binding that follows the signature's own, which
            // keeps it apart from the buffers remapped above as long as their indices stay below
            // the signature's count.
            compiler.set_decoration(block.id, spv::DecorationBinding,
                                    static_cast<uint32_t>(pushConstantUniformBufferIndex(signature)));
            // A name per stage: GL matches uniform blocks of one name across the stages of a program,
            // and stages may declare different members of the same push constants.
            compiler.set_name(block.base_type_id, formatMessage("SpirV_PushConstants_Stage%d", request.stage));
        }

        // GL has no push constants. The uniform block requested here is what makes the binding and
        // the name set above take effect, so options and decorations must all be in place before
        // compile runs.
        spirv_cross::CompilerGLSL::Options options;
        options.version = request.glslVersion;
        options.emit_push_constant_as_uniform_buffer = true;
        compiler.set_common_options(options);
        *glsl = compiler.compile();
        *clipDistances = clipDistancesWrittenBy(compiler);
        return KAVO_SUCCESS;
    } catch (const std::bad_alloc&) {
        // Handled ahead of the general case because std::bad_alloc is a std::exception too and
        // would otherwise be reported as a compile failure. No log text is built, as that could
        // need memory again.
        return KAVO_ALLOCATION_FAILED;
    } catch (const std::exception& error) {
        *log = translationFailedText;
        *log += error.what();
        return KAVO_SHADER_COMPILE_FAILED;
    } catch (...) {
        *log = translationFailedText;
        *log += "Unknown error.";
        return KAVO_SHADER_COMPILE_FAILED;
    }
}

// --- dumps --------------------------------------------------------------------------------------------

// One number per dumped translation, over all devices of the process.
std::atomic<uint32_t> dumpCounter{0};

// Tries this many numbers before giving up on a dump.
constexpr int dumpNameAttempts = 1000;

// Owns one descriptor opened for writing and closes it at the end of its scope. It cannot be
// copied, since two owners would close the same descriptor.
class DumpFile {
public:
    DumpFile() = default;
    ~DumpFile() { close(); }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    // Creates the file; never opens an existing file or follows a symbolic link. False with errno set.
    bool create(const char* fileName)
    {
        // O_EXCL with O_CREAT makes the test for an existing name and the creation a single step,
        // so no other process can create the file in between. A taken name fails with EEXIST, on
        // which dumpTranslation moves to its next number.
        descriptor_ = ::open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        return descriptor_ >= 0;
    }

    // Repeats because ::write may take only a part: if it takes 60 of 100 bytes, the next turn
    // starts at byte 60 with 40 left. A call interrupted by a signal before it wrote anything is
    // simply made again. A size of 0 succeeds without a call.
    bool write(const void* data, size_t size)
    {
        const char* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t written = ::write(descriptor_, bytes, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            bytes += written;
            size -= static_cast<size_t>(written);
        }
        return true;
    }

    void close()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        // Without this reset a later close, such as the destructor's, would close the same number
        // again, which by then may belong to another file of the process.
        descriptor_ = -1;
    }

private:
    int descriptor_ = -1;
};

// Takes the error as an argument because errno may have changed since the failure.
void printDumpFailure(const char* what, const char* fileName, int error)
{
    printError("Failed to %s shader dump %s: %s\n", what, fileName,
               std::error_code(error, std::generic_category()).message().c_str());
}

// Writes the module to dump<n>.spv and its translation to dump<n>.glsl in the working directory, with a
// number that no other dump took and whose files do not exist yet. Failures go to the debugger output;
// they never change a translation's result.
void dumpTranslation(const std::vector<uint8_t>& spirv, const std::string& glsl) noexcept
{
    try {
        for (int attempt = 0; attempt < dumpNameAttempts; ++attempt) {
            // fetch_add gives concurrent callers different numbers. A number is used up even when
            // its attempt fails.
            const uint32_t number = dumpCounter.fetch_add(1);
            char spirvName[256];
            char glslName[256];
            std::snprintf(spirvName, sizeof(spirvName), "dump%u.spv", number);
            std::snprintf(glslName, sizeof(glslName), "dump%u.glsl", number);

            DumpFile spirvFile;
            if (!spirvFile.create(spirvName)) {
                // The next number can get round a taken name, but not other errors: a directory
                // without write permission would refuse them all.
                if (errno == EEXIST)
                    continue;
                printDumpFailure("create", spirvName, errno);
                return;
            }
            DumpFile glslFile;
            if (!glslFile.create(glslName)) {
                // Saved first, because close and unlink may overwrite errno.
                const int error = errno;
                // Takes back the .spv file just created, so that a number whose .glsl name is
                // taken does not leave half a pair behind.
                spirvFile.close();
                ::unlink(spirvName);
                if (error == EEXIST)
                    continue;
                printDumpFailure("create", glslName, error);
                return;
            }
            // The two writes are independent: when the first fails, the second is still tried, and
            // neither file is removed.
            if (!spirvFile.write(spirv.data(), spirv.size()))
                printDumpFailure("write", spirvName, errno);
            if (!glslFile.write(glsl.data(), glsl.size()))
                printDumpFailure("write", glslName, errno);
            return;
        }
        printError("No free shader dump name after %d attempts.\n", dumpNameAttempts);
    } catch (...) {
        // Building a failure message can throw, and an exception leaving a noexcept function would
        // end the process.
        printError("Failed to dump a shader.\n");
    }
}

} // namespace

// Spells the pair's identity into a GLSL identifier, so different pairs get different names.
// Texture set 0 binding 2 with sampler set 1 binding 3 gives
// SpirV_CombinedSampledImage_0_2_WithSampler_1_3; the same texture read without a sampler gives
// SpirV_CombinedSampledImage_0_2_WithoutSampler.
std::string combinedSamplerName(const TextureWithSamplerCombination& combination)
{
    if (combination.samplerDescriptorSet == noSamplerDescriptorSet) {
        return formatMessage("SpirV_CombinedSampledImage_%d_%d_WithoutSampler",
                             static_cast<int>(combination.textureDescriptorSet),
                             static_cast<int>(combination.textureBinding));
    }
    return formatMessage("SpirV_CombinedSampledImage_%d_%d_WithSampler_%d_%d",
                         static_cast<int>(combination.textureDescriptorSet), static_cast<int>(combination.textureBinding),
                         static_cast<int>(combination.samplerDescriptorSet), static_cast<int>(combination.samplerBinding));
}

// The first index after the signature's uniform buffers: with 3 of them the push constants use
// binding 3, with none binding 0. translate writes this index into the GLSL, so whoever binds the
// push-constant buffer has to use the same one.
int32_t pushConstantUniformBufferIndex(const GLShaderSignature& signature)
{
    return signature.bindingCount(KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER);
}

// --- GLShaderForSignature -----------------------------------------------------------------------------

GLShaderForSignature::GLShaderForSignature(kavo::ref<kavo::device> owner, kavo_shader_stage shaderStage,
                                           std::string text)
    : device(std::move(owner)), stage(shaderStage), glsl(std::move(text))
{
}

// Capturing this relies on the call blocking until the lambda has run. GL puts off deleting a
// shader that is still attached to a program, so programs that use it are not disturbed.
GLShaderForSignature::~GLShaderForSignature()
{
    GLDevice* glDevice = device.as<GLDevice>();
    glDevice->onMainContextBlocking([this, glDevice] {
        if (shaderName)
            glDevice->gl().glDeleteShader(shaderName);
        shaderName = 0;
    });
}

// Creates the GL shader object if needed and compiles the stored text. *log is written only when
// the driver rejects that text; a stage without a GL type, a failed glCreateShader and a lambda
// that did not run are told by the error code alone.
kavo_error_code GLShaderForSignature::compile(std::string* log)
{
    if (!log)
        return KAVO_NULL_ARGUMENT;
    const GLenum type = glShaderTypeOf(stage);
    if (type == 0)
        return KAVO_NOT_SUPPORTED;

    GLDevice* glDevice = device.as<GLDevice>();
    kavo_error_code result = KAVO_SUCCESS;
    std::string infoLog;
    const bool ran = glDevice->onMainContextBlocking([this, glDevice, type, &result, &infoLog] {
        const GLExtensionFunctions& gl = glDevice->gl();
        // A repeated compile uses the object it already has; creating another would lose the first
        // name and leak its shader.
        if (!shaderName)
            shaderName = gl.glCreateShader(type);
        if (!shaderName) {
            result = KAVO_NOT_SUPPORTED;
            return;
        }
        const GLchar* text = glsl.data();
        // The length is passed explicitly, so the driver does not look for a terminating NUL.
        const GLint length = static_cast<GLint>(glsl.size());
        gl.glShaderSource(shaderName, 1, &text, &length);
        gl.glCompileShader(shaderName);
        GLint status = 0;
        gl.glGetShaderiv(shaderName, GL_COMPILE_STATUS, &status);
        if (status == GL_TRUE)
            return;
        result = KAVO_SHADER_COMPILE_FAILED;
        GLint logLength = 0;
        gl.glGetShaderiv(shaderName, GL_INFO_LOG_LENGTH, &logLength);
        if (logLength <= 0)
            return;
        try {
            infoLog.resize(static_cast<size_t>(logLength));
        } catch (...) {
            return;   // the log is lost, not the result
        }
        // GL_INFO_LOG_LENGTH counts the terminating NUL while written does not: a length of 120
        // gives at most 119 characters of text. The second resize cuts the string to what was
        // really written.
        GLsizei written = 0;
        gl.glGetShaderInfoLog(shaderName, logLength, &written, &infoLog[0]);
        infoLog.resize(static_cast<size_t>(std::clamp<GLsizei>(written, 0, logLength)));
    });
    // This has to be tested before result, which still holds KAVO_SUCCESS when the lambda did not
    // run.
    if (!ran)
        return KAVO_INVALID_STATE;
    // The GLSL goes into the log because the driver's messages refer to lines of this text, which
    // for SPIR-V the caller has not seen. The strings are joined out here since that can throw,
    // and the lambda lets no exception out.
    if (result == KAVO_SHADER_COMPILE_FAILED)
        *log = compileFailedText + glsl + "\n" + infoLog;
    return result;
}

// Unlike compile, this does not switch to the main context, so the caller must already be where GL
// calls are allowed. It needs an earlier successful compile; before that shaderName may be 0,
// which names no shader.
kavo_error_code GLShaderForSignature::attachToProgram(GLuint program)
{
    device.as<GLDevice>()->gl().glAttachShader(program, shaderName);
    return KAVO_SUCCESS;
}

// --- GLShader -----------------------------------------------------------------------------------------

GLShader::GLShader(kavo::ref<kavo::device> owner, kavo_shader_stage shaderStage)
    : device(std::move(owner)), stage(shaderStage)
{
}

kavo::ref<kavo::shader> GLShader::create(const kavo::ref<kavo::device>& device, kavo_shader_stage stage)
{
    if (!device)
        return {};
    try {
        return kavo::newObject<GLShader>(device, stage);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

kavo_error_code GLShader::setShaderSource(kavo_shader_language sourceLanguage, const void* sourceText,
                                          int32_t sourceTextLength)
{
    // Both argument checks come before any change, so a refused call leaves the old source in use.
    if (!sourceText)
        return KAVO_NULL_ARGUMENT;
    if (sourceLanguage != KAVO_SHADER_LANGUAGE_GLSL && sourceLanguage != KAVO_SHADER_LANGUAGE_SPIRV)
        return KAVO_NOT_SUPPORTED;
    const uint8_t* bytes = static_cast<const uint8_t*>(sourceText);
    // A negative length means text ended by a NUL, which suits GLSL only. A little-endian SPIR-V
    // module has a zero byte right after its 4-byte magic number, so strlen would answer 4.
    const size_t length = sourceTextLength < 0 ? std::strlen(static_cast<const char*>(sourceText))
                                               : static_cast<size_t>(sourceTextLength);
    try {
        // Copied first and swapped in afterwards, so a failed allocation leaves the old source and
        // everything derived from it intact.
        std::vector<uint8_t> newSource(bytes, bytes + length);
        source.swap(newSource);
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    language = sourceLanguage;
    // Everything derived from the old source is stale.
    moduleCheck = ModuleCheck::unchecked;
    // isModuleUsable reads an empty message as acceptance, so the old text must not survive the
    // change of source.
    moduleCheckMessage.clear();
    // This drops only the cache's share; instances already handed out live on through their own
    // shared pointers.
    glslInstance.reset();
    translatedInstances.clear();
    combinationsPerEntryPoint.clear();
    return KAVO_SUCCESS;
}

// Compiling needs the signature and the texture units, which are not known here, so this just
// reports success. Errors appear later, in the log of getOrCreateInstanceForSignature.
kavo_error_code GLShader::compileShader(const char*) { return KAVO_SUCCESS; }

// The length includes the terminating NUL: 1 byte for the empty text that getShaderCompilationLog
// writes.
uint32_t GLShader::getShaderCompilationLogLength() { return 1; }

kavo_error_code GLShader::getShaderCompilationLog(uint32_t bufferSize, char* buffer)
{
    if (!buffer)
        return KAVO_NULL_ARGUMENT;
    if (bufferSize == 0)
        return KAVO_INVALID_ARGUMENT;
    buffer[0] = '\0';
    return KAVO_SUCCESS;
}

// Finds the pairs an entry point samples, once per entry point, and answers a copy of the cached
// list. GLSL source and refused modules get an empty list, which is cached as well until
// setShaderSource clears it.
std::vector<TextureWithSamplerCombination> GLShader::getTextureWithSamplerCombinations(const std::string& entryPoint)
{
    try {
        const auto cached = combinationsPerEntryPoint.find(entryPoint);
        if (cached != combinationsPerEntryPoint.end())
            return cached->second;

        std::vector<TextureWithSamplerCombination> combinations;
        spv::ExecutionModel model;
        // The order of the tests matters: model has to be filled in, and the module has to pass
        // its checks before SPIRV-Cross parses it.
        if (language == KAVO_SHADER_LANGUAGE_SPIRV && executionModelOf(stage, &model) && isModuleUsable()) {
            try {
                spirv_cross::CompilerGLSL compiler(spirvWords(source));
                const spirv_cross::VariableID dummySampler = combineImagesAndSamplers(compiler, entryPoint, model);
                for (const spirv_cross::CombinedImageSampler& combined : compiler.get_combined_image_samplers())
                    combinations.push_back(combinationOf(compiler, combined, dummySampler));
            } catch (const std::bad_alloc&) {
                // Thrown on past the emplace below, so that running out of memory is not cached as
                // an entry point that samples nothing.
                throw;
            } catch (...) {
                // A module SPIRV-Cross cannot read samples nothing; its translation reports why.
                combinations.clear();
            }
        }
        combinationsPerEntryPoint.emplace(entryPoint, combinations);
        return combinations;
    } catch (...) {
        return {};
    }
}

// Chooses the path by source language. For GLSL the signature, the combinations and the entry
// point are ignored, because its text is fixed. Exceptions from either path end here as error
// codes; *instance is set only on success.
kavo_error_code GLShader::getOrCreateInstanceForSignature(const kavo::ref<kavo::shader_signature>& signature,
                                                          const TextureWithSamplerCombinationMap& combinations,
                                                          const std::string& entryPoint,
                                                          std::shared_ptr<GLShaderForSignature>* instance,
                                                          std::string* log)
{
    if (!instance || !log)
        return KAVO_NULL_ARGUMENT;
    try {
        switch (language) {
        case KAVO_SHADER_LANGUAGE_GLSL:
            return createGlslInstance(instance, log);
        case KAVO_SHADER_LANGUAGE_SPIRV:
            return createSpirvInstance(signature, combinations, entryPoint, instance, log);
        default:
            return KAVO_INVALID_STATE;
        }
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    } catch (...) {
        return KAVO_FAILED;
    }
}

// Checks the module on first use and keeps the verdict until the source changes. The stage
// interface is examined only after the module as a whole has proved valid, and just one of the two
// checks can leave a message.
bool GLShader::isModuleUsable()
{
    if (moduleCheck == ModuleCheck::unchecked) {
        const std::vector<uint32_t> words = spirvWords(source);
        std::string reason;
        if (!KavoCommon::validateSpirvModule(words, KavoCommon::SpirvClient::OpenGL, &reason)) {
            moduleCheckMessage = "Invalid SPIR-V module: " + reason;
        } else if (!KavoCommon::checkStageInterfaceLocations(words, stage,
                                                             device.as<GLDevice>()->stageInterfaceLimits(stage),
                                                             &reason)) {
            moduleCheckMessage = reason;
        }
        // The verdict is taken from the message, so a check that refuses has to supply a reason.
        // createSpirvInstance later puts that text into its log.
        moduleCheck = moduleCheckMessage.empty() ? ModuleCheck::usable : ModuleCheck::refused;
    }
    return moduleCheck == ModuleCheck::usable;
}

kavo_error_code GLShader::createGlslInstance(std::shared_ptr<GLShaderForSignature>* instance, std::string* log)
{
    // One instance serves all signatures and entry points, since nothing about them goes into GLSL
    // that is already written.
    if (glslInstance) {
        *instance = glslInstance;
        return KAVO_SUCCESS;
    }
    auto created = std::make_shared<GLShaderForSignature>(device, stage, std::string(source.begin(), source.end()));
    // Runs once per source: a retry after a driver error finds the verdict, the message and
    // glslClipDistances as the first attempt left them.
    if (moduleCheck == ModuleCheck::unchecked) {
        const KavoCommon::StageInterfaceLimits& limits = device.as<GLDevice>()->stageInterfaceLimits(stage);
        const KavoCommon::GlslStageInterface interface =
            KavoCommon::readGlslStageInterface(stage, created->glsl, limits);
        moduleCheck = interface.fits ? ModuleCheck::usable : ModuleCheck::refused;
        moduleCheckMessage = interface.message;
        glslClipDistances = std::min(interface.clipDistances, maxClipDistances);
    }
    // Refused as the driver refuses what does not compile, before the driver sees it.
    if (moduleCheck == ModuleCheck::refused) {
        *log = compileFailedText + created->glsl + "\n" + moduleCheckMessage + "\n";
        return KAVO_SHADER_COMPILE_FAILED;
    }
    const kavo_error_code result = created->compile(log);
    // On failure the new object dies here and its destructor deletes the GL shader. glslInstance
    // stays empty, so the next call compiles again.
    if (result != KAVO_SUCCESS)
        return result;
    created->clipDistanceCount = glslClipDistances;
    glslInstance = created;
    *instance = std::move(created);
    return KAVO_SUCCESS;
}

// Finds or builds the translation for this signature, entry point and choice of texture units. The
// steps run from cheap to costly: argument and module checks, cache lookup, SPIRV-Cross, driver
// compile. A new instance enters the cache only after the last one succeeds.
kavo_error_code GLShader::createSpirvInstance(const kavo::ref<kavo::shader_signature>& signature,
                                              const TextureWithSamplerCombinationMap& combinations,
                                              const std::string& entryPoint,
                                              std::shared_ptr<GLShaderForSignature>* instance, std::string* log)
{
    if (!signature)
        return KAVO_NULL_ARGUMENT;
    spv::ExecutionModel model;
    if (!executionModelOf(stage, &model)) {
        *log = formatMessage("Shader stage %d cannot be translated.", stage);
        return KAVO_NOT_SUPPORTED;
    }

    if (!isModuleUsable()) {
        *log = translationFailedText + moduleCheckMessage;
        return KAVO_SHADER_COMPILE_FAILED;
    }

    // A translation depends on the signature, the entry point and the units of the pairs it samples.
    std::vector<MappedTextureWithSamplerCombination> samplers;
    // Without a unit for each pair there is no full cache key, so the lookup and the store are
    // both skipped. Translation still runs, because it writes the message that names the missing
    // pair.
    bool everyPairMapped = true;
    for (const TextureWithSamplerCombination& combination : getTextureWithSamplerCombinations(entryPoint)) {
        const auto mapped = combinations.find(combination);
        if (mapped == combinations.end()) {
            everyPairMapped = false;
            break;
        }
        samplers.push_back(mapped->second);
    }
    // Drops translations whose signature no longer exists. No later call can ask for them, and
    // keeping them would hold on to their GL shaders.
    translatedInstances.erase(std::remove_if(translatedInstances.begin(), translatedInstances.end(),
                                             [](const TranslatedInstance& entry) { return !entry.signature.lock(); }),
                              translatedInstances.end());
    if (everyPairMapped) {
        for (const TranslatedInstance& entry : translatedInstances) {
            // The signature is compared by its record, not by its contents, so a separate
            // signature object with equal bindings gets a translation of its own.
            if (entry.signature.record() == signature.record() && entry.entryPoint == entryPoint &&
                sameSamplers(entry.samplers, samplers)) {
                *instance = entry.instance;
                return KAVO_SUCCESS;
            }
        }
    }

    GLDevice* glDevice = device.as<GLDevice>();
    TranslationRequest request;
    request.source = &source;
    request.stage = stage;
    request.model = model;
    request.entryPoint = &entryPoint;
    request.signature = signature.as<GLShaderSignature>();
    request.combinations = &combinations;
    // A negative version becomes 0 before the conversion, as -1 would turn into 4294967295.
    request.glslVersion = static_cast<uint32_t>(std::max(glDevice->glslVersionNumber(), 0));
    std::string glsl;
    uint32_t clipDistances = 0;
    kavo_error_code result = translate(request, &glsl, &clipDistances, log);
    if (result != KAVO_SUCCESS)
        return result;

    auto created = std::make_shared<GLShaderForSignature>(device, stage, std::move(glsl));
    created->clipDistanceCount = clipDistances;
    result = created->compile(log);
    // Dumping comes before the result is returned, so that GLSL the driver rejected can be
    // inspected. A failed translate has returned already, as it has no GLSL to write.
    if (glDevice->dumpsShaders() || (result != KAVO_SUCCESS && glDevice->dumpsShadersOnError()))
        dumpTranslation(source, created->glsl);
    if (result != KAVO_SUCCESS)
        return result;

    if (everyPairMapped) {
        TranslatedInstance entry;
        // A weak reference, so the cache does not keep a signature alive that is otherwise unused;
        // the purge above relies on this.
        entry.signature = kavo::weak_reference<kavo::shader_signature>(signature);
        entry.entryPoint = entryPoint;
        entry.samplers = std::move(samplers);
        // The cache and the caller share one object, which is why the pointer is copied here and
        // moved only afterwards.
        entry.instance = created;
        translatedInstances.push_back(std::move(entry));
    }
    *instance = std::move(created);
    return KAVO_SUCCESS;
}

} // namespace KavoGL
