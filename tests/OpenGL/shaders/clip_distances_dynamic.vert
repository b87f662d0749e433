#version 450
// Three clip distances written through a dynamic index, their count a push constant.
layout(location = 0) in vec2 position;

layout(push_constant) uniform Clipping {
    int count;
} clipping;

out gl_PerVertex {
    vec4 gl_Position;
    float gl_ClipDistance[3];
};

void main()
{
    gl_Position = vec4(position, 0.0, 1.0);
    for (int i = 0; i < clipping.count; ++i)
        gl_ClipDistance[i] = position.x - float(i);
}
