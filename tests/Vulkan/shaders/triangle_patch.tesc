#version 450
layout(vertices = 3) out;

void main()
{
    gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
    if (gl_InvocationID == 0) {
        gl_TessLevelInner[0] = 2.0;
        for (int edge = 0; edge < 3; ++edge)
            gl_TessLevelOuter[edge] = 2.0;
    }
}
