// The OpenGL device, its context and its GL thread.
#pragma once

#include "extension_functions.hpp"
#include "job_queue.hpp"
#include "kavo_interfaces.hpp"
#include "spirv_validation.hpp"
#include "wgl/win32.hpp"

#include <memory>
#include <string>
#include <utility>

namespace KavoGL {

class GLDevice;

// The device's context, on the hidden window that carries it. Current on the GL thread from the end of
// the device's opening to its teardown.
class OpenGLContext {
public:
    OpenGLContext() = default;
    ~OpenGLContext();
    OpenGLContext(const OpenGLContext&) = delete;
    OpenGLContext& operator=(const OpenGLContext&) = delete;

    bool makeCurrent();
    bool makeCurrentWithWindow(KavoPlatform::WindowHandle targetWindow);
    void swapBuffersOfWindow(KavoPlatform::WindowHandle targetWindow);
    // Waits until the GL commands issued so far have completed.
    void finish();
    // Releases the context from the calling thread, then deletes it.
    void destroy();

    static OpenGLContext* getCurrent();

    kavo::weak_reference<kavo::device> device;
    int versionNumber = 0;
    KavoPlatform::CreateContextAttribsARBFunction wglCreateContextAttribsARB = nullptr;
    KavoPlatform::ChoosePixelFormatARBFunction wglChoosePixelFormatARB = nullptr;
    KavoPlatform::WindowHandle window = 0;
    KavoPlatform::DeviceContextHandle deviceContext = nullptr;
    KavoPlatform::ContextHandle context = nullptr;
};

// What pipeline activations last gave GL on the device's GL thread: the program and the fixed-function
// state, so that an activation changes only what differs from the one before. GL thread only.
//
// Code that changes any of this state outside a pipeline activation (the write masks of a render pass's
// clears, the scissor test of a blit) must put it back as it was, or invalidate the record. A command
// list's execution starts from an invalid record: other work runs on the GL thread between executions
// (uploads, presents, an application's own GL calls), and nothing there keeps the record.
struct GLAppliedState {
    struct StencilFace {
        GLenum function = 0;
        GLint reference = 0;
        GLuint readMask = 0;
        GLenum failOperation = 0;
        GLenum depthFailOperation = 0;
        GLenum passOperation = 0;
    };

    bool programKnown = false;
    GLuint program = 0;
    // The rest is known when valid, except the parameters of a test that was never enabled since.
    bool valid = false;
    bool srgb = false;
    uint32_t clipDistanceCount = 0;
    GLenum frontFace = 0;
    bool cullFace = false;
    bool cullFaceModeKnown = false;
    GLenum cullFaceMode = 0;
    bool depthTest = false;
    GLboolean depthMask = GL_TRUE;
    GLenum depthFunction = 0;
    GLboolean colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    bool blend = false;
    bool blendParametersKnown = false;
    GLenum colorOperation = 0;
    GLenum alphaOperation = 0;
    GLenum blendFactors[4] = {};   // source colour, destination colour, source alpha, destination alpha
    bool stencilTest = false;
    bool stencilParametersKnown = false;
    GLuint stencilWriteMask = 0;
    StencilFace stencilFaces[2];   // front, back
    bool multisample = false;

    void invalidate()
    {
        programKnown = false;
        valid = false;
    }
};

class GLProgramCache;

class GLDevice : public kavo::device {
public:
    GLDevice();
    ~GLDevice() override;

    // Opens a device: starts its GL thread and creates its context there. Empty on failure.
    static kavo::ref<kavo::device> open();

    // Runs the function on the GL thread and returns when it has run; on the GL thread itself it runs at
    // once. Answers false when the GL thread no longer takes work (the function did not run) or the
    // function threw (the exception ends there).
    template <typename F> bool onMainContextBlocking(F&& function)
    {
        return jobQueue_.runBlocking(std::forward<F>(function));
    }

    bool isExtensionSupported(const char* name) const;
    // The locations a stage's inputs and outputs may use on this context; all 0 for compute and for a
    // stage the context lacks.
    const KavoCommon::StageInterfaceLimits& stageInterfaceLimits(kavo_shader_stage stage) const;
    void setWindowPixelFormat(KavoPlatform::WindowHandle targetWindow);

    // Version numbers of an OpenGL version string ("4.5 (Core Profile) Mesa ..."): major * 10 + minor,
    // or 0 when the text holds none.
    static int parseVersionNumber(const char* versionText);
    // Whether a space-separated extension list names the extension exactly.
    static bool extensionListContains(const std::string& list, const char* name);

