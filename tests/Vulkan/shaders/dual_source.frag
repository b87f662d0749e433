#version 450
// Two outputs for one target: the second is the blend's second source.
layout(location = 0, index = 0) out vec4 color;
layout(location = 0, index = 1) out vec4 blendWeights;

void main()
{
    color = vec4(0.25, 0.5, 0.75, 1.0);
    blendWeights = vec4(0.5);
}
