// The draw tests' vertex shader in HLSL: a coloured 2D vertex, moved and tinted by push constants.
struct DrawConstants {
    float4 tint;
    float2 offset;
    float instanceStep;
    float depth;
};
[[vk::push_constant]] DrawConstants constants;

struct VertexIn {
    float2 position : POSITION;
    float4 color : COLOR;
    uint instance : SV_InstanceID;
};
struct VertexOut {
    float4 position : SV_Position;
    float4 color : COLOR;
};

VertexOut main(VertexIn input)
{
    VertexOut output;
    output.color = input.color * constants.tint;
    float2 shift = constants.offset + float2(constants.instanceStep * float(input.instance), 0.0);
    output.position = float4(input.position + shift, constants.depth, 1.0);
    return output;
}
