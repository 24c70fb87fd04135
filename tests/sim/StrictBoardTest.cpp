// The PCIe DMA engine is as strict as the hardware: a launch must give the table size and the FIFO
// address the engine was built with, and each descriptor its identifier and clear reserved bits.
// A driver that gets one wrong sees a counted descriptor error: nothing copied, no done flag.

#include <cstring>
#include <vector>

#include "SimTestSupport.h"
#include "datapath/PCIDMARegisters.h"

namespace dma = kaldo::pcidma;
using namespace platform;

namespace {

constexpr uint32_t PAGE = 4096;
constexpr uint32_t DESCRIPTORS = 2;  // one page each

class StrictEngine : public simtest::OpenBoardTest {
protected:
    void SetUp() override {
        OpenBoardTest::SetUp();
        Board().SetManualStepping();  // Step runs the engine's queue on the test's thread
        void* user = nullptr;
        ASSERT_EQ(DmaContigBufLock(handle, &user, DMA_FROM_DEVICE, dma::TABLE_BYTES, &tableDma),
                  STATUS_SUCCESS);
        table = static_cast<uint8_t*>(user);
        ASSERT_EQ(DmaContigBufLock(handle, &user, DMA_FROM_DEVICE, DESCRIPTORS * PAGE, &hostDma),
                  STATUS_SUCCESS);
        host = static_cast<uint8_t*>(user);
        std::memset(host, 0xEE, DESCRIPTORS * PAGE);
        for (uint32_t i = 0; i < DESCRIPTORS; ++i) Describe(i, DescriptorWords(i));
        Status() = 0;
    }

    // Descriptor i as the driver builds it: DDR4 page i into host page i.
    std::vector<uint32_t> DescriptorWords(uint32_t i) const {
        const uint64_t source = dma::DDR4_BASE + uint64_t{i} * PAGE;
        const uint64_t destination = hostDma->pages[0].busAddress + uint64_t{i} * PAGE;
        return {static_cast<uint32_t>(source),
                static_cast<uint32_t>(source >> 32),
                static_cast<uint32_t>(destination),
                static_cast<uint32_t>(destination >> 32),
                PAGE / 4 | (i % 128) << dma::DESCRIPTOR_ID_SHIFT,
                0,
                0,
                0};
    }
    void Describe(uint32_t i, const std::vector<uint32_t>& words) {
        std::memcpy(table + dma::DESCRIPTORS + dma::DESCRIPTOR_BYTES * i, words.data(), 32);
    }
    uint32_t& Status() { return *reinterpret_cast<uint32_t*>(table); }

    void Write0(uint32_t reg, uint32_t value) const {
        asm volatile("movl %0, (%1)" : : "r"(value), "r"(bar0 + reg) : "memory");
    }
    // The driver's launch, with the values given, then the engine's work.
    void Launch(uint32_t tableSize, uint32_t lastPointer, uint32_t fifo) {
        const uint64_t bus = tableDma->pages[0].busAddress;
        Write0(dma::WR_TABLE_HI, static_cast<uint32_t>(bus >> 32));
        Write0(dma::WR_TABLE_LO, static_cast<uint32_t>(bus));
        Write0(dma::WR_FIFO_ADDR_HI, 0);
        Write0(dma::WR_FIFO_ADDR_LO, fifo);
        Write0(dma::WR_TABLE_SIZE, tableSize);
        Write0(dma::WR_LAST_PTR, lastPointer);
        Board().Step(0);
    }
    uint32_t HostWord(size_t i) const {
        uint32_t word;
        std::memcpy(&word, host + 4 * i, 4);
        return word;
    }

    platform::Dma* tableDma = nullptr;
    platform::Dma* hostDma = nullptr;
    uint8_t* table = nullptr;
    uint8_t* host = nullptr;
};

}  // namespace

TEST_F(StrictEngine, TheDriversLaunchCopiesAndMarksTheTableDone) {
    Launch(DESCRIPTORS - 1, DESCRIPTORS - 1, dma::DESCRIPTOR_FIFO);
    EXPECT_EQ(Status() & dma::STATUS_DONE, dma::STATUS_DONE);
    EXPECT_EQ(Board().PcieDmaDescriptorErrors(), 0u);
    for (size_t i = 0; i < DESCRIPTORS * PAGE / 4; ++i) ASSERT_EQ(HostWord(i), i) << i;
}

TEST_F(StrictEngine, WrongLaunchOrDescriptorIsADescriptorError) {
    const struct {
        const char* name;
        uint32_t tableSize, lastPointer, fifo;
        uint32_t descriptor, word, value;  // a change to the driver's descriptor (word 8: none)
    } cases[] = {
        {"table size below the last pointer", 0, 1, dma::DESCRIPTOR_FIFO, 0, 8, 0},
        {"another FIFO address", 1, 1, 0x1000000, 0, 8, 0},
        {"identifier of another descriptor", 1, 1, dma::DESCRIPTOR_FIFO, 1, 4,
         PAGE / 4 | 5u << dma::DESCRIPTOR_ID_SHIFT},
        {"reserved bit of word 4", 1, 1, dma::DESCRIPTOR_FIFO, 0, 4, PAGE / 4 | 1u << 25},
        {"reserved word 6", 1, 1, dma::DESCRIPTOR_FIFO, 1, 6, 1},
    };
    uint64_t errors = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(host, 0xEE, DESCRIPTORS * PAGE);
        for (uint32_t i = 0; i < DESCRIPTORS; ++i) Describe(i, DescriptorWords(i));
        if (c.word < 8) {
            std::vector<uint32_t> words = DescriptorWords(c.descriptor);
            words[c.word] = c.value;
            Describe(c.descriptor, words);
        }
        Status() = 0;
        Launch(c.tableSize, c.lastPointer, c.fifo);
        EXPECT_GT(Board().PcieDmaDescriptorErrors(), errors);
        errors = Board().PcieDmaDescriptorErrors();
        EXPECT_EQ(Status() & dma::STATUS_DONE, 0u) << "no done flag";
        const size_t page = c.word < 8 ? c.descriptor : 0;
        EXPECT_EQ(HostWord(page * PAGE / 4), 0xEEEEEEEEu) << "nothing copied for it";
    }
}
