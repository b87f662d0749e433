#version 450
// A 2D position per vertex, and an instance offset that steps per instance slot.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 instanceOffset;

void main()
{
    gl_Position = vec4(position + instanceOffset, 0.0, 1.0);
    gl_PointSize = 1.0;   // point lists, the builders' default topology, need it
}
