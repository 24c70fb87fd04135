// sspi-writer: writes a programming job for the simulated board's TX FPGAs (ALGORITHM DATA
// [PAGES [stored]]), or the fuzzer's seed files (--seeds DIRECTORY).
#include <cstdio>
#include <string>

#include "tools/sspi/SspiWriter.h"

namespace {

using namespace sspiwriter;

// A seed is the algorithm file's size (4 bytes, little-endian), the algorithm, then the data.
void WriteSeed(const std::string& path, const Files& files) {
    Bytes seed;
    const uint32_t size = static_cast<uint32_t>(files.algorithm.size());
    // Lowest byte first: a size of 300 is written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) seed.push_back(static_cast<uint8_t>(size >> (8 * i)));
    seed.insert(seed.end(), files.algorithm.begin(), files.algorithm.end());
    seed.insert(seed.end(), files.data.begin(), files.data.end());
    WriteFile(path, seed);
}

void WriteSeeds(const std::string& directory) {
    // Four pages include one of each kind TestImage makes.
    Job job{TestImage(4)};
    WriteSeed(directory + "/compressed", ProgrammingFiles(job));
    // Changes the data file alone; the algorithm does not depend on compression.
    job.compressed = false;
    WriteSeed(directory + "/stored", ProgrammingFiles(job));
    Algorithm nested;
    // Three levels deep, a loop in a repeat in a loop, which matches the header's default nesting
    // of 3.
    nested.Loop(2).Repeat(2).Loop(2).Query({0xF0, 0, 0, 0}, {0}, {0x80}).EndLoop().EndRepeat();
    nested.EndLoop().Clock(100).Wait(3).Sleep(1).End();
    WriteSeed(directory + "/nested", {nested.File(), {}});
    Algorithm single;
    // The 64 bits sent equal the 8-byte frames of the data set below. The 10-bit receive ends
    // inside its second byte.
    single.StartTransaction().TransmitSet(64).Receive({0xA5, 0xC0}, {}, 10).EndTransaction();
    single.StartTransaction().Receive({0x12, 0x34}, {0xFF, 0x0F}).ResetData().EndTransaction();
    single.End();
    WriteSeed(directory + "/single", {single.File(), SingleDataFile({0, TestImage(1), true, 8})});
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string first = argc > 1 ? argv[1] : "";
        // Tested first, because the usage check below refuses a first argument that starts with a
        // dash.
        if (first == "--seeds" && argc == 3) {
            WriteSeeds(argv[2]);
            return 0;
        }
        if (argc < 3 || argc > 5 || first.rfind("-", 0) == 0) {
            std::fprintf(stderr,
                         "usage: sspi-writer ALGORITHM DATA [PAGES [stored]]\n"
                         "       sspi-writer --seeds DIRECTORY\n");
            return 2;
        }
        // A page count that is not a number makes stoul throw, and a count of 0 gives an empty
        // image that ProgrammingFiles refuses; both end in the handler below with exit code 1.
        Job job{TestImage(argc > 3 ? std::stoul(argv[3]) : 64)};
        job.compressed = !(argc > 4 && std::string(argv[4]) == "stored");
        // Both files are built in memory before either is written, so a refused job leaves
        // existing files untouched.
        const Files files = ProgrammingFiles(job);
        WriteFile(argv[1], files.algorithm);
        WriteFile(argv[2], files.data);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sspi-writer: %s\n", e.what());
        return 1;
    }
}
