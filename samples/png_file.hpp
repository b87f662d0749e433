// Writing an RGBA8 image to a PNG file, for the samples.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace KavoSamples {

// The rows of `rgba` go bottom first unless `topRowFirst`. False when the file cannot be written.
inline bool writePng(const std::string& path, const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                     bool topRowFirst = false)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool written = false;
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // PNG rows go top first.
        for (uint32_t row = 0; row < height; ++row)
            png_write_row(png, &rgba[(topRowFirst ? row : height - 1 - row) * width * 4]);
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return written;
}

} // namespace KavoSamples
