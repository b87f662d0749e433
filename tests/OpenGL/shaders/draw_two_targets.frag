#version 450
// Writes the vertex colour to the first target and its inverse to the second.
layout(location = 0) in vec4 vertexColor;
layout(location = 0) out vec4 firstColor;
layout(location = 1) out vec4 secondColor;

void main()
{
    firstColor = vertexColor;
    secondColor = vec4(1.0 - vertexColor.rgb, 1.0);
}
