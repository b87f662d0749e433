// Tests of the window and OpenGL context layer, on the real drivers.
//
// Suites other than X11 and Headless run twice (see CMakeLists.txt): once with DISPLAY unset, where the
// layer renders on the surfaceless platform, and once on the X server. X11 needs an X server; Headless
// runs only without one.
#include "window/application_window.hpp"
#include "wgl/win32.hpp"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace KavoPlatform;

namespace {

// The attributes the OpenGL device chooses its formats with.
const std::vector<int> deviceFormatAttributes = {
    WGL_DRAW_TO_WINDOW_ARB, 1, WGL_SUPPORT_OPENGL_ARB, 1, WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_ARB,
    WGL_RED_BITS_ARB, 8, WGL_GREEN_BITS_ARB, 8, WGL_BLUE_BITS_ARB, 8, WGL_ALPHA_BITS_ARB, 8,
    WGL_DEPTH_BITS_ARB, 0, 0};

// The device's legacy format for its bootstrap window.
PixelFormatDescriptor legacyDescriptor() {
    // Depth 24 and stencil 8 are asked for on purpose, where deviceFormatAttributes asks for depth
    // 0. WindowTakesOneFormatOnce needs the two requests to end in different format numbers, so
    // bringing them closer together would make its ASSERT_NE fail.
    PixelFormatDescriptor descriptor;
    descriptor.flags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    descriptor.pixelType = PFD_TYPE_RGBA;
    descriptor.colorBits = 32;
    descriptor.depthBits = 24;
    descriptor.stencilBits = 8;
    return descriptor;
}

// Registers the class at the first call and returns its name at each one. Registering a name a
// second time fails, and TwoDevicesOpenAtOnce creates hidden windows from two threads at once, so
// call_once lets one thread register while the other waits until the class exists.
const wchar_t* testWindowClass() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        WindowClass windowClass;
        windowClass.style = CS_OWNDC;
        windowClass.procedure = DefWindowProcA;
        windowClass.instance = GetModuleHandleA(nullptr);
        windowClass.className = L"kavoPlatformTestWindow";
        RegisterClassW(&windowClass);
    });
    return L"kavoPlatformTestWindow";
}

// Owns one top-level window that is created without WS_VISIBLE, along with the device context that
// belongs to it. Copying is deleted because two copies would destroy the same window twice.
// Creation failures are not reported here: window() is then 0, and a test that cares asserts on
// it.
class HiddenWindow {
public:
    HiddenWindow()
        : window_(CreateWindowExW(0, testWindowClass(), L"kavoPlatformTestWindow", WS_OVERLAPPEDWINDOW, 0, 0, 16,
                                  16, 0, nullptr, GetModuleHandleA(nullptr), nullptr)),
          deviceContext_(GetDC(window_)) {}
    // Destroying the window also ends its device context, so a handle taken from dc() must not be
    // used after this object is gone. The context is not released separately, since ReleaseDC
    // leaves it in place anyway.
    ~HiddenWindow() {
        if (window_ != 0) {
            DestroyWindow(window_);
        }
    }
    HiddenWindow(const HiddenWindow&) = delete;
    HiddenWindow& operator=(const HiddenWindow&) = delete;

    WindowHandle window() const { return window_; }
    DeviceContextHandle dc() const { return deviceContext_; }

    // The chooser answers 0 when nothing fits, and SetPixelFormat refuses 0, so one false result
    // covers both a failed choice and a failed set. A window keeps the first format it gets:
    // calling this after another format was set fails, while repeating it with the same format
    // succeeds.
    bool setLegacyFormat() const {
        const PixelFormatDescriptor descriptor = legacyDescriptor();
        return SetPixelFormat(deviceContext_, ChoosePixelFormat(deviceContext_, &descriptor), &descriptor);
    }

private:
    // Must stay declared before deviceContext_. Members are initialised in declaration order, and
    // the initialiser of deviceContext_ passes window_ to GetDC.
    WindowHandle window_;
    DeviceContextHandle deviceContext_;
};

// Sole owner of a context handle, with null meaning that there is nothing to delete. The declared
// move operations suppress copying, so a handle has one owner at a time. The destructor ignores
// the result of wglDeleteContext, which fails with ERROR_BUSY if the context is current on another
// thread.
class Context {
public:
    explicit Context(ContextHandle handle = nullptr) : handle_(handle) {}
    ~Context() {
        if (handle_ != nullptr) {
            wglDeleteContext(handle_);
        }
    }
    Context(Context&& other) noexcept : handle_(other.release()) {}
    Context& operator=(Context&& other) noexcept {
        if (this != &other) {
            // The right-hand handle moves into handle_ first and the previous one lands in the
            // temporary owner, whose destructor deletes it at the end of this block. Assigning to
            // an empty Context therefore deletes nothing.
            Context old(std::exchange(handle_, other.release()));
        }
        return *this;
    }

    ContextHandle get() const { return handle_; }
    // Gives up ownership without deleting: the caller becomes responsible for the handle, and the
    // destructor then finds null.
    ContextHandle release() { return std::exchange(handle_, nullptr); }

private:
    ContextHandle handle_;
};

// Both pointers stay null when loadExtensions fails part way, so a fixture asserts on them before
// use. They outlive the context they were looked up with: loadExtensions deletes that context
// before it returns, and the tests call the functions on other windows afterwards.
struct Extensions {
    ChoosePixelFormatARBFunction choosePixelFormat = nullptr;
    CreateContextAttribsARBFunction createContextAttribs = nullptr;
};

// As the device bootstraps: a legacy context on a hidden window gives the extension functions.
Extensions loadExtensions() {
    // Declared before the legacy context, so that destruction in reverse order deletes the context
    // first and its window second.
    HiddenWindow bootstrap;
    Extensions extensions;
    if (!bootstrap.setLegacyFormat()) {
        ADD_FAILURE() << "the legacy format cannot be set";
        return extensions;
    }
    Context legacy(wglCreateContext(bootstrap.dc()));
    // The lookups below depend on this call, because wglGetProcAddress answers null while the
    // calling thread has no current context.
    if (!wglMakeCurrent(bootstrap.dc(), legacy.get())) {
        ADD_FAILURE() << "the legacy context cannot be made current";
        return extensions;
    }
    extensions.choosePixelFormat =
        reinterpret_cast<ChoosePixelFormatARBFunction>(wglGetProcAddress("wglChoosePixelFormatARB"));
    extensions.createContextAttribs =
        reinterpret_cast<CreateContextAttribsARBFunction>(wglGetProcAddress("wglCreateContextAttribsARB"));
    // Leaves the calling thread without a current context. Tests rely on that starting point:
    // CurrentDeviceContextFollowsMakeCurrent expects wglGetCurrentDC to be null right after SetUp.
    wglMakeCurrent(nullptr, nullptr);
    return extensions;
}

// Builds the key and value list that ends with a single 0. An absent profile and a profile of 0
// are different requests: (3, 3) gives five numbers and leaves the choice to the layer, while (3,
// 3, 0) gives seven, with a mask that has no bit set, which is refused with
// ERROR_INVALID_PROFILE_ARB.
std::vector<int> contextAttributes(int major, int minor, std::optional<int> profile = std::nullopt) {
    std::vector<int> attributes = {WGL_CONTEXT_MAJOR_VERSION_ARB, major, WGL_CONTEXT_MINOR_VERSION_ARB, minor};
    if (profile) {
        attributes.insert(attributes.end(), {WGL_CONTEXT_PROFILE_MASK_ARB, *profile});
    }
    attributes.push_back(0);
    return attributes;
}

// The best format for the attributes, or 0.
int chooseFormat(const Extensions& extensions, DeviceContextHandle deviceContext, const std::vector<int>& attributes) {
    int format = 0;
    unsigned count = 0;
    // A valid list that no format matches is a success with a count of 0, so the result alone is
    // not enough. With room for one format the count can only be 0 or 1, and both failure and no
    // match become 0, which SetPixelFormat refuses. The function pointer itself is not checked
    // here.
    if (!extensions.choosePixelFormat(deviceContext, attributes.data(), nullptr, 1, &format, &count) || count != 1) {
        return 0;
    }
    return format;
}

// Looks up an OpenGL function for the context that is current on the calling thread and gives null
// without one. The cast is unchecked, so the type argument has to match the named function
// exactly.
template <typename Function>
Function glFunction(const char* name) {
    return reinterpret_cast<Function>(wglGetProcAddress(name));
}

