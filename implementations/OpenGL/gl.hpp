// The OpenGL headers as the backend uses them: GL 1.1 functions called directly, every later function
// through the device's entry-point table.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>
