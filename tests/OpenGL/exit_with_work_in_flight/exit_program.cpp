// An application that leaves work in flight and ends: it draws one frame and waits for it, submits
// more lists, each with a pipeline the driver has not run yet (so the GL thread is busy generating its
// code), releases everything at once and returns from main. With "reopen" it opens and releases a
// second device before returning. The process must end with status 0, quickly, every time.
#include "kavo.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint32_t valueCount = 256;
constexpr int pipelinesInFlight = 6;

std::vector<char> readModule(const char* name)
{
    std::ifstream file(std::string(KAVO_GL_TEST_SPIRV_DIR) + "/" + name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int fail(const char* what)
{
    std::fprintf(stderr, "exit program: %s\n", what);
    return 1;
}

// A compute pipeline of its own (a new program, so new code for the driver to generate at its first
// dispatch) and the list that dispatches it.
kavo_command_list* recordDispatch(kavo_device* device, kavo_shader* shader, kavo_shader_signature* signature,
                                  kavo_shader_resource_binding* resources, kavo_pipeline_state** pipeline)
{
    kavo_compute_pipeline_builder* builder = kavoCreateComputePipelineBuilder(device);
    kavoAttachComputeShader(builder, shader);
    kavoSetComputePipelineShaderSignature(builder, signature);
    *pipeline = kavoBuildComputePipelineState(builder);
    kavoReleaseComputePipelineBuilder(builder);
    if (!*pipeline)
        return nullptr;
    kavo_command_list* list = kavoCreateCommandList(device, KAVO_COMMAND_LIST_TYPE_DIRECT, nullptr, nullptr);
    kavoUsePipelineState(list, *pipeline);
    kavoUseComputeShaderResources(list, resources);
    kavoDispatchCompute(list, valueCount / 64, 1, 1);
    kavoCloseCommandList(list);
    return list;
}

int leaveWorkInFlight(kavo_platform* platform)
{
    kavo_device* device = kavoOpenDevice(platform, nullptr);
    if (!device)
        return fail("no device");
    kavo_command_queue* queue = kavoGetDefaultCommandQueue(device);

    const std::vector<char> module = readModule("fill.comp.spv");
    kavo_shader* shader = kavoCreateShader(device, KAVO_COMPUTE_SHADER);
    kavoSetShaderSource(shader, KAVO_SHADER_LANGUAGE_SPIRV, module.data(), static_cast<int32_t>(module.size()));
    if (kavoCompileShader(shader, nullptr) != KAVO_SUCCESS)
        return fail("the shader does not compile");

    kavo_shader_signature_builder* signatureBuilder = kavoCreateShaderSignatureBuilder(device);
    kavoBeginShaderSignatureBindingBank(signatureBuilder, 0);
    kavoAddShaderSignatureBindingBankElement(signatureBuilder, KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER, 1);
    kavo_shader_signature* signature = kavoBuildShaderSignature(signatureBuilder);
    kavoReleaseShaderSignatureBuilder(signatureBuilder);

    kavo_buffer_description description{};
    description.size = valueCount * 4;
    description.usage_modes = description.main_usage_mode = KAVO_STORAGE_BUFFER;
    description.mapping_flags = KAVO_MAP_READ_BIT | KAVO_MAP_DYNAMIC_STORAGE_BIT;
    description.stride = 4;
    kavo_buffer* buffer = kavoCreateBuffer(device, &description, nullptr);
    kavo_shader_resource_binding* resources = kavoCreateShaderResourceBinding(signature, 0);
    if (!signature || !buffer || !resources || kavoBindStorageBuffer(resources, 0, buffer) != KAVO_SUCCESS)
        return fail("no resources");

    // One frame drawn and waited for.
    kavo_pipeline_state* firstPipeline = nullptr;
    kavo_command_list* first = recordDispatch(device, shader, signature, resources, &firstPipeline);
    if (!first)
        return fail("no pipeline");
    kavoAddCommandList(queue, first);
    kavoFinishQueueExecution(queue);
    kavoReleaseCommandList(first);
    kavoReleasePipelineState(firstPipeline);

    // The work left in flight.
    for (int i = 0; i < pipelinesInFlight; ++i) {
        kavo_pipeline_state* pipeline = nullptr;
        kavo_command_list* list = recordDispatch(device, shader, signature, resources, &pipeline);
        if (!list)
            return fail("no pipeline");
        kavoAddCommandList(queue, list);
        kavoReleaseCommandList(list);
        kavoReleasePipelineState(pipeline);
    }
    kavoReleaseShaderResourceBinding(resources);
    kavoReleaseBuffer(buffer);
    kavoReleaseShaderSignature(signature);
    kavoReleaseShader(shader);
    kavoReleaseCommandQueue(queue);
    kavoReleaseDevice(device);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool reopen = argc > 1 && std::strcmp(argv[1], "reopen") == 0;
    kavo_platform* platform = nullptr;
    if (kavoGetPlatforms(1, &platform, nullptr) != KAVO_SUCCESS || !platform)
        return fail("no platform");
    if (const int status = leaveWorkInFlight(platform))
        return status;
    if (reopen) {
        kavo_device* device = kavoOpenDevice(platform, nullptr);
        if (!device)
            return fail("no second device");
        kavoReleaseDevice(device);
    }
    return 0;
}
