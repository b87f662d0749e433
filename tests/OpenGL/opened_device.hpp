// An OpenGL device for the tests, opened through the C interface and closed at the end of its scope.
#pragma once

#include "device.hpp"

#include <gtest/gtest.h>

namespace KavoGLTest {

inline kavo_platform* openGLPlatform()
{
    kavo_platform* platform = nullptr;
    EXPECT_EQ(kavoGetPlatforms(1, &platform, nullptr), KAVO_SUCCESS);
    return platform;
}

class opened_device {
public:
    opened_device() : handle_(kavoOpenDevice(openGLPlatform(), nullptr)) {}
    ~opened_device()
    {
        if (handle_) {
            EXPECT_EQ(kavoReleaseDevice(handle_), KAVO_SUCCESS);
        }
    }
    opened_device(const opened_device&) = delete;
    opened_device& operator=(const opened_device&) = delete;

    kavo_device* handle() const { return handle_; }
    KavoGL::GLDevice* device() const
    {
        return static_cast<KavoGL::GLDevice*>(kavo::recordOf(handle_)->implementation());
    }
    // A strong reference of the test's own, for calling the backend's factories directly.
    kavo::ref<kavo::device> reference() const { return kavo::ref<kavo::device>::retainFrom(handle_); }

private:
    kavo_device* handle_;
};

} // namespace KavoGLTest
