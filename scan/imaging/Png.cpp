// PNG output through libpng.
#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "imaging/Display.h"

namespace imaging {

namespace {

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};

// libpng reports errors by longjmp; a C++ exception thrown from its error callback unwinds
// through C frames, so errors are recorded and checked after each call instead.
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
    auto* failure = static_cast<std::string*>(png_get_error_ptr(png));
    *failure = message;
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

}  // namespace

void WritePng(const std::string& path, const Picture& picture) {
    std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
    if (!file) throw std::runtime_error("cannot write " + path);
    std::string failure;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("cannot write " + path + ": out of memory");
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot write " + path + ": " + failure);
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t row = 0; row < picture.height; ++row) {
        png_write_row(png, &picture.grey[static_cast<size_t>(row) * picture.width]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(file.get()) != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace imaging
