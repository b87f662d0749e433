#version 450
// Moved by four binding constants, read through a uniform buffer of set 0.
layout(location = 0) in vec2 position;
layout(push_constant) uniform Constants {
    vec4 offset;
} constants;
layout(set = 0, binding = 0) uniform Scale {
    vec4 factor;
} scale;

void main()
{
    gl_Position = vec4(position * scale.factor.xy, 0.0, 1.0) + constants.offset;
}
