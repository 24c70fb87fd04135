/*
 * Hands out a file's bytes one at a time while keeping a shared progress count in step. Reads and
 * skips both go through Get, which stops at the size taken when the file was opened.
 */
#include "firmware/SspiFile.h"

#include <sys/stat.h>

namespace kaldo::sspi {

bool SspiFile::Open(const char* name, std::atomic<uint64_t>& count) {
    Close();
    file = std::fopen(name, "rb");
    if (file == nullptr) return false;
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        Close();
        return false;
    }
    size = static_cast<uint64_t>(status.st_size);
    position = 0;
    // Only the address is kept, so the counter must outlive the reads.
    processed = &count;
    return true;
}

void SspiFile::Close() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    size = 0;
    position = 0;
}

int SspiFile::Get() {
    if (file == nullptr || position >= size) return -1;
    const int byte = std::fgetc(file);
    if (byte == EOF) return -1;
    ++position;
    processed->fetch_add(1);
    return byte;
}

bool SspiFile::Rewind() {
    if (file == nullptr || std::fseek(file, 0, SEEK_SET) != 0) return false;
    position = 0;
    // The counter is shared, so this also drops bytes counted through another SspiFile.
    processed->store(0);
    return true;
}

bool SspiFile::Skip(uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        if (Get() < 0) return false;
    }
    return true;
}

}  // namespace kaldo::sspi
