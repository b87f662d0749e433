// Passes each control point through and divides every edge in two.
struct ControlPoint { float4 position : POSITION; };
struct PatchConstants { float edges[3] : SV_TessFactor; float inside : SV_InsideTessFactor; };

PatchConstants constants(InputPatch<ControlPoint, 3> patch, uint id : SV_PrimitiveID)
{
    PatchConstants c;
    c.edges[0] = c.edges[1] = c.edges[2] = 2.0;
    c.inside = 2.0;
    return c;
}

[domain("tri")]
[partitioning("integer")]
[outputtopology("triangle_cw")]
[outputcontrolpoints(3)]
[patchconstantfunc("constants")]
ControlPoint main(InputPatch<ControlPoint, 3> patch, uint id : SV_OutputControlPointID)
{
    return patch[id];
}
