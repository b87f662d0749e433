// Windows, device contexts, pixel formats and OpenGL contexts for the OpenGL backend.
//
// The backend is written against a Win32/WGL-shaped API; this header declares the calls the backend makes
// of it, implemented on top of EGL and Xlib:
//
// - With DISPLAY set, EGL runs on its X11 platform over a connection of this layer's own; without it (or
//   when that server cannot be used), on Mesa's surfaceless platform, so contexts work with no X server.
// - A window handle is an X11 window id. Windows made with CreateWindowExW are hidden windows that exist
//   only inside this layer (their handles lie above the 32-bit id range of X11), or, given an application
//   window as parent, child windows: X11 windows of this layer's connection inside the parent. Any other
//   handle is taken to be an application's X11 window; it becomes known at its first GetDC and gets its
//   EGL window surface when its pixel format is set.
// - Contexts can be made current on a hidden window with no surface, and on an application window with
//   that window's surface.
//
// Nothing here needs an EGL or X11 header. Every call is safe on any thread; a context is current on at
// most one thread at a time, as in WGL.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace KavoPlatform {

// ---------------------------------------------------------------------------------------------------------
// Handles and basic types
// ---------------------------------------------------------------------------------------------------------

// An X11 window id (the same integer type as Xlib's Window) or a hidden window of this layer. 0 is none.
using WindowHandle = unsigned long;
static_assert(sizeof(WindowHandle) >= 8, "hidden window handles lie above the 32-bit range of X11 ids");

struct DeviceContextTag;
struct ContextTag;
struct ModuleTag;

// Opaque handles; null means none. They are never dereferenced.
using DeviceContextHandle = DeviceContextTag*;
using ContextHandle = ContextTag*;
using ModuleHandle = ModuleTag*;

using ErrorCode = std::uint32_t;
using WindowProcedure = std::intptr_t (*)(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                          std::intptr_t lParam);
using ProcAddress = void (*)();

// ---------------------------------------------------------------------------------------------------------
// Constants the backend passes
// ---------------------------------------------------------------------------------------------------------

constexpr std::uint32_t CS_VREDRAW = 0x0001;
constexpr std::uint32_t CS_HREDRAW = 0x0002;
constexpr std::uint32_t CS_OWNDC = 0x0020;
constexpr std::uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr std::uint32_t WS_DISABLED = 0x08000000;
constexpr std::uint32_t WS_VISIBLE = 0x10000000;
constexpr std::uint32_t WS_CHILD = 0x40000000;
constexpr std::uint32_t WS_EX_TRANSPARENT = 0x00000020;

constexpr std::uint32_t SWP_NOSIZE = 0x0001;
constexpr std::uint32_t SWP_NOMOVE = 0x0002;
constexpr std::uint32_t SWP_NOZORDER = 0x0004;

constexpr std::uint32_t WM_PAINT = 0x000F;
constexpr std::uint32_t PM_NOREMOVE = 0x0000;
constexpr std::uint32_t PM_REMOVE = 0x0001;

constexpr std::uint32_t PFD_DOUBLEBUFFER = 0x00000001;
constexpr std::uint32_t PFD_DRAW_TO_WINDOW = 0x00000004;
constexpr std::uint32_t PFD_SUPPORT_OPENGL = 0x00000020;
constexpr std::uint8_t PFD_TYPE_RGBA = 0;
constexpr std::uint8_t PFD_TYPE_COLORINDEX = 1;
constexpr std::uint8_t PFD_MAIN_PLANE = 0;

