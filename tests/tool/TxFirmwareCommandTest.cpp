/*
 * Runs update-tx-firmware on the simulated board with programming files generated for each test,
 * and checks the messages, the exit codes, the answer to signals and the progress bar. The fixture
 * gives each test a fresh directory, where Files writes the pair that the command takes. Tests of
 * the outcome alone use Ostrel, which returns when the tool has ended. Those that must act midway
 * use ToolProcess: wait for a pattern in the output, send the signal, then call Finish for the
 * rest of the output and the exit code.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include "ToolProcess.h"
#include "ToolRun.h"
#include "tools/sspi/SspiWriter.h"

namespace {

// A job's two files in a directory of their own.
class TxFirmwareCommand : public ::testing::Test {
protected:
    // mkdtemp writes the generated name over the X's, so the pattern must be a writable array and
    // not a literal; the result is copied into the string before the array goes out of scope.
    void SetUp() override {
        char pattern[] = "/tmp/txtool-XXXXXX";
        directory = mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }
    // Returns both paths separated by a space, ready for a shell command line. A second call with
    // the same name overwrites the first pair, so jobs that differ within one test need different
    // names.
    std::string Files(const sspiwriter::Job& job, const std::string& name = "tx") {
        const sspiwriter::Files files = sspiwriter::ProgrammingFiles(job);
        sspiwriter::WriteFile(Sea(name), files.algorithm);
        sspiwriter::WriteFile(Sed(name), files.data);
        return Sea(name) + " " + Sed(name);
    }
    std::string Sea(const std::string& name = "tx") const {
        return directory + "/" + name + ".sea";
    }
    std::string Sed(const std::string& name = "tx") const {
        return directory + "/" + name + ".sed";
    }

    std::string directory;
};

TEST_F(TxFirmwareCommand, ProgramsTheFourFpgas) {
    const ToolRun run = Ostrel("update-tx-firmware " + Files({sspiwriter::TestImage(8)}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "Tx #4/4 firmware update successful\n") << "no bar on a pipe";
}

// A failure names the FPGA that failed with the driver's status text, then which FPGAs were
// programmed, which failed and why, and which were left as they were.
TEST_F(TxFirmwareCommand, FailuresSayWhatEachFpgaHolds) {
    // Only the ID code is changed, so the run already fails at the first FPGA and the other three
    // stay untouched.
    sspiwriter::Job wrongDevice{sspiwriter::TestImage(2)};
    wrongDevice.idCode = 0x12345678;
    const std::string mismatch =
        "what the FPGA read back differs from the expected data (engine result -20)";
    // The files of every case are written while this array is built, before the first run. The
    // cases that share the name "tx" use equal jobs, so overwriting does no harm; the wrong job
    // has its own name. Fault arguments count from 0 and messages from 1: TxFpgaStuckBusy:1 fails
    // Tx #2/4, and :3 fails Tx #4/4, after which no FPGA is left to list.
    struct Case {
        std::string arguments;
        std::string output;
    } cases[] = {
        {"update-tx-firmware " + Files(wrongDevice, "wrong"),
         "ostrel: Tx #1/4 firmware update failed\nostrel: no TX FPGA programmed; Tx #1/4 failed: " +
             mismatch + "; Tx #2/4 to #4/4 left as they were.\n"},
        {"update-tx-firmware /nonexistent.sea ''",
         "ostrel: Tx #1/4 firmware update failed\nostrel: no TX FPGA programmed; Tx #1/4 failed: "
         "the algorithm file cannot be opened (engine result -1); Tx #2/4 to #4/4 left as they "
         "were.\n"},
        {"--sim-fault TxFpgaStuckBusy:1 update-tx-firmware " + Files({sspiwriter::TestImage(2)}),
         "ostrel: Tx #2/4 firmware update failed\nostrel: Tx #1/4 programmed; Tx #2/4 failed: " +
             mismatch + "; Tx #3/4 and #4/4 left as they were.\n"},
        {"--sim-fault TxFpgaStuckBusy:3 update-tx-firmware " + Files({sspiwriter::TestImage(2)}),
         "ostrel: Tx #4/4 firmware update failed\nostrel: Tx #1/4 to #3/4 programmed; Tx #4/4 "
         "failed: " +
             mismatch + ".\n"},
        // The one case that waits out the SPI master's 10 s limit: an exception, not a result.
        {"--sim-fault SpiNeverReady:0x22C0 update-tx-firmware " + Files({sspiwriter::TestImage(2)}),
         "ostrel: Tx #2/4 firmware update failed\nostrel: Tx #1/4 programmed; Tx #2/4 failed: its "
         "configuration port's SPI master did not answer (Timeout); Tx #3/4 and #4/4 left as "
         "they were.\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Ostrel(c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments;
        EXPECT_EQ(run.output, c.output) << c.arguments;
    }
    // A missing file argument is a wrong command line, hence 2 and not 1. Only the start of the
    // output is compared.
    const ToolRun usage = Ostrel("update-tx-firmware only-one");
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.output.rfind("ostrel: SED is required\n", 0), 0u) << usage.output;
}

// Ctrl-C or SIGTERM while the FPGAs are programmed is answered, and all four are programmed. The
// driver's trace of the call shows that the update has begun.
TEST_F(TxFirmwareCommand, SignalLeavesTheUpdateFinished) {
    // The returned paths are not used, because ToolProcess passes its arguments without a shell
    // and needs them as separate words. The update must still be running when the signal arrives,
    // so the image is made with 1024, where the tests without signals pass 64 or less.
    Files({sspiwriter::TestImage(1024)});
    for (const auto& [signal, name] :
         {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
        // Each signal gets a new process, since a second one sent to the same process would stop
        // the update.
        ToolProcess tool({"--log", "trace", "update-tx-firmware", Sea(), Sed()});
        ASSERT_TRUE(tool.WaitFor("Calling: 'UpdateTxFirmware'")) << tool.Output();
        tool.Signal(signal);
        EXPECT_EQ(tool.Finish(), 0) << tool.Output();
        // A search and not a full match, as trace records surround the answer; the leading newline
        // requires it to start a line of its own.
        EXPECT_TRUE(std::regex_search(
            tool.Output(),
            std::regex(std::string("\nostrel: ") + name +
                       ": the TX firmware update goes on, about [0-9]+ s more \\(Tx #[1-4]/4, "
                       "[0-9.]+%\\)\\. Stopped now it would leave a TX FPGA half programmed; a "
                       "second Ctrl-C or SIGTERM stops it all the same\\.\n")))
            << tool.Output();
        EXPECT_NE(tool.Output().find("\nTx #4/4 firmware update successful\n"), std::string::npos)
            << tool.Output();
    }
}

// A second signal after the answer stops the update at once and says what the FPGAs hold.
TEST_F(TxFirmwareCommand, SecondSignalStopsTheUpdateWhereItIs) {
    Files({sspiwriter::TestImage(1024)});
    ToolProcess tool({"--log", "trace", "update-tx-firmware", Sea(), Sed()});
    ASSERT_TRUE(tool.WaitFor("Calling: 'UpdateTxFirmware'")) << tool.Output();
    tool.Signal(SIGTERM);
    // The second signal may go out only once the first has been answered; sent back to back, both
    // could arrive before the answer is printed.
    ASSERT_TRUE(tool.WaitFor("the TX firmware update goes on")) << tool.Output();
    // A different signal from the first, which shows that the two kinds count together.
    tool.Signal(SIGINT);
    // 130 is 128 + 2, the shell's convention for SIGINT. The tool exits with it by itself: had the
    // signal killed it, Finish would return -1.
    EXPECT_EQ(tool.Finish(), 130) << tool.Output();
    // The back reference \1 requires the FPGA named as part programmed to be the one at which the
    // update stopped: stopped at Tx #2/4, the text must go on with Tx #2/4 part programmed.
    EXPECT_TRUE(std::regex_search(
        tool.Output(),
        std::regex("\nostrel: SIGINT: TX firmware update stopped \\(Tx #([1-4])/4, [0-9.]+%\\)\\. "
                   "The board is left as the update left it: (no TX FPGA|Tx #1/4.*) programmed; "
                   "Tx #\\1/4 part programmed \\(it may hold no valid image\\).*\\. Run the update "
                   "again to its end\\.\n$")))
        << tool.Output();
    EXPECT_EQ(tool.Output().find("firmware update successful"), std::string::npos);
}

// On a terminal (the tool run under script(1)) the bar is redrawn in place, then the status.
TEST_F(TxFirmwareCommand, LiveBarOnATerminal) {
    // script gives the tool a pseudo-terminal. Its -e option passes on the tool's exit code, so
    // the check of pclose below covers the tool too; -q drops script's own messages, and /dev/null
    // takes the recording. The command stands in single quotes, so the paths must contain none.
    const std::string command =
        std::string(OSTREL_TOOL) + " update-tx-firmware " + Files({sspiwriter::TestImage(64)});
    FILE* pipe = popen(("script -qec '" + command + "' /dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << output;
    // The carriage return takes the cursor back to the start of the line, so each bar overwrites
    // the one before.
    EXPECT_NE(output.find("\r[#"), std::string::npos) << output;
    EXPECT_NE(output.find("%  Updating Tx #1/4 firmware"), std::string::npos) << output;
    // The escape sequence clears what a longer earlier text left on the line. The terminal turns
    // each newline into \r\n, and the status then stands once more on a line of its own.
    EXPECT_NE(output.find("%  Tx #4/4 firmware update successful\x1b[K\r\n"
                          "Tx #4/4 firmware update successful\r\n"),
              std::string::npos)
        << output;
}

}  // namespace