    // kavo::device
    kavo_command_queue* getDefaultCommandQueue() override;
    kavo_swap_chain* createSwapChain(const kavo::ref<kavo::command_queue>& commandQueue,
                                     kavo_swap_chain_settings* settings) override;
    kavo_buffer* createBuffer(const kavo_buffer_description* description, const void* initialData) override;
    kavo_vertex_layout* createVertexLayout() override;
    kavo_vertex_binding* createVertexBinding(const kavo::ref<kavo::vertex_layout>& layout) override;
    kavo_shader* createShader(kavo_shader_stage type) override;
    kavo_shader_signature_builder* createShaderSignatureBuilder() override;
    kavo_pipeline_builder* createPipelineBuilder() override;
    kavo_compute_pipeline_builder* createComputePipelineBuilder() override;
    kavo_command_allocator* createCommandAllocator(kavo_command_list_kind type,
                                                   const kavo::ref<kavo::command_queue>& queue) override;
    kavo_command_list* createCommandList(kavo_command_list_kind type, const kavo::ref<kavo::command_allocator>& allocator,
                                         const kavo::ref<kavo::pipeline_state>& initialPipelineState) override;
    kavo_shader_language getPreferredShaderLanguage() override;
    kavo_shader_language getPreferredIntermediateShaderLanguage() override;
    kavo_shader_language getPreferredHighLevelShaderLanguage() override;
    kavo_framebuffer* createFrameBuffer(uint32_t width, uint32_t height, uint32_t colorCount,
                                        kavo_texture_view* const* colorViews,
                                        const kavo::ref<kavo::texture_view>& depthStencilView) override;
    kavo_renderpass* createRenderPass(const kavo_renderpass_description* description) override;
    kavo_texture* createTexture(const kavo_texture_description* description) override;
    kavo_sampler* createSampler(const kavo_sampler_description* description) override;
    kavo_fence* createFence() override;
    uint32_t getMultiSampleQualityLevels(kavo_texture_format format, uint32_t sampleCount) override;
    kavo_bool hasTopLeftNdcOrigin() override;
    kavo_bool hasBottomLeftTextureCoordinates() override;
    kavo_bool isFeatureSupportedOnDevice(kavo_feature feature) override;
    uint32_t getLimitValue(kavo_limit limit) override;
    kavo_vr_system* getVRSystem() override;
    kavo_offline_shader_compiler* createOfflineShaderCompilerForDevice() override;
    kavo_state_tracker_cache* createStateTrackerCache(const kavo::ref<kavo::command_queue>& commandQueue) override;
    kavo_error_code finishDeviceExecution() override;

    // What the device's objects read of it; set once while the device opens, on the GL thread, and fixed
    // from then on.
    const GLExtensionFunctions& gl() const { return gl_; }
    // The device's context; null after teardown began.
    OpenGLContext* mainContext() const { return mainContext_.get(); }
    int versionNumber() const { return versionNumber_; }
    int glslVersionNumber() const { return glslVersionNumber_; }
    const std::string& extensions() const { return extensions_; }
    bool persistentMappingSupported() const { return persistentMappingSupported_; }
    bool coherentMappingSupported() const { return coherentMappingSupported_; }
    bool hasNVDepthBufferFloat() const { return hasNVDepthBufferFloat_; }
    bool hasClipControl() const { return hasClipControl_; }
    // Whether translated shaders are written out (DUMP_SHADERS), or only those that fail to compile
    // (DUMP_SHADERS_ON_ERROR); read from the environment when the device opens.
    bool dumpsShaders() const { return dumpShaders_; }
    bool dumpsShadersOnError() const { return dumpShadersOnError_; }

    // Queues a self-deleting job on the GL thread and returns at once (the command queue's submissions).
    void addJob(std::unique_ptr<Job> job) { jobQueue_.addJob(std::move(job)); }

    // Tests only: the GLSL version translations are written for, to make the driver refuse them.
    void overrideGlslVersionNumberForTesting(int version) { glslVersionNumber_ = version; }

    // GL thread only: the device's record of the GL state that pipeline activation last applied.
    GLAppliedState& appliedState() { return appliedState_; }
    // The linked programs that pipeline states share; made when the device opens.
    const std::shared_ptr<GLProgramCache>& programCache() const { return programCache_; }

private:
    // On the GL thread: the context on two hidden windows, then initialize. False on failure.
    bool createContext();
    void initialize();
    void loadExtensions();
    void readStageInterfaceLimits();

    KavoCommon::StageInterfaceLimits stageInterfaceLimits_[KAVO_SHADER_STAGE_COUNT];

    int versionNumber_ = 0;
    int glslVersionNumber_ = 0;
    std::string extensions_;
    kavo::ref<kavo::command_queue> defaultCommandQueue_;
    bool dumpShaders_ = false;
    bool dumpShadersOnError_ = false;
    bool persistentMappingSupported_ = false;
    bool coherentMappingSupported_ = false;
    bool hasNVDepthBufferFloat_ = false;
    bool hasClipControl_ = false;
    std::unique_ptr<OpenGLContext> mainContext_;
    JobQueue jobQueue_;
    GLExtensionFunctions gl_;
    GLAppliedState appliedState_;
    std::shared_ptr<GLProgramCache> programCache_;
};

} // namespace KavoGL
