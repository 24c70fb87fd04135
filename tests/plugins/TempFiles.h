/*
 * Gives a test a private directory to fill with files from byte vectors and read back as bytes.
 * Paths it hands out are good only while the object lives.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A directory of its own under the system's temporary directory, removed with the object.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "plenk-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the writable string.
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }

    std::string File(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string file = (path / name).string();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        return file;
    }

    std::string Path(const std::string& name) const { return (path / name).string(); }

    static std::vector<uint8_t> Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    std::filesystem::path path;
};
