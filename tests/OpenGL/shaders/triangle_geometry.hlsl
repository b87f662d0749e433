// Passes each triangle through, twice over two layers.
struct VertexIn { float4 position : SV_Position; float4 color : COLOR; };
struct VertexOut { float4 position : SV_Position; float4 color : COLOR; uint layer : SV_RenderTargetArrayIndex; };

[instance(2)]
[maxvertexcount(3)]
void main(triangle VertexIn input[3], uint instance : SV_GSInstanceID, inout TriangleStream<VertexOut> stream)
{
    for (int i = 0; i < 3; ++i) {
        VertexOut v;
        v.position = input[i].position;
        v.color = input[i].color;
        v.layer = instance;
        stream.Append(v);
    }
    stream.RestartStrip();
}
