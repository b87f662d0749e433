/*
 * Turns compiled shader instances into linked GL programs, shares those programs between
 * pipelines, and puts a pipeline's program, fixed-function state, resources and push constants
 * into GL. A build enters through GLPipelineState::link, which asks the device's GLProgramCache
 * for a GLLinkedProgram and then makes the push-constant buffer; both steps send blocking jobs to
 * the GL thread. The activation methods run on that thread already and keep the device's
 * GLAppliedState in step with the program in use, which is what lets activateChanges skip work.
 * Programs are owned by the pipelines through shared pointers, while the cache holds only weak
 * ones.
 */
#include "pipeline_state.hpp"

#include "shader.hpp"
#include "shader_resource_binding.hpp"
#include "shader_signature.hpp"
#include "texture_view.hpp"

#include <algorithm>
#include <utility>

namespace KavoGL {

namespace {

// GL's link log of the program, or nothing when GL gives none. GL thread only.
std::string programInfoLog(const GLExtensionFunctions& gl, GLuint program)
{
    // The length GL reports counts the terminating zero, the written count does not: a reported 12
    // yields 11 characters, so the final resize drops the terminator. The clamp keeps the resize
    // within the buffer whatever count comes back.
    GLint length = 0;
    gl.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length), '\0');
    GLsizei written = 0;
    gl.glGetProgramInfoLog(program, length, &written, &text[0]);
    text.resize(static_cast<size_t>(std::clamp<GLsizei>(written, 0, length)));
    return text;
}

} // namespace

// --- GLLinkedProgram and GLProgramCache ---------------------------------------------------------------

GLLinkedProgram::GLLinkedProgram(kavo::ref<kavo::device> owner, std::vector<std::shared_ptr<GLShaderForSignature>> instances)
    : device(std::move(owner)), shaderInstances(std::move(instances))
{
}

// After a failed link the program is 0 again, so no job is sent. The name is copied into the job
// rather than read through this object.
GLLinkedProgram::~GLLinkedProgram()
{
    if (program == 0)
        return;
    GLDevice* glDevice = device.as<GLDevice>();
    glDevice->onMainContextBlocking([glDevice, name = program] { glDevice->gl().glDeleteProgram(name); });
}

bool GLLinkedProgram::link(std::string* log, bool lookUpBaseInstance)
{
    GLDevice* glDevice = device.as<GLDevice>();
    // Only GL calls and the reading of GL's log run on the GL thread; the text is made here.
    enum class Failure { none, noProgram, attach, link, exception };
    // The job fills these locals by reference, which works because the call blocks until the job
    // is over.
    Failure failure = Failure::none;
    std::string linkLog;
    const bool ran = glDevice->onMainContextBlocking([&] {
        const GLExtensionFunctions& gl = glDevice->gl();
        // Attaching and copying the log can throw; catching here keeps exceptions inside the job
        // and turns them into a failure code.
        try {
            program = gl.glCreateProgram();
            if (program == 0) {
                failure = Failure::noProgram;
                return;
            }
            for (const std::shared_ptr<GLShaderForSignature>& instance : shaderInstances) {
                if (instance->attachToProgram(program) != KAVO_SUCCESS) {
                    failure = Failure::attach;
                    break;
                }
            }
            if (failure == Failure::none) {
                gl.glLinkProgram(program);
                GLint status = GL_FALSE;
                gl.glGetProgramiv(program, GL_LINK_STATUS, &status);
                if (status != GL_TRUE) {
                    failure = Failure::link;
                    linkLog = programInfoLog(gl, program);
                }
            }
            if (failure == Failure::none && lookUpBaseInstance)
                baseInstanceLocation = gl.glGetUniformLocation(program, "SPIRV_Cross_BaseInstance");
        } catch (...) {
            failure = Failure::exception;
        }
        // Every failure after creation ends here. Resetting the name to 0 also keeps the
        // destructor from deleting the program a second time.
        if (failure != Failure::none && program != 0) {
            gl.glDeleteProgram(program);
            program = 0;
        }
    });
    if (!ran) {
        *log += "The device no longer runs GL work; the program was not linked.\n";
        return false;
    }
    switch (failure) {
    case Failure::none:
        return true;
    case Failure::noProgram:
        *log += "GL could not create a program.\n";
        break;
    case Failure::attach:
        *log += "A shader could not be attached to the program.\n";
        break;
    case Failure::link:
        *log += "Failed to link the program:\n";
        *log += linkLog;
        break;
    case Failure::exception:
        *log += "Out of memory while linking the program.\n";
        break;
    }
    return false;
}

