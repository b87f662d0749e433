// Two textures sampled with one sampler, weighted by a table that a helper with an array parameter reads.
[[vk::binding(0, 0)]] Texture2D albedo;
[[vk::binding(1, 0)]] Texture2D detail;
[[vk::binding(2, 0)]] SamplerState linearSampler;

static const float weights[2] = {0.75, 0.25};

float weighted(float values[2], uint index)
{
    return values[index] * weights[index];
}

float4 main(float4 color : COLOR) : SV_Target
{
    float both[2] = {1.0, 1.0};
    return albedo.Sample(linearSampler, float2(0.25, 0.25)) * detail.Sample(linearSampler, float2(0.75, 0.75)) *
           color * (weighted(both, 0) + weighted(both, 1));
}
