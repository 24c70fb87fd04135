#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tools/sspi/SspiWriter.h"

// A directory of its own for a test's programming files, removed afterwards. Its path is short:
// the driver takes file names of at most 63 characters.
class TxFiles {
public:
    TxFiles() {
        char pattern[] = "/tmp/txfw-XXXXXX";
        directory = mkdtemp(pattern);
    }
    ~TxFiles() { std::filesystem::remove_all(directory); }
    TxFiles(const TxFiles&) = delete;
    TxFiles& operator=(const TxFiles&) = delete;

    std::string Write(const std::string& name, const sspiwriter::Bytes& bytes) const {
        const std::string path = directory + "/" + name;
        sspiwriter::WriteFile(path, bytes);
        return path;
    }
    const std::string& Directory() const { return directory; }

private:
    std::string directory;
};
