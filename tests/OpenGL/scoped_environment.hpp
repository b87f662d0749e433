// An environment variable set (or unset) for the lifetime of a scope, put back as it was afterwards, so
// that no test leaves the environment changed for the tests after it in the same process.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace KavoGLTest {

class scoped_environment {
public:
    // A null value unsets the variable.
    scoped_environment(const char* name, const char* value) : name_(name)
    {
        if (const char* previous = std::getenv(name))
            previous_ = previous;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~scoped_environment()
    {
        if (previous_)
            ::setenv(name_.c_str(), previous_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    scoped_environment(const scoped_environment&) = delete;
    scoped_environment& operator=(const scoped_environment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

} // namespace KavoGLTest
