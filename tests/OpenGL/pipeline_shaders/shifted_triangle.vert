#version 450
// A triangle that covers the whole viewport when the placement scales by one, moved by the push
// constants' shift. A placement that reads zeros collapses it.
layout(set = 1, binding = 0) uniform Placement {
    vec4 scaleOffset;   // xy scale, zw offset
} placement;

layout(push_constant) uniform PushConstants {
    vec2 shift;
} pushConstants;

void main()
{
    const vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    vec2 position = corners[gl_VertexIndex] * placement.scaleOffset.xy + placement.scaleOffset.zw;
    gl_Position = vec4(position + pushConstants.shift, 0.0, 1.0);
}