// Attributes of wglChoosePixelFormatARB. Supported: the ones listed here.
constexpr int WGL_DRAW_TO_WINDOW_ARB = 0x2001;
constexpr int WGL_SUPPORT_OPENGL_ARB = 0x2010;
constexpr int WGL_PIXEL_TYPE_ARB = 0x2013;
constexpr int WGL_RED_BITS_ARB = 0x2015;
constexpr int WGL_GREEN_BITS_ARB = 0x2017;
constexpr int WGL_BLUE_BITS_ARB = 0x2019;
constexpr int WGL_ALPHA_BITS_ARB = 0x201B;
constexpr int WGL_DEPTH_BITS_ARB = 0x2022;
constexpr int WGL_STENCIL_BITS_ARB = 0x2023;
constexpr int WGL_TYPE_RGBA_ARB = 0x202B;
constexpr int WGL_TYPE_COLORINDEX_ARB = 0x202C;

// Attributes of wglCreateContextAttribsARB. Supported: version and profile.
constexpr int WGL_CONTEXT_MAJOR_VERSION_ARB = 0x2091;
constexpr int WGL_CONTEXT_MINOR_VERSION_ARB = 0x2092;
constexpr int WGL_CONTEXT_PROFILE_MASK_ARB = 0x9126;
constexpr int WGL_CONTEXT_CORE_PROFILE_BIT_ARB = 0x0001;
constexpr int WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB = 0x0002;

constexpr std::uint32_t FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr std::uint32_t FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr std::uint32_t FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr std::uint32_t FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;

// Error codes that GetLastError reports after a failed call.
constexpr ErrorCode ERROR_SUCCESS = 0;
constexpr ErrorCode ERROR_ACCESS_DENIED = 5;            // the window is not one of this layer's
constexpr ErrorCode ERROR_INVALID_HANDLE = 6;           // unknown device context or context
constexpr ErrorCode ERROR_NOT_SUPPORTED = 50;           // a request this layer does not implement
constexpr ErrorCode ERROR_INVALID_PARAMETER = 87;       // a null or unknown argument or attribute
constexpr ErrorCode ERROR_BUSY = 170;                   // the context or surface is current on another thread
constexpr ErrorCode ERROR_MR_MID_NOT_FOUND = 317;       // FormatMessageA: no text for that code
constexpr ErrorCode ERROR_INVALID_WINDOW_HANDLE = 1400; // no such window
constexpr ErrorCode ERROR_TLW_WITH_WSCHILD = 1406;      // WS_CHILD without a parent
constexpr ErrorCode ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr ErrorCode ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr ErrorCode ERROR_INVALID_PIXEL_FORMAT = 2000;  // format missing, out of range, unfit or already set
constexpr ErrorCode ERROR_INVALID_VERSION_ARB = 0x2095; // the driver does not give that version
constexpr ErrorCode ERROR_INVALID_PROFILE_ARB = 0x2096;
// A failing EGL call leaves its own error code (0x3001 to 0x300E) as the last error.

// ---------------------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------------------

struct WindowClass {
    std::uint32_t style = 0;
    WindowProcedure procedure = nullptr;
    ModuleHandle instance = nullptr;
    const wchar_t* className = nullptr;
};

// What RegisterClassExW reads; size must be sizeof(WindowClassEx).
struct WindowClassEx {
    std::uint32_t size = sizeof(WindowClassEx);
    std::uint32_t style = 0;
    WindowProcedure procedure = nullptr;
    ModuleHandle instance = nullptr;
    const wchar_t* className = nullptr;
};

