#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "ToolRun.h"
#include "tools/sspi/SspiWriter.h"

namespace {

// A job's two files in a directory of their own.
class TxFirmwareCommand : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/txtool-XXXXXX";
        directory = mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }
    std::string Files(const sspiwriter::Job& job) {
        const sspiwriter::Files files = sspiwriter::ProgrammingFiles(job);
        sspiwriter::WriteFile(directory + "/tx.sea", files.algorithm);
        sspiwriter::WriteFile(directory + "/tx.sed", files.data);
        return directory + "/tx.sea " + directory + "/tx.sed";
    }

    std::string directory;
};

TEST_F(TxFirmwareCommand, ProgramsTheFourFpgas) {
    const ToolRun run = Ostrel("update-tx-firmware " + Files({sspiwriter::TestImage(8)}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "Tx #4/4 firmware update successful\n") << "no bar on a pipe";
}

TEST_F(TxFirmwareCommand, FailuresAndUsage) {
    sspiwriter::Job wrongDevice{sspiwriter::TestImage(2)};
    wrongDevice.idCode = 0x12345678;
    struct Case {
        std::string arguments;
        int status;
        std::string output;
    } cases[] = {
        {"update-tx-firmware " + Files(wrongDevice), 1, "ostrel: Tx #1/4 firmware update failed\n"},
        {"update-tx-firmware /nonexistent.sea ''", 1, "ostrel: Tx #1/4 firmware update failed\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Ostrel(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_EQ(run.output, c.output) << c.arguments;
    }
    const ToolRun usage = Ostrel("update-tx-firmware only-one");
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.output.rfind("ostrel: SED is required\n", 0), 0u) << usage.output;
}

// On a terminal (the tool run under script(1)) the bar is redrawn in place, then the status.
TEST_F(TxFirmwareCommand, LiveBarOnATerminal) {
    const std::string command =
        std::string(OSTREL_TOOL) + " update-tx-firmware " + Files({sspiwriter::TestImage(64)});
    FILE* pipe = popen(("script -qec '" + command + "' /dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << output;
    EXPECT_NE(output.find("\r[#"), std::string::npos) << output;
    EXPECT_NE(output.find("%  Updating Tx #1/4 firmware"), std::string::npos) << output;
    EXPECT_NE(output.find("%  Tx #4/4 firmware update successful\x1b[K\r\n"
                          "Tx #4/4 firmware update successful\r\n"),
              std::string::npos)
        << output;
}

}  // namespace