std::shared_ptr<GLLinkedProgram> GLProgramCache::getOrLink(const kavo::ref<kavo::device>& device,
                                                           const std::vector<std::shared_ptr<GLShaderForSignature>>& instances,
                                                           bool lookUpBaseInstance, std::string* log)
{
    // The key is the instance addresses in their given order plus the lookup flag. The flag has to
    // be part of it: a program linked without the lookup keeps location -1 even if it has the
    // uniform, so it must not be handed to a caller that needs the location.
    Key key;
    key.second = lookUpBaseInstance;
    for (const std::shared_ptr<GLShaderForSignature>& instance : instances)
        key.first.push_back(instance.get());
    {
        // A live program keeps its instances alive, so their addresses cannot be reused while its
        // entry can be locked. An expired entry may match a new instance at an old address, but
        // then lock() gives null and the program is linked anew.
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = programs_.find(key);
        if (found != programs_.end())
            if (std::shared_ptr<GLLinkedProgram> program = found->second.lock())
                return program;
    }
    // Linked without the lock, which a GL-thread job might otherwise wait for.
    auto linked = std::make_shared<GLLinkedProgram>(device, instances);
    if (!linked->link(log, lookUpBaseInstance))
        return {};
    // This lock is declared after the new program, so on an early return it is released first. The
    // surplus program's destructor, which waits for the GL thread, therefore runs without the
    // mutex held.
    std::lock_guard<std::mutex> lock(mutex_);
    std::weak_ptr<GLLinkedProgram>& entry = programs_[key];
    if (std::shared_ptr<GLLinkedProgram> other = entry.lock())
        return other;   // another build linked the same meanwhile; this one is deleted again
    // The entry must be filled before the sweep below, which would otherwise find it expired and
    // erase it.
    entry = linked;
    // Entries whose programs are gone name instances that may be gone too.
    for (auto it = programs_.begin(); it != programs_.end();)
        it = it->second.expired() ? programs_.erase(it) : std::next(it);
    return linked;
}

// --- GLPipelineState ------------------------------------------------------------------------------------

GLPipelineState::GLPipelineState(kavo::ref<kavo::device> owner) : device(std::move(owner)) {}

GLPipelineState::~GLPipelineState()
{
    if (pushConstantBuffer == 0)
        return;
    // Blocking keeps this object alive until the job has read its members. The linked program is
    // released after this body, with the other members.
    device.as<GLDevice>()->onMainContextBlocking([this] { deleteGLObjects(); });
}

void GLPipelineState::deleteGLObjects()
{
    if (pushConstantBuffer)
        device.as<GLDevice>()->gl().glDeleteBuffers(1, &pushConstantBuffer);
    pushConstantBuffer = 0;
}

bool GLPipelineState::link(std::string* log, bool lookUpBaseInstance, GLint* baseInstanceLocation)
{
    *baseInstanceLocation = -1;
    GLDevice* glDevice = device.as<GLDevice>();
    linkedProgram = glDevice->programCache()->getOrLink(device, shaderInstances, lookUpBaseInstance, log);
    if (!linkedProgram)
        return false;
    program = linkedProgram->program;
    *baseInstanceLocation = linkedProgram->baseInstanceLocation;

    const GLShaderSignature* glSignature = signature ? signature.as<GLShaderSignature>() : nullptr;
    // A missing signature or a negative count is treated as no push constants, and the pipeline is
    // then complete with just its program.
    const int32_t pushConstantWords = glSignature ? std::max(glSignature->pushConstantWordCount, 0) : 0;
    if (pushConstantWords <= 0)
        return true;
    enum class Failure { none, noBuffer, exception };
    Failure failure = Failure::none;
    const bool ran = glDevice->onMainContextBlocking([&] {
        const GLExtensionFunctions& gl = glDevice->gl();
        try {
            // Three push-constant words, for example, make a buffer of 12 bytes.
            pushConstantBufferSize = static_cast<GLsizeiptr>(4 * static_cast<int64_t>(pushConstantWords));
            pushConstantBindingPoint = static_cast<GLuint>(pushConstantUniformBufferIndex(*glSignature));
            gl.glGenBuffers(1, &pushConstantBuffer);
            if (pushConstantBuffer == 0) {
                failure = Failure::noBuffer;
                return;
            }
            // Zero-filled, as push constants start.
            const std::vector<uint8_t> zeros(static_cast<size_t>(pushConstantBufferSize), 0);
            gl.glBindBuffer(GL_UNIFORM_BUFFER, pushConstantBuffer);
            gl.glBufferData(GL_UNIFORM_BUFFER, pushConstantBufferSize, zeros.data(), GL_DYNAMIC_DRAW);
            gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
        } catch (...) {
            failure = Failure::exception;
            // The zero block is allocated after the buffer is generated, so running out of memory
            // there would otherwise leave the buffer behind in GL.
            deleteGLObjects();
        }
    });
    if (!ran)
        *log += "The device no longer runs GL work; the program was not linked.\n";
    else if (failure == Failure::noBuffer)
        *log += "GL could not create the push-constant buffer.\n";
    else if (failure == Failure::exception)
        *log += "Out of memory while linking the program.\n";
    // Gives up this pipeline's share of the program; other pipelines using it keep theirs.
    if (!ran || failure != Failure::none)
        linkedProgram.reset();
    return ran && failure == Failure::none;
}

