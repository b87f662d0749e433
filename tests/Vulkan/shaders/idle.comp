#version 450
// Does nothing: a dispatch that reads no resource.
layout(local_size_x = 1) in;

void main()
{
}