// Clears a small framebuffer object of the current context and reads its colour back as 0xRRGGBB.
std::uint32_t clearOffscreenAndRead(float red, float green, float blue) {
    // Drawing into a framebuffer object makes the result independent of a window surface, which is
    // how contexts are tested while current on a hidden window. It needs a current context with
    // framebuffer objects, and it leaves the clear colour set to the arguments.
    const auto genFramebuffers = glFunction<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
    const auto bindFramebuffer = glFunction<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
    const auto deleteFramebuffers = glFunction<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers");
    const auto genRenderbuffers = glFunction<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers");
    const auto bindRenderbuffer = glFunction<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer");
    const auto renderbufferStorage = glFunction<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage");
    const auto deleteRenderbuffers = glFunction<PFNGLDELETERENDERBUFFERSPROC>("glDeleteRenderbuffers");
    const auto framebufferRenderbuffer = glFunction<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer");
    GLuint renderbuffer = 0;
    GLuint framebuffer = 0;
    genRenderbuffers(1, &renderbuffer);
    bindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    // Sixteen pixels are enough: the read below takes the one at (1, 1), which lies inside the
    // image.
    renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
    genFramebuffers(1, &framebuffer);
    bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    glClearColor(red, green, blue, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[4] = {};
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // Leaves the window's own framebuffer bound. ClearColourReachesTheWindow calls this function
    // and later clears the window, which would not be drawn to if another framebuffer remained
    // bound.
    bindFramebuffer(GL_FRAMEBUFFER, 0);
    deleteFramebuffers(1, &framebuffer);
    deleteRenderbuffers(1, &renderbuffer);
    // Packs red into the high byte and drops alpha. Clearing with (0, 1, 0) reads back 0, 255, 0
    // and gives 0x00FF00.
    return std::uint32_t{pixel[0]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[2];
}

// Both values start at 0 because a query that OpenGL rejects writes nothing; such a context then
// reports 0.0 and fails a comparison with the requested version.
std::pair<GLint, GLint> currentVersion() {
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    return {major, minor};
}

// Both colours as 0xRRGGBB, each channel within one step.
::testing::AssertionResult sameColour(std::uint32_t actual, std::uint32_t expected) {
    // Visits blue at shift 0, green at 8 and red at 16. The tolerance absorbs rounding between
    // float colours and 8 bits: 0x346699 passes for 0x336699, since red differs by one, while
    // 0x356699 fails. The message shows both whole colours rather than the one channel that
    // differed.
    for (int shift = 0; shift <= 16; shift += 8) {
        const int a = static_cast<int>((actual >> shift) & 0xFF);
        const int e = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - e) > 1) {
            char text[64];
            std::snprintf(text, sizeof text, "colour %06X, expected %06X", actual, expected);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

// A window id that no X client has.
constexpr WindowHandle missingWindow = 0x1FFFFFF0;

} // namespace

// ------------------------------------------------------------------------------------------------------------
// Window classes and windows
// ------------------------------------------------------------------------------------------------------------

namespace {

// A class name that no test has registered yet in this process.
std::wstring newClassName() {
    // Nothing in these tests unregisters a class, so a reused name would fail with
    // ERROR_CLASS_ALREADY_EXISTS. The counter is a plain int without a lock, and calls must
    // therefore stay on one thread.
    static int count = 0;
    return L"kavoPlatformTestClass" + std::to_wstring(++count);
}

} // namespace

// The same structure is registered twice, so the name is the reason for the second refusal. The
// structure holds a pointer into the name string, which has to live as long as the structure is
// used. GetLastError is read directly after each failing call, before another call can replace the
// code.
TEST(Windows, ClassIsRegisteredOncePerProcess) {
    const std::wstring name = newClassName();
    WindowClass windowClass;
    windowClass.procedure = DefWindowProcA;
    windowClass.className = name.c_str();
    EXPECT_NE(RegisterClassW(&windowClass), 0);
    EXPECT_EQ(RegisterClassW(&windowClass), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

    EXPECT_EQ(CreateWindowExW(0, L"kavoPlatformTestNeverRegistered", L"", 0, 0, 0, 16, 16, 0, nullptr, nullptr,
                              nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST(Windows, HiddenWindowKeepsOneDeviceContextUntilDestroyed) {
    HiddenWindow first;
    HiddenWindow second;
    ASSERT_NE(first.window(), 0u);
    ASSERT_NE(first.dc(), nullptr);
    EXPECT_NE(first.window(), second.window());
    EXPECT_NE(first.dc(), second.dc());
    EXPECT_EQ(GetDC(first.window()), first.dc());
    // ReleaseDC checks the pair: a window with its own context gives 1, another window's context
    // gives 0. Neither call ends the context, as the next GetDC shows by returning the same
    // handle.
    EXPECT_EQ(ReleaseDC(first.window(), first.dc()), 1);
    EXPECT_EQ(ReleaseDC(second.window(), first.dc()), 0);
    EXPECT_EQ(GetDC(first.window()), first.dc()) << "releasing keeps the device context";

    // A bare handle is used instead of HiddenWindow because the test destroys the window itself
    // and then goes on using the dead handles. The two kinds of handle report different codes:
    // ERROR_INVALID_HANDLE for the device context, ERROR_INVALID_WINDOW_HANDLE for the window.
    WindowHandle window = CreateWindowExW(0, testWindowClass(), L"", WS_OVERLAPPEDWINDOW, 0, 0, 16, 16, 0, nullptr,
                                          nullptr, nullptr);
    DeviceContextHandle deviceContext = GetDC(window);
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_EQ(GetDC(window), nullptr);
    EXPECT_FALSE(SetPixelFormat(deviceContext, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Windows, WindowThatDoesNotExistHasNoDeviceContext) {
    // Three ways for an id to be missing: no window at all, a 32-bit id that belongs to no client,
    // and an id above 32 bits, which cannot name an X window. All three must end in the same
    // error, whether or not there is an X server.
    const WindowHandle missing[] = {0, missingWindow, (WindowHandle{1} << 32) + 0xFFFFFF};
    for (WindowHandle window : missing) {
        EXPECT_EQ(GetDC(window), nullptr) << std::hex << window;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    }
}

// The style is 0 here, so this asks for a window owned by a hidden one. The WS_CHILD variant with
// a hidden parent is covered by the next test and gives the same error.
TEST(Windows, HiddenWindowsHaveNoChildren) {
    HiddenWindow parent;
    EXPECT_EQ(CreateWindowExW(0, testWindowClass(), L"", 0, 0, 0, 8, 8, parent.window(), nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Windows, ChildWindowsNeedAChildOfAnXWindow) {
    HiddenWindow hidden;
    struct Case {
        const char* name;
        std::uint32_t style;
        WindowHandle parent;
        ErrorCode error;
    };
    // The combination of style and parent decides the error. The owned top-level window names an
    // id that does not exist and still gets ERROR_NOT_SUPPORTED, so the lack of WS_CHILD counts
    // before the parent is looked up. With WS_CHILD, an unknown parent gives
    // ERROR_INVALID_WINDOW_HANDLE.
    const Case cases[] = {
        {"WS_CHILD without a parent", WS_CHILD | WS_VISIBLE, 0, ERROR_TLW_WITH_WSCHILD},
        {"a hidden parent", WS_CHILD | WS_VISIBLE, hidden.window(), ERROR_NOT_SUPPORTED},
        {"an owned top-level window", WS_VISIBLE, missingWindow, ERROR_NOT_SUPPORTED},
        {"an unknown parent above the X11 ids", WS_CHILD, (WindowHandle{1} << 32) + 0xFFFFFF,
         ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateWindowExW(0, testWindowClass(), L"", c.style, 0, 0, 8, 8, c.parent, nullptr, nullptr, nullptr),
                  0u)
            << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
}

TEST(Windows, HiddenWindowsTakeMovesAndPaintsAsNoOps) {
    HiddenWindow window;
    // SWP_NOZORDER is what makes a request acceptable. The same move without it is refused below,
    // even for a window that is not on screen.
    EXPECT_TRUE(SetWindowPos(window.window(), 0, 5, 5, 20, 20, SWP_NOZORDER));
    EXPECT_FALSE(SetWindowPos(window.window(), 0, 5, 5, 20, 20, 0)) << "z-order changes are not supported";
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(SetWindowPos(missingWindow, 0, 0, 0, 1, 1, SWP_NOZORDER));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // EnableWindow answers the state before the call: true means the window was disabled. The
    // first call therefore returns false although it succeeds, and the second returns true because
    // the first one disabled the window.
    EXPECT_FALSE(EnableWindow(window.window(), false)) << "it was enabled";
    EXPECT_TRUE(EnableWindow(window.window(), true)) << "it was disabled";
    Message message;
    EXPECT_FALSE(PeekMessageW(&message, 0, 0, 0, PM_REMOVE)) << "hidden windows are never exposed";
    PaintStruct paint;
    // Painting without a pending exposure is accepted, and BeginPaint hands out the window's one
    // device context rather than a new one.
    EXPECT_EQ(BeginPaint(window.window(), &paint), window.dc());
    EXPECT_TRUE(EndPaint(window.window(), &paint));
}

// ------------------------------------------------------------------------------------------------------------
// Pixel formats
// ------------------------------------------------------------------------------------------------------------

TEST(PixelFormats, WindowTakesOneFormatOnce) {
    const Extensions extensions = loadExtensions();
    HiddenWindow window;
    const PixelFormatDescriptor descriptor = legacyDescriptor();
    // Choosing does not fix anything: both requests are answered for the same window before a
    // format is set on it.
    const int legacy = ChoosePixelFormat(window.dc(), &descriptor);
    const int device = chooseFormat(extensions, window.dc(), deviceFormatAttributes);
    ASSERT_NE(legacy, 0);
    ASSERT_NE(device, 0);
    ASSERT_NE(legacy, device) << "depth 24 and stencil 8 are not the best fit for depth 0";

    // These run while the window has no format yet, so the error comes from the number being out
    // of range and not from a clash with an earlier format. The success that follows also shows
    // that refused calls leave the window free to take its first one.
    for (int outOfRange : {0, -1, 100000}) {
        EXPECT_FALSE(SetPixelFormat(window.dc(), outOfRange, &descriptor)) << outOfRange;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);
    }
    EXPECT_TRUE(SetPixelFormat(window.dc(), legacy, &descriptor));
    EXPECT_TRUE(SetPixelFormat(window.dc(), legacy, &descriptor)) << "the same format again";
    EXPECT_FALSE(SetPixelFormat(window.dc(), device, &descriptor)) << "another format";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);
}

TEST(PixelFormats, ChooserAnswersAttributeLists) {
    const Extensions extensions = loadExtensions();
    ASSERT_NE(extensions.choosePixelFormat, nullptr);
    HiddenWindow window;

    // Keeps two outcomes apart: succeeds is the result of the call, findsFormats tells whether the
    // count is above 0. A well-formed request that nothing satisfies, such as 16 bits of red,
    // succeeds and finds nothing; a key or value the layer does not know makes the call fail.
    struct Case {
        const char* name;
        std::vector<int> attributes;
        bool succeeds;
        bool findsFormats;
    };
    const Case cases[] = {
        {"device attributes", deviceFormatAttributes, true, true},
        {"no attributes", {0}, true, true},
        {"depth and stencil", {WGL_DEPTH_BITS_ARB, 24, WGL_STENCIL_BITS_ARB, 8, 0}, true, true},
        {"more red than any format", {WGL_RED_BITS_ARB, 16, 0}, true, false},
        {"colour index", {WGL_PIXEL_TYPE_ARB, WGL_TYPE_COLORINDEX_ARB, 0}, true, false},
        {"not drawing to windows", {WGL_DRAW_TO_WINDOW_ARB, 0, 0}, true, false},
        {"unknown pixel type", {WGL_PIXEL_TYPE_ARB, 0x7777, 0}, false, false},
        {"unknown attribute", {0x2003, 0x2027, 0}, false, false},
    };
    for (const Case& c : cases) {
        int formats[4] = {};
        // Starts above the capacity of 4, so a successful call that forgets to write the count is
        // caught by the EXPECT_LE below.
        unsigned count = 99;
        const bool succeeded =
            extensions.choosePixelFormat(window.dc(), c.attributes.data(), nullptr, 4, formats, &count);
        EXPECT_EQ(succeeded, c.succeeds) << c.name;
        if (!c.succeeds) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.name;
            // After a failure the count and the formats say nothing, so the checks on them are
            // skipped.
            continue;
        }
        EXPECT_EQ(count > 0, c.findsFormats) << c.name;
        EXPECT_LE(count, 4u) << c.name;
        for (unsigned i = 0; i < count; ++i) {
            EXPECT_GT(formats[i], 0) << c.name;
        }
    }

    // The integer list is the one that succeeds elsewhere, so the float list, which has an entry
    // before its terminator, is the reason for this refusal.
    const float floatAttributes[] = {1.0f, 0.0f, 0.0f};
    int format = 0;
    unsigned count = 0;
    EXPECT_FALSE(extensions.choosePixelFormat(window.dc(), deviceFormatAttributes.data(), floatAttributes, 1, &format,
                                              &count));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PixelFormats, LegacyChooserRefusesColourIndex) {
    HiddenWindow window;
    // Starts from the descriptor that works and changes the pixel type alone, which makes that
    // type the cause of the 0.
    PixelFormatDescriptor descriptor = legacyDescriptor();
    descriptor.pixelType = PFD_TYPE_COLORINDEX;
    EXPECT_EQ(ChoosePixelFormat(window.dc(), &descriptor), 0);
}

// ------------------------------------------------------------------------------------------------------------
// Contexts
// ------------------------------------------------------------------------------------------------------------

class Contexts : public ::testing::Test {
protected:
    // The body of a test runs only if these assertions pass, so tests can use createContextAttribs
    // and window_ without checking them again. The format must be set here because creating a
    // context on a window without one fails with ERROR_INVALID_PIXEL_FORMAT.
    void SetUp() override {
        extensions_ = loadExtensions();
        ASSERT_NE(extensions_.createContextAttribs, nullptr);
        ASSERT_TRUE(window_.setLegacyFormat());
    }
    // Also runs when an assertion ended the test early, so that the next test begins on this
    // thread with no current context. window_ still exists at this point, since the fixture's
    // members are destroyed afterwards.
    void TearDown() override { wglMakeCurrent(nullptr, nullptr); }

    Extensions extensions_;
    // GoogleTest builds a new fixture for each test, so the window, whose format can be set once,
    // starts without one every time.
    HiddenWindow window_;
};

TEST_F(Contexts, VersionedContextsRender) {
    struct Case {
        int major;
        int minor;
        std::optional<int> profile;
        GLint profileMask; // 0: not checked
    };
    // Leaving out the profile for 4.3 must still give a core context, which is the default from
    // OpenGL 3.2 on. For 2.1 the mask is not checked, as profiles do not exist in that version.
    const Case cases[] = {
        {4, 5, WGL_CONTEXT_CORE_PROFILE_BIT_ARB, GL_CONTEXT_CORE_PROFILE_BIT},
        {4, 3, std::nullopt, GL_CONTEXT_CORE_PROFILE_BIT},
        {3, 3, WGL_CONTEXT_CORE_PROFILE_BIT_ARB, GL_CONTEXT_CORE_PROFILE_BIT},
        {3, 3, WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB, GL_CONTEXT_COMPATIBILITY_PROFILE_BIT},
        {2, 1, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        const std::vector<int> attributes = contextAttributes(c.major, c.minor, c.profile);
        // Each round has its own context, which is still current when it is deleted at the end of
        // the round. That works because deleting a context on the thread where it is current also
        // releases it.
        Context context(extensions_.createContextAttribs(window_.dc(), nullptr, attributes.data()));
        ASSERT_NE(context.get(), nullptr);
        ASSERT_TRUE(wglMakeCurrent(window_.dc(), context.get()));
        ASSERT_NE(glGetString(GL_VERSION), nullptr);
        const auto [major, minor] = currentVersion();
        // A driver may answer with a later compatible version, so the request is a lower bound:
        // asked for 4.5, a context of 4.6 passes as 46 against 45.
        EXPECT_GE(major * 10 + minor, c.major * 10 + c.minor);
        if (c.profileMask != 0) {
            GLint mask = 0;
            glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
            EXPECT_EQ(mask, c.profileMask);
        }
        EXPECT_TRUE(sameColour(clearOffscreenAndRead(0.0f, 1.0f, 0.0f), 0x00FF00));
    }
}

TEST_F(Contexts, LegacyContextHasNoRequestedVersion) {
    Context context(wglCreateContext(window_.dc()));
    ASSERT_NE(context.get(), nullptr);
    ASSERT_TRUE(wglMakeCurrent(window_.dc(), context.get()));
    // Zero matches no profile, so a query that writes nothing cannot pass for a compatibility
    // context.
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    EXPECT_EQ(mask, GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
    EXPECT_TRUE(sameColour(clearOffscreenAndRead(1.0f, 0.0f, 1.0f), 0xFF00FF));
}

TEST_F(Contexts, RefusedRequestsGiveNoContext) {
    struct Case {
        const char* name;
        std::vector<int> attributes;
        ErrorCode error;
    };
    // The value 3 sets both the core and the compatibility bit, and 0 sets neither; exactly one is
    // needed once the mask is given. Each kind of refusal has its own code, so a caller can tell a
    // version that is missing from a malformed request.
    const Case cases[] = {
        {"a version the driver lacks", contextAttributes(9, 0), ERROR_INVALID_VERSION_ARB},
        {"no profile bit", contextAttributes(3, 3, 0), ERROR_INVALID_PROFILE_ARB},
        {"both profile bits", contextAttributes(3, 3, 3), ERROR_INVALID_PROFILE_ARB},
        {"an unknown attribute", {0x2094, 1, 0}, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extensions_.createContextAttribs(window_.dc(), nullptr, c.attributes.data()), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
}

TEST_F(Contexts, NeedTheWindowsPixelFormat) {
    // This window has a device context but has not been given a format, in contrast to window_,
    // which got one in SetUp. Both ways of creating a context have to notice the difference.
    HiddenWindow unformatted;
    EXPECT_EQ(wglCreateContext(unformatted.dc()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);
    const std::vector<int> attributes = contextAttributes(3, 3);
    EXPECT_EQ(extensions_.createContextAttribs(unformatted.dc(), nullptr, attributes.data()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);

    // The context itself is valid here, so the failure comes from the target window: it needs a
    // format before a context can be made current on it.
    Context context(wglCreateContext(window_.dc()));
    EXPECT_FALSE(wglMakeCurrent(unformatted.dc(), context.get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);
}

// One context moves from window to window without being released in between, which works here
// because both windows carry the same legacy format. The reported device context is that of the
// last successful call.
TEST_F(Contexts, CurrentDeviceContextFollowsMakeCurrent) {
    HiddenWindow other;
    ASSERT_TRUE(other.setLegacyFormat());
    Context context(wglCreateContext(window_.dc()));
    EXPECT_EQ(wglGetCurrentDC(), nullptr);
    ASSERT_TRUE(wglMakeCurrent(window_.dc(), context.get()));
    EXPECT_EQ(wglGetCurrentDC(), window_.dc());
    ASSERT_TRUE(wglMakeCurrent(other.dc(), context.get()));
    EXPECT_EQ(wglGetCurrentDC(), other.dc());
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    EXPECT_EQ(wglGetCurrentDC(), nullptr);
    EXPECT_EQ(glGetString(GL_VERSION), nullptr) << "no context is current";
}

TEST_F(Contexts, EntryPointsNeedACurrentContext) {
    // The list mixes the two wgl extension functions with an ordinary OpenGL function, since the
    // rule is the same for both kinds.
    const char* const names[] = {"wglChoosePixelFormatARB", "wglCreateContextAttribsARB", "glCreateShader"};
    for (const char* name : names) {
        EXPECT_EQ(wglGetProcAddress(name), nullptr) << name;
    }
    // With a context current, the same names that gave null a moment ago must resolve, so the
    // earlier nulls were due to the missing context and not to unknown names.
    Context context(wglCreateContext(window_.dc()));
    ASSERT_TRUE(wglMakeCurrent(window_.dc(), context.get()));
    for (const char* name : names) {
        EXPECT_NE(wglGetProcAddress(name), nullptr) << name;
    }
    EXPECT_EQ(wglGetProcAddress("wglSwapIntervalEXT"), nullptr) << "the layer has no other wgl functions";
    EXPECT_EQ(wglGetProcAddress(nullptr), nullptr);
}

TEST_F(Contexts, GLEntryPointsWork) {
    const std::vector<int> attributes = contextAttributes(4, 5, WGL_CONTEXT_CORE_PROFILE_BIT_ARB);
    Context context(extensions_.createContextAttribs(window_.dc(), nullptr, attributes.data()));
    ASSERT_TRUE(wglMakeCurrent(window_.dc(), context.get()));

    const auto createShader = glFunction<PFNGLCREATESHADERPROC>("glCreateShader");
    const auto deleteShader = glFunction<PFNGLDELETESHADERPROC>("glDeleteShader");
    const auto getStringi = glFunction<PFNGLGETSTRINGIPROC>("glGetStringi");
    ASSERT_NE(createShader, nullptr);
    ASSERT_NE(deleteShader, nullptr);
    ASSERT_NE(getStringi, nullptr);
    const GLuint shader = createShader(GL_VERTEX_SHADER);
    EXPECT_NE(shader, 0u);
    deleteShader(shader);
    // A core profile no longer offers the single extension string, so the extensions are counted
    // first and then read by index. Index 0 is valid only if the count is above 0, hence the
    // assertion.
    GLint extensionCount = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &extensionCount);
    ASSERT_GT(extensionCount, 0);
    EXPECT_NE(getStringi(GL_EXTENSIONS, 0), nullptr);
}

TEST_F(Contexts, TwoContextsAreCurrentOnTwoThreadsAtOnce) {
    const std::vector<int> attributes = contextAttributes(4, 5, WGL_CONTEXT_CORE_PROFILE_BIT_ARB);
    Context first(extensions_.createContextAttribs(window_.dc(), nullptr, attributes.data()));
    Context second(extensions_.createContextAttribs(window_.dc(), nullptr, attributes.data()));
    ASSERT_NE(first.get(), nullptr);
    ASSERT_NE(second.get(), nullptr);

    // The two promises fix the order: the other thread makes the first context current and
    // signals, the main thread runs its checks while that thread waits, and only then is the
    // thread allowed to finish. Without them the ERROR_BUSY checks would race with the thread's
    // end.
    std::promise<void> firstIsCurrent;
    std::promise<void> mainIsDone;
    // The future cannot be copied, so it is moved into the lambda. The contexts and the first
    // promise are captured by reference, which requires the join below to happen before they go
    // out of scope.
    std::thread other([&, done = mainIsDone.get_future()] {
        const bool current = wglMakeCurrent(window_.dc(), first.get());
        if (current) {
            glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        }
        // Signalled even if wglMakeCurrent failed, because the main thread would otherwise wait
        // forever.
        firstIsCurrent.set_value();
        done.wait();
        if (current) {
            // By now the main thread has set its own clear colour to blue, whose red part is 0.
            // Still reading 1 for red shows that the two contexts do not share this state.
            GLfloat clear[4] = {};
            glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
            EXPECT_EQ(clear[0], 1.0f) << "the other thread's context kept its own state";
            EXPECT_TRUE(sameColour(clearOffscreenAndRead(1.0f, 0.0f, 0.0f), 0xFF0000));
        }
        // The thread ends with its context current.
    });
    firstIsCurrent.get_future().wait();

    // The first context is current on the waiting thread, so it can be neither taken over nor
    // deleted from here. ERROR_BUSY is a temporary state: the same wglMakeCurrent succeeds after
    // the join.
    EXPECT_FALSE(wglMakeCurrent(window_.dc(), first.get()));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_FALSE(wglDeleteContext(first.get()));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);

    ASSERT_TRUE(wglMakeCurrent(window_.dc(), second.get()));
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_TRUE(sameColour(clearOffscreenAndRead(0.0f, 0.0f, 1.0f), 0x0000FF));
    mainIsDone.set_value();
    other.join();

    EXPECT_TRUE(wglMakeCurrent(window_.dc(), first.get())) << "a thread that ends releases its context";
}

TEST_F(Contexts, DeletingTheCurrentContextReleasesIt) {
    // Kept as a bare handle because the test deletes it itself and then passes the stale handle
    // on. The layer must recognise it as no longer its own and answer ERROR_INVALID_HANDLE for
    // making it current as well as for a second deletion.
    ContextHandle context = wglCreateContext(window_.dc());
    ASSERT_TRUE(wglMakeCurrent(window_.dc(), context));
    ASSERT_TRUE(wglDeleteContext(context));
    EXPECT_EQ(wglGetCurrentDC(), nullptr);
    EXPECT_EQ(glGetString(GL_VERSION), nullptr);
    EXPECT_FALSE(wglMakeCurrent(window_.dc(), context));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(wglDeleteContext(context));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

namespace {

// Opens a context the way the OpenGL device does, on the calling thread, and renders with it: answers the
// version it got (major * 10 + minor, 0 on failure) and the colour read back.
std::pair<int, std::uint32_t> openLikeTheDevice(float red, float green, float blue) {
    // Held by pointer so that this window can be destroyed in the middle of the function, before
    // the rendering starts. The real context must work without the window and context that helped
    // to open it.
    auto bootstrap = std::make_unique<HiddenWindow>();
    if (!bootstrap->setLegacyFormat()) {
        return {0, 0};
    }
    ContextHandle bootstrapContext = wglCreateContext(bootstrap->dc());
    if (!wglMakeCurrent(bootstrap->dc(), bootstrapContext)) {
        return {0, 0};
    }
    // A second window is needed because the first already carries the legacy format, and a window
    // does not take another one afterwards.
    HiddenWindow window;
    // Both lookups have to happen here, while the bootstrap context is still current.
    const auto choose = reinterpret_cast<ChoosePixelFormatARBFunction>(wglGetProcAddress("wglChoosePixelFormatARB"));
    const auto create =
        reinterpret_cast<CreateContextAttribsARBFunction>(wglGetProcAddress("wglCreateContextAttribsARB"));
    int format = 0;
    unsigned count = 0;
    // The descriptor is null: once the extension function has chosen the number, SetPixelFormat
    // needs nothing more.
    if (!choose(window.dc(), deviceFormatAttributes.data(), nullptr, 1, &format, &count) || count != 1 ||
        !SetPixelFormat(window.dc(), format, nullptr)) {
        return {0, 0};
    }
    int version = 0;
    Context context;
    // Tried from newest to oldest, and the first version the driver grants ends the search. The
    // number splits by 10, so 43 asks for 4.3. If all are refused, version stays 0 and the
    // function reports failure below.
    for (int candidate : {43, 42, 41, 40, 33, 32, 31, 30, 21, 20}) {
        const std::vector<int> attributes = contextAttributes(candidate / 10, candidate % 10);
        if (ContextHandle created = create(window.dc(), nullptr, attributes.data())) {
            context = Context(created);
            version = candidate;
            break;
        }
    }
    // Taken down in order: release the context, delete it, then destroy its window. A null context
    // releases whatever is current, whichever device context is passed with it.
    wglMakeCurrent(bootstrap->dc(), nullptr);
    wglDeleteContext(bootstrapContext);
    bootstrap.reset();
    if (version == 0 || !wglMakeCurrent(window.dc(), context.get())) {
        return {0, 0};
    }
    const std::uint32_t colour = clearOffscreenAndRead(red, green, blue);
    // Released before the locals are destroyed. After that the context goes before its window,
    // because it was declared later.
    wglMakeCurrent(nullptr, nullptr);
    return {version, colour};
}

} // namespace

// The async policy gives each opening a thread of its own, so class registration, format choice
// and context creation overlap. Both must get 4.3, the first candidate. The different colours
// reveal a mix-up: yellow and cyan share green but differ in red and blue.
TEST(Devices, TwoDevicesOpenAtOnce) {
    auto first = std::async(std::launch::async, [] { return openLikeTheDevice(1.0f, 1.0f, 0.0f); });
    auto second = std::async(std::launch::async, [] { return openLikeTheDevice(0.0f, 1.0f, 1.0f); });
    const auto [firstVersion, firstColour] = first.get();
    const auto [secondVersion, secondColour] = second.get();
    EXPECT_EQ(firstVersion, 43);
    EXPECT_EQ(secondVersion, 43);
    EXPECT_TRUE(sameColour(firstColour, 0xFFFF00));
    EXPECT_TRUE(sameColour(secondColour, 0x00FFFF));
    // And once more, after both are gone.
    EXPECT_EQ(openLikeTheDevice(1.0f, 1.0f, 1.0f).first, 43);
}

// ------------------------------------------------------------------------------------------------------------
// Test switches
// ------------------------------------------------------------------------------------------------------------

TEST_F(Contexts, RefusedVersionsGiveNoContext) {
    // Refused is a set of exact versions, not an upper limit: with 43 refused, both 42 and 45 are
    // still granted. The larger set refuses everything from 3.0 up, which leaves 2.1 available.
    struct Case {
        std::set<int> refused;
        int requested;
        bool granted;
    };
    const std::set<int> fromThree = {30, 31, 32, 33, 40, 41, 42, 43, 44, 45, 46};
    const Case cases[] = {
        {{43}, 43, false}, {{43}, 42, true}, {{43}, 45, true}, {fromThree, 33, false}, {fromThree, 21, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        TestSwitches switches;
        switches.refusedContextVersions = c.refused;
        // Puts the switches into force until the end of this round, when its destructor restores
        // the earlier ones. They are filled in before this line, and each round starts from
        // default switches.
        ScopedTestSwitches scoped(switches);
        const std::vector<int> attributes = contextAttributes(c.requested / 10, c.requested % 10);
        Context context(extensions_.createContextAttribs(window_.dc(), nullptr, attributes.data()));
        EXPECT_EQ(context.get() != nullptr, c.granted);
        if (!c.granted) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_VERSION_ARB);
        }
        EXPECT_NE(Context(wglCreateContext(window_.dc())).get(), nullptr) << "a legacy context asks no version";
    }
    // The version that the first round refused is asked for again outside the scope; a switch left
    // behind would make this fail.
    const std::vector<int> attributes = contextAttributes(4, 3);
    EXPECT_NE(Context(extensions_.createContextAttribs(window_.dc(), nullptr, attributes.data())).get(), nullptr)
        << "the switches are restored";
}

TEST_F(Contexts, HiddenEntryPointsAreNull) {
    Context context(wglCreateContext(window_.dc()));
    ASSERT_TRUE(wglMakeCurrent(window_.dc(), context.get()));
    {
        // The inner block limits how long the switches apply. Each hidden name is checked next to
        // a similar one that stays visible, so a layer that hid whole groups of functions would be
        // noticed.
        TestSwitches switches;
        switches.hiddenEntryPoints = {"wglCreateContextAttribsARB", "glBufferStorage"};
        ScopedTestSwitches scoped(switches);
        EXPECT_EQ(wglGetProcAddress("wglCreateContextAttribsARB"), nullptr);
        EXPECT_EQ(wglGetProcAddress("glBufferStorage"), nullptr);
        EXPECT_NE(wglGetProcAddress("wglChoosePixelFormatARB"), nullptr);
        EXPECT_NE(wglGetProcAddress("glBufferData"), nullptr);
    }
    EXPECT_NE(wglGetProcAddress("wglCreateContextAttribsARB"), nullptr);
    EXPECT_NE(wglGetProcAddress("glBufferStorage"), nullptr);
}

TEST(PixelFormats, SwitchFailsTheNextSetPixelFormatCalls) {
    HiddenWindow first;
    HiddenWindow second;
    {
        TestSwitches switches;
        // Counts calls across all windows, not per window: the first window uses up one and the
        // second the other. The third call succeeds, and the counter has then run down to 0.
        switches.failingSetPixelFormatCalls = 2;
        ScopedTestSwitches scoped(switches);
        EXPECT_FALSE(first.setLegacyFormat());
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);
        EXPECT_FALSE(second.setLegacyFormat());
        EXPECT_EQ(wglCreateContext(first.dc()), nullptr) << "a failed call sets no format";
        EXPECT_TRUE(first.setLegacyFormat()) << "only two calls fail";
        EXPECT_EQ(testSwitches().failingSetPixelFormatCalls, 0);
    }
    // The refused call left no format behind on this window either, so it can still take its first
    // one.
    EXPECT_TRUE(second.setLegacyFormat());
}

// ------------------------------------------------------------------------------------------------------------
// Debugger output and errors
// ------------------------------------------------------------------------------------------------------------

TEST(DebugOutput, GoesToStandardErrorUnlessCaptured) {
    ::testing::internal::CaptureStderr();
    {
        // While this object lives, debugger output is collected in it instead of going to standard
        // error. The two calls are joined without a separator. The comparison after the block
        // shows that nothing captured reached standard error as well.
        DebugOutputCapture capture;
        OutputDebugStringA("captured ");
        OutputDebugStringA("text\n");
        EXPECT_EQ(capture.text(), "captured text\n");
    }
    OutputDebugStringA("to standard error\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to standard error\n");
}

TEST(DebugOutput, TextsOfConcurrentWritersStayWhole) {
    // Declared before the threads and read after all of them are joined, so the text is complete
    // when it is checked.
    DebugOutputCapture capture;
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        writers.emplace_back([writer] {
            for (int line = 0; line < 200; ++line) {
                const std::string text = "writer " + std::to_string(writer) + " line " + std::to_string(line) + "\n";
                OutputDebugStringA(text.c_str());
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    std::istringstream lines(capture.text());
    // Holds the next line number expected from each writer. The writers may interleave in any way,
    // but the lines of one writer must keep their order, starting at 0.
    std::vector<int> next(4, 0);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        int writer = -1;
        int number = -1;
        // A text broken up by another writer would normally not match this pattern. The range
        // check that follows keeps a damaged writer number from indexing outside next.
        ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d", &writer, &number), 2) << line;
        ASSERT_TRUE(writer >= 0 && writer < 4) << line;
        EXPECT_EQ(number, next[static_cast<std::size_t>(writer)]++) << line;
    }
    // Four writers with 200 lines each; the per-writer order alone would not notice lines missing
    // at the end.
    EXPECT_EQ(count, 800);
}

TEST(Errors, EveryCodeTheLayerSetsHasText) {
    std::vector<ErrorCode> codes = {ERROR_ACCESS_DENIED,         ERROR_INVALID_HANDLE,       ERROR_NOT_SUPPORTED,
                                    ERROR_INVALID_PARAMETER,     ERROR_BUSY,                 ERROR_INVALID_WINDOW_HANDLE,
                                    ERROR_CANNOT_FIND_WND_CLASS, ERROR_CLASS_ALREADY_EXISTS, ERROR_INVALID_PIXEL_FORMAT,
                                    ERROR_INVALID_VERSION_ARB,   ERROR_INVALID_PROFILE_ARB,  ERROR_TLW_WITH_WSCHILD};
    // Adds the 14 EGL error codes from 0x3001 to 0x300E, which makes 26 codes in all. The range
    // starts one above EGL_SUCCESS, since success is not an error to describe.
    for (ErrorCode eglError = 0x3001; eglError <= 0x300E; ++eglError) {
        codes.push_back(eglError);
    }
    const std::uint32_t flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    for (ErrorCode code : codes) {
        char* text = nullptr;
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text itself and stores
        // its address, so the buffer argument is really the address of the pointer and has to be
        // cast. The size of 0 sets no minimum.
        const std::uint32_t length = FormatMessageA(flags, nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
        ASSERT_NE(text, nullptr) << std::hex << code;
        // Each text ends in a carriage return and a line feed, so more than two characters means
        // that there are words before them.
        EXPECT_GT(length, 2u) << std::hex << code;
        EXPECT_EQ(length, std::strlen(text));
        EXPECT_EQ(std::string(text).substr(length - 2), "\r\n") << std::hex << code;
        // The caller owns the allocated text and gives it back here. LocalFree answers null on
        // success.
        EXPECT_EQ(LocalFree(text), nullptr);
    }
}

TEST(Errors, CodesWithoutTextAndUnsupportedFlagsGiveNothing) {
    char* text = nullptr;
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 12345, 0,
                             reinterpret_cast<char*>(&text), 0, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(text, nullptr);
    // A buffer provided by the caller is not supported: without the allocate flag the call is
    // refused, although ERROR_BUSY does have a text.
    char buffer[64];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_BUSY, 0, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // LocalFree returns a pointer it did not allocate unchanged, which is how it signals failure.
    // A local variable serves as such a pointer.
    int notABuffer = 0;
    EXPECT_EQ(LocalFree(&notABuffer), &notABuffer);
}

TEST(Errors, LastErrorBelongsToTheThread) {
    const std::wstring name = newClassName();
    WindowClass windowClass;
    windowClass.className = name.c_str();
    ASSERT_NE(RegisterClassW(&windowClass), 0);
    // Sets a known error on this thread. The other thread then causes a different one, and the
    // last check shows that the first is still in place.
    EXPECT_EQ(GetDC(0), nullptr);
    std::thread([&] {
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a new thread starts without an error";
        EXPECT_EQ(RegisterClassW(&windowClass), 0);
        EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    }).join();
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// ------------------------------------------------------------------------------------------------------------
// Without an X server
// ------------------------------------------------------------------------------------------------------------

TEST(Headless, ApplicationWindowsNeedAnXServer) {
    // Stops the test at once if a display is set, because the window lookups below would then
    // reach a real server.
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "this test runs with DISPLAY unset";
    // Without a server no window outside the layer can be looked up, so the id counts as missing,
    // both for a device context and as the parent of a child window.
    EXPECT_EQ(GetDC(0x00400001), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // Hidden windows and contexts still work: the other suites run here too.
    EXPECT_EQ(CreateWindowExW(0, testWindowClass(), L"", WS_CHILD, 0, 0, 8, 8, 0x00400001, nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// ------------------------------------------------------------------------------------------------------------
// Application windows on the X server
// ------------------------------------------------------------------------------------------------------------

class X11 : public ::testing::Test {
protected:
    // Builds what the tests share: the extension functions, a hidden window to create contexts on,
    // and a visible application window of 64 by 48. An empty DISPLAY counts as unset. The
    // assertions end the test before its body if one of these is missing.
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        ASSERT_TRUE(display != nullptr && display[0] != '\0') << "the X11 tests need an X server (xvfb-run -a)";
        extensions_ = loadExtensions();
        ASSERT_NE(extensions_.createContextAttribs, nullptr);
        ASSERT_TRUE(hidden_.setLegacyFormat());
        application_ = KavoPlatform::ApplicationWindow::create(64, 48);
        ASSERT_NE(application_, nullptr);
    }
    void TearDown() override { wglMakeCurrent(nullptr, nullptr); }

    // Creates the context on the hidden window, not on the one it will later present to. The
    // caller receives a bare handle and has to own it, as the tests do by wrapping it in Context.
    // A failure comes back as null.
    ContextHandle createCoreContext() const {
        const std::vector<int> attributes = contextAttributes(4, 5, WGL_CONTEXT_CORE_PROFILE_BIT_ARB);
        return extensions_.createContextAttribs(hidden_.dc(), nullptr, attributes.data());
    }

    // The application window's device context with the device's format set.
    DeviceContextHandle prepareApplicationWindow(const KavoPlatform::ApplicationWindow& window) const {
        // Repeated calls for one window are accepted, as the same format is chosen again. If the
        // format cannot be set, a failure is recorded but the device context is still returned, so
        // the caller's next step will fail as well.
        DeviceContextHandle deviceContext = GetDC(window.id());
        if (deviceContext == nullptr) {
            ADD_FAILURE() << "no device context for the application window";
            return nullptr;
        }
        const int format = chooseFormat(extensions_, deviceContext, deviceFormatAttributes);
        if (format == 0 || !SetPixelFormat(deviceContext, format, nullptr)) {
            ADD_FAILURE() << "the device's format cannot be set on the application window";
        }
        return deviceContext;
    }

    // Clears the window's back buffer, presents it and checks what the server shows.
    void presentAndCheck(DeviceContextHandle deviceContext, const KavoPlatform::ApplicationWindow& window, float red,
                         float green, float blue, std::uint32_t expected) const {
        // Needs a context that is current on this device context, with framebuffer 0 bound;
        // otherwise the clear goes somewhere else and the window keeps its old image.
        glClearColor(red, green, blue, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ASSERT_TRUE(SwapBuffers(deviceContext));
        // Checks two opposite corners and the middle of a 64 by 48 window, so an image that covers
        // only part of it is noticed. The points fit that size and no smaller one.
        EXPECT_TRUE(sameColour(window.pixel(0, 0), expected));
        EXPECT_TRUE(sameColour(window.pixel(32, 24), expected));
        EXPECT_TRUE(sameColour(window.pixel(63, 47), expected));
    }

    Extensions extensions_;
    HiddenWindow hidden_;
    std::unique_ptr<KavoPlatform::ApplicationWindow> application_;
};

// Describes one route to the first present: whether the context has already rendered on a hidden
// window before it meets the application window, and which kind of context it is.
struct PresentCase {
    const char* name;
    bool currentWithoutSurfaceFirst;
    std::optional<int> profile; // none: a legacy context
};

// GoogleTest finds this by its name and argument types and uses it to show the parameter in
// messages. Without it the structure would be printed as raw bytes.
void PrintTo(const PresentCase& c, std::ostream* stream) {
    *stream << c.name;
}

class X11Present : public X11, public ::testing::WithParamInterface<PresentCase> {};

TEST_P(X11Present, ClearColourReachesTheWindow) {
    const PresentCase& c = GetParam();
    Context context;
    if (c.profile) {
        const std::vector<int> attributes = contextAttributes(4, 5, *c.profile);
        context = Context(extensions_.createContextAttribs(hidden_.dc(), nullptr, attributes.data()));
    } else {
        context = Context(wglCreateContext(hidden_.dc()));
    }
    ASSERT_NE(context.get(), nullptr);
    if (c.currentWithoutSurfaceFirst) {
        // Makes the context current and renders with it before it has ever met a window surface.
        // The check that follows then tells whether it can still draw to a window it meets later.
        ASSERT_TRUE(wglMakeCurrent(hidden_.dc(), context.get()));
        clearOffscreenAndRead(1.0f, 1.0f, 1.0f);
    }
    DeviceContextHandle deviceContext = prepareApplicationWindow(*application_);
    ASSERT_TRUE(wglMakeCurrent(deviceContext, context.get()));
    // The expected bytes come from 255 times each part: 0.2 gives 51 or 0x33, 0.4 gives 102 or
    // 0x66, and 0.6 gives 153 or 0x99.
    presentAndCheck(deviceContext, *application_, 0.2f, 0.4f, 0.6f, 0x336699);
    // Back on the hidden window and again on the application window, as every present of a device does.
    ASSERT_TRUE(wglMakeCurrent(hidden_.dc(), context.get()));
    ASSERT_TRUE(wglMakeCurrent(deviceContext, context.get()));
    // Uses another colour than the first present, so an image left over from before the switch
    // would not pass.
    presentAndCheck(deviceContext, *application_, 1.0f, 0.0f, 0.0f, 0xFF0000);
}

// The case name becomes part of the test name, so it has to be unique and contain only characters
// that GoogleTest accepts, which rules out spaces.
INSTANTIATE_TEST_SUITE_P(X11, X11Present,
                         ::testing::Values(PresentCase{"CoreOnTheWindowFirst", false, WGL_CONTEXT_CORE_PROFILE_BIT_ARB},
                                           PresentCase{"CoreWithoutSurfaceFirst", true,
                                                       WGL_CONTEXT_CORE_PROFILE_BIT_ARB},
                                           PresentCase{"CompatibilityWithoutSurfaceFirst", true,
                                                       WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB},
                                           PresentCase{"LegacyWithoutSurfaceFirst", true, std::nullopt}),
                         [](const ::testing::TestParamInfo<PresentCase>& testCase) { return testCase.param.name; });

TEST_F(X11, FramebufferBindingsSurviveTheFirstPresent) {
    Context context(createCoreContext());
    ASSERT_TRUE(wglMakeCurrent(hidden_.dc(), context.get()));
    const auto genFramebuffers = glFunction<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
    const auto bindFramebuffer = glFunction<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
    // Two different objects are bound for drawing and reading, so the test notices a layer that
    // restores just one binding or swaps them.
    GLuint framebuffers[2] = {};
    genFramebuffers(2, framebuffers);
    bindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[0]);
    bindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[1]);

    DeviceContextHandle deviceContext = prepareApplicationWindow(*application_);
    ASSERT_TRUE(wglMakeCurrent(deviceContext, context.get()));
    GLint draw = 0;
    GLint read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    EXPECT_EQ(draw, static_cast<GLint>(framebuffers[0]));
    EXPECT_EQ(read, static_cast<GLint>(framebuffers[1]));
    // Shows that whatever the layer did during the switch left no OpenGL error behind for the
    // application to find.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The window can be cleared only through framebuffer 0, and the test's own object is still
    // bound for drawing at this point.
    bindFramebuffer(GL_FRAMEBUFFER, 0);
    presentAndCheck(deviceContext, *application_, 0.0f, 0.0f, 1.0f, 0x0000FF);
}

TEST_F(X11, ChosenFormatShowsInTheWindowsFramebuffer) {
    struct Case {
        const char* name;
        std::vector<int> attributes; // empty: ChoosePixelFormat with the legacy descriptor
        GLint alpha;
        GLint depth;
        GLint stencil;
    };
    const Case cases[] = {
        {"device attributes", deviceFormatAttributes, 8, 0, 0},
        {"depth 24, stencil 8, no alpha", {WGL_RED_BITS_ARB, 8, WGL_DEPTH_BITS_ARB, 24, WGL_STENCIL_BITS_ARB, 8, 0},
         0, 24, 8},
        {"depth 16", {WGL_DEPTH_BITS_ARB, 16, 0}, 0, 16, 0},
        {"legacy descriptor", {}, 8, 24, 8},
    };
    Context context(createCoreContext());
    // Reads a property of the window's own framebuffer. The type comes first because asking for
    // the size of an attachment that does not exist is an OpenGL error; a missing depth or stencil
    // buffer therefore counts as 0 bits.
    const auto getAttachment =
        [](GLenum attachment, GLenum property) {
            const auto get = glFunction<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>(
                "glGetFramebufferAttachmentParameteriv");
            GLint type = GL_NONE;
            get(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
            GLint bits = 0;
            if (type != GL_NONE) {
                get(GL_DRAW_FRAMEBUFFER, attachment, property, &bits);
            }
            return bits;
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, since a window does not change its format once it has one.
        // The single context is carried from window to window, although their formats differ.
        auto window = KavoPlatform::ApplicationWindow::create(16, 16);
        DeviceContextHandle deviceContext = GetDC(window->id());
        const PixelFormatDescriptor descriptor = legacyDescriptor();
        const int format = c.attributes.empty() ? ChoosePixelFormat(deviceContext, &descriptor)
                                                : chooseFormat(extensions_, deviceContext, c.attributes);
        ASSERT_NE(format, 0);
        ASSERT_TRUE(SetPixelFormat(deviceContext, format, &descriptor));
        ASSERT_TRUE(wglMakeCurrent(deviceContext, context.get()));
        // The sizes are compared exactly, not as minimums. A request for depth 16 without alpha
        // has to give 0 alpha bits and 16 depth bits, not the richer format of another case.
        EXPECT_EQ(getAttachment(GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE), c.alpha);
        EXPECT_EQ(getAttachment(GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE), c.depth);
        EXPECT_EQ(getAttachment(GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE), c.stencil);
        // Moves the context off this window before the window is destroyed at the end of the
        // round.
        ASSERT_TRUE(wglMakeCurrent(hidden_.dc(), context.get()));
    }
}

TEST_F(X11, WindowKeepsItsFirstFormat) {
    DeviceContextHandle deviceContext = GetDC(application_->id());
    ASSERT_NE(deviceContext, nullptr);
    EXPECT_EQ(GetDC(application_->id()), deviceContext);
    // Two requests that lead to different formats are needed, one without depth and one with 24
    // bits. If both gave the same number, the refusal at the end could not be tested.
    const int device = chooseFormat(extensions_, deviceContext, deviceFormatAttributes);
    const int withDepth = chooseFormat(extensions_, deviceContext, {WGL_DEPTH_BITS_ARB, 24, 0});
    ASSERT_NE(device, 0);
    ASSERT_NE(withDepth, 0);
    ASSERT_NE(device, withDepth);
    ASSERT_TRUE(SetPixelFormat(deviceContext, device, nullptr));
    EXPECT_TRUE(SetPixelFormat(deviceContext, device, nullptr)) << "the window keeps its one surface";
    EXPECT_FALSE(SetPixelFormat(deviceContext, withDepth, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);
}

TEST_F(X11, OneContextPresentsToTwoWindows) {
    auto other = KavoPlatform::ApplicationWindow::create(64, 48);
    ASSERT_NE(other, nullptr);
    Context context(createCoreContext());
    // Both windows get the same format before the context is used on either of them, and one
    // context then serves both in turn.
    DeviceContextHandle first = prepareApplicationWindow(*application_);
    DeviceContextHandle second = prepareApplicationWindow(*other);
    ASSERT_TRUE(wglMakeCurrent(first, context.get()));
    presentAndCheck(first, *application_, 1.0f, 1.0f, 0.0f, 0xFFFF00);
    ASSERT_TRUE(wglMakeCurrent(second, context.get()));
    presentAndCheck(second, *other, 0.0f, 1.0f, 0.0f, 0x00FF00);
    // Read after the second window was presented, so drawing that went to the wrong window would
    // show here as green.
    EXPECT_TRUE(sameColour(application_->pixel(10, 10), 0xFFFF00)) << "the first window kept its image";
}

TEST_F(X11, GLThreadPresentsToAWindowTheApplicationSetUp) {
    // As the device works: its GL thread owns the context, the application's thread sets the window's
    // format with the function the GL thread obtained.
    std::promise<ChoosePixelFormatARBFunction> opened;
    // Three promises pass control back and forth: the GL thread hands over the chooser function,
    // the main thread hands back the prepared device context, and the GL thread reports whether it
    // has presented.
    std::promise<DeviceContextHandle> windowReady;
    std::promise<bool> presented;
    // The lambda is mutable because get() on the captured future changes it. The promises are
    // captured by reference and stay alive until the join.
    std::thread glThread([&, windowReadyFuture = windowReady.get_future()]() mutable {
        HiddenWindow window;
        window.setLegacyFormat();
        Context context(wglCreateContext(window.dc()));
        wglMakeCurrent(window.dc(), context.get());
        opened.set_value(
            reinterpret_cast<ChoosePixelFormatARBFunction>(wglGetProcAddress("wglChoosePixelFormatARB")));
        // Waits here until the application's side has set the format, since making the context
        // current on a window without one is refused.
        DeviceContextHandle deviceContext = windowReadyFuture.get();
        bool ok = wglMakeCurrent(deviceContext, context.get());
        glClearColor(0.0f, 1.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Swaps only if the context became current; the result sent back covers both steps.
        ok = ok && SwapBuffers(deviceContext);
        wglMakeCurrent(nullptr, nullptr);
        presented.set_value(ok);
    });
    const ChoosePixelFormatARBFunction choose = opened.get_future().get();
    ASSERT_NE(choose, nullptr);
    DeviceContextHandle deviceContext = GetDC(application_->id());
    int format = 0;
    unsigned count = 0;
    // Runs on a thread that has no current context: the function was looked up on the GL thread
    // but is not tied to it.
    EXPECT_TRUE(choose(deviceContext, deviceFormatAttributes.data(), nullptr, 1, &format, &count));
    EXPECT_TRUE(SetPixelFormat(deviceContext, format, nullptr));
    // Sent after SetPixelFormat, because the GL thread uses the window as soon as it receives the
    // handle.
    windowReady.set_value(deviceContext);
    EXPECT_TRUE(presented.get_future().get());
    glThread.join();
    EXPECT_TRUE(sameColour(application_->pixel(20, 20), 0x00FFFF));
}

TEST_F(X11, DestroyedApplicationWindowIsForgotten) {
    Context context(createCoreContext());
    DeviceContextHandle deviceContext = prepareApplicationWindow(*application_);
    // The id is kept before destroy(), so that the dead window can still be asked for.
    const WindowHandle window = application_->id();
    ASSERT_TRUE(wglMakeCurrent(deviceContext, context.get()));
    // Moves the context back to the hidden window, so the application window is no longer in use
    // when it is destroyed. The device context was already used once, and the layer must still
    // forget it.
    ASSERT_TRUE(wglMakeCurrent(hidden_.dc(), context.get()));

    application_->destroy();
    EXPECT_EQ(GetDC(window), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(wglMakeCurrent(deviceContext, context.get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SwapBuffers(deviceContext));
    EXPECT_TRUE(wglMakeCurrent(hidden_.dc(), context.get())) << "the context lives on";
}

TEST_F(X11, ApplicationWindowsAreNotTheLayersToDestroy) {
    // Before the first GetDC the layer has no record of this window and treats its id as unknown.
    // GetDC makes it known, and the same request is then refused as ERROR_ACCESS_DENIED, because
    // the application owns the window.
    EXPECT_FALSE(DestroyWindow(application_->id()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE) << "not known yet";
    ASSERT_NE(GetDC(application_->id()), nullptr);
    EXPECT_FALSE(DestroyWindow(application_->id()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The refused calls must leave the window and its device context usable.
    EXPECT_NE(GetDC(application_->id()), nullptr);
}

// ------------------------------------------------------------------------------------------------------------
// Child windows on the X server
// ------------------------------------------------------------------------------------------------------------

namespace {

// WM_PAINT messages that reached childWindowProcedure, and whether it validates the window.
std::vector<WindowHandle> paintedWindows;
// Global because the window procedure is a plain function and receives no test object. SetUp sets
// it back to true, so a test that changes it does not affect the next.
bool validateWhenPainting = true;

// Records each paint message and passes everything else to the default procedure. A window stays
// exposed until it is validated by BeginPaint and EndPaint, so with validateWhenPainting off the
// same window gets WM_PAINT again at the next peek.
std::intptr_t childWindowProcedure(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam) {
    if (message != WM_PAINT) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    paintedWindows.push_back(window);
    if (validateWhenPainting) {
        PaintStruct paint;
        EXPECT_NE(BeginPaint(window, &paint), nullptr);
        EndPaint(window, &paint);
    }
    return 0;
}

// A class of its own, since the procedure belongs to the class and the hidden windows use the
// default one. It is registered once because a second registration under the same name would be
// refused.
const wchar_t* childWindowClass() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        WindowClassEx windowClass;
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.procedure = childWindowProcedure;
        windowClass.className = L"kavoPlatformTestChildWindow";
        RegisterClassExW(&windowClass);
    });
    return L"kavoPlatformTestChildWindow";
}

// Dispatches every pending message; answers how many there were.
int dispatchPendingMessages(WindowHandle window) {
    int count = 0;
    Message message;
    // The limit of 100 keeps the loop finite: a window that its procedure does not validate offers
    // WM_PAINT again after each dispatch. Passing 0 as the window takes the messages of all
    // windows.
    while (count < 100 && PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
        ++count;
    }
    return count;
}

} // namespace

TEST_F(X11, AWindowDestroyedBeforeItsPixelFormatIsSetTakesNone) {
    auto gone = KavoPlatform::ApplicationWindow::create(8, 8);
    ASSERT_NE(gone, nullptr);
    DeviceContextHandle deviceContext = GetDC(gone->id());
    ASSERT_NE(deviceContext, nullptr);
    // The format is chosen while the window still exists, so the failure below can only come from
    // setting it on a window that has gone.
    const int format = chooseFormat(extensions_, deviceContext, deviceFormatAttributes);
    ASSERT_NE(format, 0);
    gone->destroy();
    // The handle was valid when it was obtained and the layer has not been told of the
    // destruction, so it finds out when it uses the window. The result has to be an error code, as
    // an unhandled X error would end the process.
    EXPECT_FALSE(SetPixelFormat(deviceContext, format, nullptr)) << "and the process goes on";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // Creating a child needs a working connection to the server, so success shows that the failure
    // above did no lasting harm. This fixture keeps no list of children, hence the explicit
    // DestroyWindow below.
    const WindowHandle child = CreateWindowExW(WS_EX_TRANSPARENT, childWindowClass(), L"", WS_CHILD | WS_VISIBLE, 0, 0,
                                               8, 8, application_->id(), nullptr, nullptr, nullptr);
    EXPECT_NE(child, 0u) << "the layer goes on working";
    DestroyWindow(child);
}

class X11ChildWindows : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        ASSERT_TRUE(display != nullptr && display[0] != '\0') << "the X11 tests need an X server (xvfb-run -a)";
        parent_ = KavoPlatform::ApplicationWindow::create(160, 120);
        ASSERT_NE(parent_, nullptr);
        paintedWindows.clear();
        validateWhenPainting = true;
    }
    // Runs before parent_ is destroyed, so the children go first. Results are ignored, because a
    // test may already have destroyed some of the windows in the list.
    void TearDown() override {
        for (WindowHandle window : children_) {
            DestroyWindow(window);
        }
    }

    // Adds each window it creates to children_, which TearDown cleans up. A result of 0 means that
    // creation failed and nothing was stored. The default style starts the child disabled, which
    // the input checks depend on.
    WindowHandle createChild(int x, int y, int width, int height,
                             std::uint32_t style = WS_CHILD | WS_VISIBLE | WS_DISABLED) {
        const WindowHandle window = CreateWindowExW(WS_EX_TRANSPARENT, childWindowClass(), L"kavo child", style, x, y,
                                                    width, height, parent_->id(), nullptr, nullptr, nullptr);
        if (window != 0) {
            children_.push_back(window);
        }
        return window;
    }

    std::unique_ptr<KavoPlatform::ApplicationWindow> parent_;
    std::vector<WindowHandle> children_;
};

TEST_F(X11ChildWindows, LieInTheParentAndLeaveInputToIt) {
    const WindowHandle child = createChild(10, 20, 30, 40);
    ASSERT_NE(child, 0u);
    // The facts are read through the parent window object and not through the layer under test, so
    // they show what really exists. The optional is empty when the parent has no such child.
    const auto facts = parent_->child(child);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->x, 10);
    EXPECT_EQ(facts->y, 20);
    EXPECT_EQ(facts->width, 30);
    EXPECT_EQ(facts->height, 40);
    EXPECT_TRUE(facts->viewable);
    // A child that neither selects nor blocks input lets the events go on to its parent, so the
    // application keeps receiving them over the area the child covers.
    EXPECT_FALSE(facts->selectsInput);
    EXPECT_FALSE(facts->stopsInput);
    EXPECT_EQ(facts->name, "kavo child");
    EXPECT_TRUE(EnableWindow(child, false)) << "WS_DISABLED made it disabled";

    const WindowHandle hidden = createChild(0, 0, 8, 8, WS_CHILD);
    ASSERT_NE(hidden, 0u);
    EXPECT_FALSE(parent_->child(hidden)->viewable) << "not mapped without WS_VISIBLE";

    // Child windows are for Vulkan presentation: their device context offers no pixel format.
    DeviceContextHandle deviceContext = GetDC(child);
    ASSERT_NE(deviceContext, nullptr);
    const PixelFormatDescriptor descriptor = legacyDescriptor();
    EXPECT_EQ(ChoosePixelFormat(deviceContext, &descriptor), 0);
    // Even a number that would be in range for other windows is refused here.
    EXPECT_FALSE(SetPixelFormat(deviceContext, 1, nullptr));
}

TEST_F(X11ChildWindows, SizesOutsideWhatX11HoldsAreClamped) {
    // X11 carries positions as signed and sizes as unsigned 16-bit numbers, and a size of 0 is not
    // allowed. So -100000 becomes -32768, 100000 becomes 32767 as a position but 65535 as a size,
    // and 0 becomes 1.
    const WindowHandle child = createChild(-100000, 100000, 0, 100000);
    ASSERT_NE(child, 0u);
    auto facts = parent_->child(child);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->x, -32768);
    EXPECT_EQ(facts->y, 32767);
    EXPECT_EQ(facts->width, 1);
    EXPECT_EQ(facts->height, 65535);
    // Resizing follows the same limits as creation: both -5 and 0 end as 1.
    ASSERT_TRUE(SetWindowPos(child, 0, 0, 0, -5, 0, SWP_NOZORDER | SWP_NOMOVE));
    facts = parent_->child(child);
    EXPECT_EQ(facts->width, 1);
    EXPECT_EQ(facts->height, 1);
}

TEST_F(X11ChildWindows, SetWindowPosChangesWhatTheFlagsLetIt) {
    struct Case {
        std::uint32_t flags;
        int x, y, width, height; // expected
    };
    const Case cases[] = {
        {SWP_NOZORDER | SWP_NOSIZE, 7, 9, 30, 40},
        {SWP_NOZORDER | SWP_NOMOVE, 10, 20, 50, 60},
        {SWP_NOZORDER, 7, 9, 50, 60},
        {SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE, 10, 20, 30, 40},
    };
    // Every case starts with a new child at 10, 20 of size 30 by 40 and asks for 7, 9 and 50 by
    // 60. A flag keeps its half of the old values: with SWP_NOSIZE the child ends at 7, 9 and is
    // still 30 by 40.
    for (const Case& c : cases) {
        const WindowHandle child = createChild(10, 20, 30, 40);
        ASSERT_NE(child, 0u);
        EXPECT_TRUE(SetWindowPos(child, 0, 7, 9, 50, 60, c.flags)) << std::hex << c.flags;
        const auto facts = parent_->child(child);
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(facts->x, c.x) << std::hex << c.flags;
        EXPECT_EQ(facts->y, c.y) << std::hex << c.flags;
        EXPECT_EQ(facts->width, c.width) << std::hex << c.flags;
        EXPECT_EQ(facts->height, c.height) << std::hex << c.flags;
    }
    EXPECT_FALSE(SetWindowPos(children_.front(), 0, 0, 0, 5, 5, SWP_NOMOVE)) << "z-order changes are not supported";
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // Makes the parent known to the layer first. An unknown id gives ERROR_INVALID_WINDOW_HANDLE,
    // which would hide the refusal that is tested here.
    ASSERT_NE(GetDC(parent_->id()), nullptr);
    EXPECT_FALSE(SetWindowPos(parent_->id(), 0, 0, 0, 5, 5, SWP_NOZORDER));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "the application's own window is not the layer's to move";
}

TEST_F(X11ChildWindows, ExposuresReachTheProcedureAsPaintUntilValidated) {
    // Keeps the procedure from validating, so that the exposure outlasts the first dispatch. Two
    // children are needed to see that messages are kept apart by window.
    validateWhenPainting = false;
    const WindowHandle child = createChild(0, 0, 20, 20);
    const WindowHandle other = createChild(40, 40, 20, 20);
    ASSERT_NE(child, 0u);
    ASSERT_NE(other, 0u);
    Message message;
    ASSERT_TRUE(PeekMessageW(&message, child, 0, 0, PM_REMOVE)) << "mapping exposes the window";
    EXPECT_EQ(message.window, child);
    EXPECT_EQ(message.message, WM_PAINT);
    EXPECT_FALSE(PeekMessageW(&message, child, WM_PAINT + 1, 0xFFFF, PM_REMOVE)) << "outside the filter";
    EXPECT_EQ(DispatchMessageW(&message), 0);
    EXPECT_EQ(paintedWindows, std::vector<WindowHandle>{child});
    // Neither removing the message nor dispatching it ends the exposure, so WM_PAINT is offered
    // again. A filter with equal bounds lets exactly this message through.
    EXPECT_TRUE(PeekMessageW(&message, child, WM_PAINT, WM_PAINT, PM_REMOVE)) << "not validated yet";

    validateWhenPainting = true;
    // Exactly one message, because this time the procedure validates the window and nothing is
    // left to report.
    EXPECT_EQ(dispatchPendingMessages(child), 1);
    EXPECT_FALSE(PeekMessageW(&message, child, 0, 0, PM_REMOVE));
    EXPECT_TRUE(PeekMessageW(&message, 0, 0, 0, PM_NOREMOVE)) << "the other child is still exposed";
    EXPECT_EQ(message.window, other);
    EXPECT_EQ(DefWindowProcW(other, WM_PAINT, 0, 0), 0);
    EXPECT_FALSE(PeekMessageW(&message, 0, 0, 0, PM_NOREMOVE)) << "the default procedure validates";

    // From 20 by 20 to 30 by 30 uncovers new area. The record is cleared first, so the comparison
    // below sees only the paint that this causes, and none for the other child.
    ASSERT_TRUE(SetWindowPos(child, 0, 0, 0, 30, 30, SWP_NOZORDER | SWP_NOMOVE));
    paintedWindows.clear();
    EXPECT_EQ(dispatchPendingMessages(0), 1) << "growing exposes it again";
    EXPECT_EQ(paintedWindows, std::vector<WindowHandle>{child});
}

TEST_F(X11ChildWindows, BadParentsGiveNoWindowAndTheProcessGoesOn) {
    // Makes sure the layer has created at least one window, because the list of bad parents
    // derives an id from children_.front().
    ASSERT_NE(createChild(0, 0, 8, 8), 0u);
    auto destroyed = KavoPlatform::ApplicationWindow::create(8, 8);
    ASSERT_NE(destroyed, nullptr);
    const WindowHandle destroyedWindow = destroyed->id();
    destroyed->destroy();
    // An id of no client, one of the layer's connection that it has not made, a window that is gone.
    const WindowHandle parents[] = {missingWindow, children_.front() + 0x100, destroyedWindow};
    // None of these ids names an existing window, but they fail in different places of the id
    // range. Each must come back as an error code, and the process must survive what the server
    // reports.
    for (WindowHandle parent : parents) {
        EXPECT_EQ(CreateWindowExW(0, childWindowClass(), L"", WS_CHILD | WS_VISIBLE, 0, 0, 8, 8, parent, nullptr,
                                  nullptr, nullptr),
                  0u)
            << std::hex << parent;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    }
    EXPECT_NE(createChild(0, 0, 8, 8), 0u) << "the layer goes on working";
}

TEST_F(X11ChildWindows, GoWithTheirParentWithoutEndingTheProcess) {
    const WindowHandle destroyedByUs = createChild(0, 0, 8, 8);
    const WindowHandle destroyedWithParent = createChild(10, 10, 8, 8);
    ASSERT_NE(destroyedByUs, 0u);
    ASSERT_NE(destroyedWithParent, 0u);
    // Destroyed through the layer, so it disappears from the parent at once and a second attempt
    // is refused as an unknown window.
    EXPECT_TRUE(DestroyWindow(destroyedByUs));
    EXPECT_FALSE(parent_->child(destroyedByUs).has_value());
    EXPECT_FALSE(DestroyWindow(destroyedByUs));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

    // The X server destroys the children together with their parent, without a call to the layer.
    // Later calls for such a child must notice this and fail with an error code.
    parent_->destroy();
    EXPECT_FALSE(SetWindowPos(destroyedWithParent, 0, 1, 1, 4, 4, SWP_NOZORDER));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(DestroyWindow(destroyedWithParent));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // Neither window exists any longer, so TearDown is left with nothing to destroy.
    children_.clear();
}