void GLPipelineState::bindPushConstantBuffer() const
{
    if (pushConstantBuffer)
        device.as<GLDevice>()->gl().glBindBufferBase(GL_UNIFORM_BUFFER, pushConstantBindingPoint, pushConstantBuffer);
}

void GLPipelineState::activate()
{
    GLDevice& glDevice = *device.as<GLDevice>();
    glDevice.gl().glUseProgram(program);
    // Recording the program here is what allows a later activateChanges with the same program to
    // skip glUseProgram.
    glDevice.appliedState().programKnown = true;
    glDevice.appliedState().program = program;
    if (stateData)
        stateData->apply();
    bindPushConstantBuffer();
}

void GLPipelineState::activateChanges()
{
    GLDevice& glDevice = *device.as<GLDevice>();
    GLAppliedState& record = glDevice.appliedState();
    if (!record.programKnown || record.program != program) {
        glDevice.gl().glUseProgram(program);
        record.programKnown = true;
        record.program = program;
    }
    if (stateData)
        stateData->applyChanges();
    // Bound even when the program is unchanged: pipelines can share a program, yet each has its
    // own push-constant buffer.
    bindPushConstantBuffer();
}

void GLPipelineState::activateShaderResourceBindings(const kavo::ref<kavo::shader_resource_binding>* slots,
                                                     size_t slotCount, uint32_t changedSlots)
{
    const GLExtensionFunctions& gl = device.as<GLDevice>()->gl();
    const size_t count = slots ? std::min(slotCount, resourceSlotCount) : 0;
    // Bit i stands for slot i: a mask of 5 marks slots 0 and 2. The range test comes first because
    // shifting a 32-bit value by 32 or more is undefined.
    const auto changed = [changedSlots](uint32_t slot) { return slot < 32 && (changedSlots >> slot) & 1u; };
    for (size_t i = 0; i < count; ++i) {
        if (slots[i] && changed(static_cast<uint32_t>(i)))
            slots[i].as<GLShaderResourceBinding>()->activate();
    }
    for (const MappedTextureWithSamplerCombination& entry : textureUnitAssignments) {
        const TextureWithSamplerCombination& combination = entry.combination;
        if (combination.textureDescriptorSet >= count || !slots[combination.textureDescriptorSet])
            continue;
        // A change on either side is enough. With the texture in set 0, the sampler in set 2 and a
        // mask of 4, the pair is bound again although its texture slot did not change.
        if (!changed(combination.textureDescriptorSet) &&
            (combination.samplerDescriptorSet == noSamplerDescriptorSet || !changed(combination.samplerDescriptorSet)))
            continue;
        const kavo::ref<kavo::texture_view> view = slots[combination.textureDescriptorSet]
                                                       .as<GLShaderResourceBinding>()
                                                       ->getSampledTextureView(static_cast<int32_t>(combination.textureBinding));
        if (!view)
            continue;
        // A texture read without a sampler (texelFetch) takes no sampler object: its unit gets none.
        GLuint sampler = 0;
        if (combination.samplerDescriptorSet != noSamplerDescriptorSet) {
            // Without the sampler's slot the pair is skipped whole, and its unit keeps what it
            // had.
            if (combination.samplerDescriptorSet >= count || !slots[combination.samplerDescriptorSet])
                continue;
            sampler = slots[combination.samplerDescriptorSet].as<GLShaderResourceBinding>()->getSamplerHandle(
                static_cast<int32_t>(combination.samplerBinding));
        }
        const GLuint unit = static_cast<GLuint>(entry.textureUnit);
        view.as<GLAbstractTextureView>()->bind(unit);
        gl.glBindSampler(unit, sampler);
    }
    bindPushConstantBuffer();
}

void GLPipelineState::uploadPushConstants(const uint8_t* block, size_t size)
{
    if (!block || !pushConstantBuffer)
        return;
    // Limits the size to the buffer, then rounds down to whole words: with a 16-byte buffer, 10
    // bytes become 8 and 18 become 16.
    const size_t bytes = std::min(size, static_cast<size_t>(pushConstantBufferSize)) / 4 * 4;
    const GLExtensionFunctions& gl = device.as<GLDevice>()->gl();
    // Must precede the upload: glBindBufferBase also sets the general GL_UNIFORM_BUFFER binding,
    // which glBufferSubData writes through.
    bindPushConstantBuffer();
    if (bytes > 0)
        gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(bytes), block);
}

void GLPipelineState::setStencilReference(uint32_t reference)
{
    // Pipelines without fixed-function state, such as compute ones, ignore the call.
    if (stateData)
        stateData->setStencilReference(reference);
}

void GLPipelineState::setBaseInstance(uint32_t value)
{
    if (stateData)
        stateData->setBaseInstance(value);
}

} // namespace KavoGL