// A message that PeekMessageW hands out for DispatchMessageW.
struct Message {
    WindowHandle window = 0;
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// What BeginPaint fills in and EndPaint takes back.
struct PaintStruct {
    DeviceContextHandle deviceContext = nullptr;
};

// The pixel format a caller asks ChoosePixelFormat for. Colour bits count red, green, blue and alpha.
struct PixelFormatDescriptor {
    std::uint16_t size = sizeof(PixelFormatDescriptor);
    std::uint16_t version = 1;
    std::uint32_t flags = 0; // PFD_DRAW_TO_WINDOW, PFD_SUPPORT_OPENGL, PFD_DOUBLEBUFFER
    std::uint8_t pixelType = PFD_TYPE_RGBA;
    std::uint8_t colorBits = 0;
    std::uint8_t alphaBits = 0;
    std::uint8_t depthBits = 0;
    std::uint8_t stencilBits = 0;
    std::uint8_t layerType = PFD_MAIN_PLANE;
};

// ---------------------------------------------------------------------------------------------------------
// Modules, window classes and windows
// ---------------------------------------------------------------------------------------------------------

// Null name: the program itself. Any other name: null (ERROR_INVALID_PARAMETER).
ModuleHandle GetModuleHandleA(const char* moduleName);

// Registers a class by name, once per process: a second registration of the same name fails with
// ERROR_CLASS_ALREADY_EXISTS. Answers a nonzero atom on success. Classes are never unregistered. The
// class's procedure receives the messages of its windows (see DispatchMessageW); class styles are not
// acted on (an X11 window of the default bit gravity is exposed whole when resized, as CS_HREDRAW and
// CS_VREDRAW ask).
std::uint16_t RegisterClassW(const WindowClass* windowClass);
// The same, from the extended record; a record of another size fails with ERROR_INVALID_PARAMETER.
std::uint16_t RegisterClassExW(const WindowClassEx* windowClass);

// Without a parent: creates a hidden window of a registered class; it is never shown and is not an X11
// window. WS_CHILD needs a parent (ERROR_TLW_WITH_WSCHILD).
//
// With a parent and WS_CHILD: creates a child window, an X11 window of this layer's connection inside
// the parent, an application's X11 window. It lies at x and y of the parent's area with the given size
// (clamped to what X11 can express: at least 1 pixel), its name is the title, and WS_VISIBLE maps it.
// It selects only exposure and structure events, never input: keyboard and pointer input over it
// reaches the parent, which is how WS_DISABLED and WS_EX_TRANSPARENT behave here. Its exposures become
// WM_PAINT (see PeekMessageW). A child window offers no pixel format: it is for Vulkan presentation. A
// parent that is no X11 window, or no X server, gives ERROR_INVALID_WINDOW_HANDLE; a hidden parent, or a
// parent for a window without WS_CHILD (an owned top-level window), ERROR_NOT_SUPPORTED.
//
// Answers 0 on failure.
WindowHandle CreateWindowExW(std::uint32_t extendedStyle, const wchar_t* className, const wchar_t* title,
                             std::uint32_t style, int x, int y, int width, int height, WindowHandle parent, void* menu,
                             ModuleHandle instance, void* parameter);

// Destroys a hidden or child window and its device context. An application window is not this layer's
// to destroy (ERROR_ACCESS_DENIED). A child window that the X server has already destroyed with its
// parent gives ERROR_INVALID_WINDOW_HANDLE.
bool DestroyWindow(WindowHandle window);

// Moves and resizes a child window, synchronously: SWP_NOMOVE keeps the position, SWP_NOSIZE the size.
// Only SWP_NOZORDER calls are supported (ERROR_NOT_SUPPORTED otherwise); insertAfter is not read. A
// hidden window has no place to change: the call succeeds. An application window gives
// ERROR_ACCESS_DENIED; a child window the X server no longer has, ERROR_INVALID_WINDOW_HANDLE.
bool SetWindowPos(WindowHandle window, WindowHandle insertAfter, int x, int y, int width, int height,
                  std::uint32_t flags);

// Enables or disables input to a window of this layer; answers whether it was disabled before. Child
// windows never select input, so this changes only what the layer records.
bool EnableWindow(WindowHandle window, bool enable);

// Answers 0 for every message; WM_PAINT validates the window, as BeginPaint and EndPaint would.
std::intptr_t DefWindowProcA(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
std::intptr_t DefWindowProcW(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// ---------------------------------------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------------------------------------

// Nothing reads the layer's X11 connection on the application's behalf; these calls do, on the calling
// thread, without blocking. The only message is WM_PAINT: a child window has it once the X server has
// exposed part of it, and keeps it, as in Win32 and whatever the remove flags say, until BeginPaint
// (or the default window procedure) validates the window.

// Reads the events that have arrived; answers true and fills in the message when a window (the given
// one, or any with 0) needs painting and WM_PAINT lies in the filter range (0, 0 is every message).
bool PeekMessageW(Message* message, WindowHandle window, std::uint32_t filterMin, std::uint32_t filterMax,
                  std::uint32_t removeFlags);

// Calls the window's class procedure with the message, outside every lock of the layer, and answers
// what it answers; 0 for a window that is not this layer's (the last error as for DestroyWindow).
std::intptr_t DispatchMessageW(const Message* message);

// Validates the window (it needs no painting until it is exposed again) and answers its device context;
// null for a window that is not this layer's (the last error as for DestroyWindow). Nothing is drawn here.
DeviceContextHandle BeginPaint(WindowHandle window, PaintStruct* paint);
// Ends the painting that BeginPaint began; always succeeds.
bool EndPaint(WindowHandle window, const PaintStruct* paint);

// The window's one device context, the same at every call. An application's X11 window becomes known to
// the layer here, so the application must have made it on the server first (XSync on its own connection).
// A window id that does not exist, or any application window without an X server, gives null with
// ERROR_INVALID_WINDOW_HANDLE. The layer forgets an application window once it is destroyed; its device
// context is then invalid.
DeviceContextHandle GetDC(WindowHandle window);

// Answers 1 when the device context belongs to the window, else 0. The device context stays valid.
int ReleaseDC(WindowHandle window, DeviceContextHandle deviceContext);

// ---------------------------------------------------------------------------------------------------------
// Pixel formats
// ---------------------------------------------------------------------------------------------------------

// Pixel formats are numbered from 1. A device context offers the formats its window can take: on an
// application window those of the window's X11 visual, on a hidden window every OpenGL format.

// The closest offered format to the descriptor (formats below a requested size come last); 0 if none.
int ChoosePixelFormat(DeviceContextHandle deviceContext, const PixelFormatDescriptor* descriptor);

// Sets the window's pixel format, once: setting the same format again succeeds, another one fails with
// ERROR_INVALID_PIXEL_FORMAT. An application window gets its EGL window surface here. The descriptor is
// not read.
bool SetPixelFormat(DeviceContextHandle deviceContext, int format, const PixelFormatDescriptor* descriptor);

// Obtained through wglGetProcAddress("wglChoosePixelFormatARB"). Attribute lists are pairs ending in 0;
// sizes are minimums, the other attributes must match. Float attributes are not supported (a non-empty
// list fails). Writes at most maxFormats formats, best first, and their number.
using ChoosePixelFormatARBFunction = bool (*)(DeviceContextHandle deviceContext, const int* intAttributes,
                                              const float* floatAttributes, unsigned maxFormats, int* formats,
                                              unsigned* formatCount);

// ---------------------------------------------------------------------------------------------------------
// OpenGL contexts
// ---------------------------------------------------------------------------------------------------------

// A context with no requested version (the driver's newest compatibility context). The device context
// must have a pixel format.
ContextHandle wglCreateContext(DeviceContextHandle deviceContext);

// Obtained through wglGetProcAddress("wglCreateContextAttribsARB"). Takes major and minor version and the
// profile mask; a version the driver (or a test switch) refuses gives null with ERROR_INVALID_VERSION_ARB.
// The device context must have a pixel format.
using CreateContextAttribsARBFunction = ContextHandle (*)(DeviceContextHandle deviceContext, ContextHandle shareContext,
                                                          const int* attributes);

// Makes the context current on the calling thread, drawing to the device context's window. A null
// context releases the calling thread's current context (the device context is then not looked at).
// Fails with ERROR_BUSY when the context is current on another thread.
bool wglMakeCurrent(DeviceContextHandle deviceContext, ContextHandle context);

// Deletes the context; a context current on the calling thread is released first. Fails with ERROR_BUSY
// when it is current on another thread.
bool wglDeleteContext(ContextHandle context);

// The device context of the calling thread's current context, or null.
DeviceContextHandle wglGetCurrentDC();

// Needs a context current on the calling thread. Answers this layer's "wglChoosePixelFormatARB" and
// "wglCreateContextAttribsARB" (null for other wgl names) and the driver's GL functions.
ProcAddress wglGetProcAddress(const char* name);

// Presents the back buffer of an application window whose surface is current on the calling thread, and
// returns once the X server has the image, so that other clients read the new frame back. Does nothing
// and succeeds on a hidden window.
bool SwapBuffers(DeviceContextHandle deviceContext);

// ---------------------------------------------------------------------------------------------------------
// Debugger output and errors
// ---------------------------------------------------------------------------------------------------------

// Hands the text to the debugger output sink: standard error unless a sink is set.
void OutputDebugStringA(const char* text);

// The input code page of the process's console, 0 when it has none. Processes here have no Win32
// console, so this answers 0: what a program would print to its console goes to the debugger output,
// which is standard error unless a sink is set.
std::uint32_t GetConsoleCP();

using DebugOutputSink = std::function<void(const char* text)>;
// Replaces the sink for every thread (an empty function restores standard error); answers the previous
// one. The sink is called under a lock, one text at a time.
DebugOutputSink setDebugOutputSink(DebugOutputSink sink);

// Collects the debugger output while it exists, instead of standard error.
class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    std::string text() const;

private:
    struct Collected;
    std::shared_ptr<Collected> collected_;
    DebugOutputSink previous_;
};

// The calling thread's last error code, left by the last failing call of this layer.
ErrorCode GetLastError();

// Only FORMAT_MESSAGE_FROM_SYSTEM with FORMAT_MESSAGE_ALLOCATE_BUFFER is supported: the buffer argument
// then points to a char* that receives the text of the message (ending in "\r\n"), to be freed with
// LocalFree. Inserts and arguments are not used. Answers the text's length, or 0 for a code without text.
std::uint32_t FormatMessageA(std::uint32_t flags, const void* source, std::uint32_t messageId, std::uint32_t languageId,
                             char* buffer, std::uint32_t size, std::va_list* arguments);

// Frees a buffer of FormatMessageA; answers null, or the pointer itself when it is not such a buffer.
void* LocalFree(void* memory);

// ---------------------------------------------------------------------------------------------------------
// Test switches: driver behaviour that tests of the backend's fallbacks need
// ---------------------------------------------------------------------------------------------------------

struct TestSwitches {
    // Versions (major * 10 + minor) that wglCreateContextAttribsARB refuses as the driver would.
    std::set<int> refusedContextVersions;
    // Names for which wglGetProcAddress answers null.
    std::set<std::string> hiddenEntryPoints;
    // The next this many SetPixelFormat calls fail with ERROR_INVALID_PIXEL_FORMAT.
    int failingSetPixelFormatCalls = 0;
    // The next this many calls of glBufferStorage or glBufferData allocate nothing, as a driver out of
    // memory does (the buffer keeps no storage). Applies to the entry points that wglGetProcAddress
    // hands out while it is set.
    int failingBufferAllocations = 0;
    // While set when wglGetProcAddress hands out glMemoryBarrier, each call of it also appends its bits
    // to memoryBarriersIssued, then calls the driver's (drivers that need no barrier show nothing).
    bool recordMemoryBarriers = false;
    std::vector<unsigned> memoryBarriersIssued;
};

TestSwitches testSwitches();
void setTestSwitches(TestSwitches switches);

// Sets switches for its lifetime and restores the previous ones after.
class ScopedTestSwitches {
public:
    explicit ScopedTestSwitches(TestSwitches switches);
    ~ScopedTestSwitches();
    ScopedTestSwitches(const ScopedTestSwitches&) = delete;
    ScopedTestSwitches& operator=(const ScopedTestSwitches&) = delete;

private:
    TestSwitches previous_;
};

} // namespace KavoPlatform
