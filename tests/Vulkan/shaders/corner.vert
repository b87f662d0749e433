#version 450
// The corners of a triangle from the vertex index, without vertex buffers.
void main()
{
    const vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    gl_Position = vec4(corners[gl_VertexIndex % 3], 0.0, 1.0);
    gl_PointSize = 1.0;   // point lists, the builders' default topology, need it
}
