// PNG output through libpng.
#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "imaging/Display.h"
#include "imaging/PngWriter.h"

namespace imaging {

namespace {

// Closes the file on every way out of WritePngRows, thrown errors included. The result of fclose
// is dropped here, so write errors are looked for with fflush beforehand.
struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};

// libpng reports errors by longjmp; a C++ exception thrown from its error callback unwinds
// through C frames, so errors are recorded and checked after each call instead.
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
    // The error pointer is the address of the string WritePngRows passed to
    // png_create_write_struct, so that string must outlive the png struct.
    auto* failure = static_cast<std::string*>(png_get_error_ptr(png));
    *failure = message;
    // Lands in the setjmp branch of WritePngRows; libpng does not allow an error callback to
    // return.
    png_longjmp(png, 1);
}

// An empty callback keeps warnings quiet; with a null one libpng would print them to stderr.
void PngWarning(png_structp, png_const_charp) {}

}  // namespace

void WritePngRows(const std::string& path, uint32_t width, uint32_t height, uint32_t channels,
                  const uint8_t* pixels, const PngText& text) {
    std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
    if (!file) throw std::runtime_error("cannot write " + path);
    std::string failure;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers a failure of either creation call; png_destroy_write_struct accepts a png that is
    // still null.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("cannot write " + path + ": out of memory");
    }
    // setjmp gives 0 when first called and nonzero when PngError jumps back, with the message
    // already in `failure`.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot write " + path + ": " + failure);
    }
    png_init_io(png, file.get());
    // Only 3 selects RGB and any other count is declared grey, so `channels` must be 1 or 3 to
    // agree with the stride below.
    png_set_IHDR(png, info, width, height, 8,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_text> chunks(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        chunks[i].key = const_cast<char*>(text[i].first.c_str());
        chunks[i].text = const_cast<char*>(text[i].second.c_str());
    }
    if (!chunks.empty()) png_set_text(png, info, chunks.data(), static_cast<int>(chunks.size()));
    png_write_info(png, info);
    // Widened before multiplying; a 640 pixel RGB row takes 1920 bytes, so row 2 starts at byte
    // 3840.
    const size_t stride = static_cast<size_t>(width) * channels;
    for (uint32_t row = 0; row < height; ++row) {
        png_write_row(png, &pixels[row * stride]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The last bytes may still sit in the stdio buffer, so a full disk can first show here.
    if (std::fflush(file.get()) != 0) throw std::runtime_error("cannot write " + path);
}

void WritePng(const std::string& path, const Picture& picture) {
    // Keeps the row loop from reading past the end of `grey`: 640 x 480 needs exactly 307200
    // bytes.
    if (picture.grey.size() != static_cast<size_t>(picture.width) * picture.height) {
        throw std::runtime_error("cannot write " + path + ": the picture holds " +
                                 std::to_string(picture.grey.size()) + " pixels, not " +
                                 std::to_string(picture.width) + " x " +
                                 std::to_string(picture.height));
    }
    WritePngRows(path, picture.width, picture.height, 1, picture.grey.data());
}

}  // namespace imaging
