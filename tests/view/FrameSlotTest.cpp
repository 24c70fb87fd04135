// The latest-frame slot and the frames' encoding for the page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "FrameSlot.h"
#include "ImageEncoding.h"

namespace {

using namespace std::chrono_literals;

std::shared_ptr<LiveFrame> FrameNumber(uint64_t index) {
    auto frame = std::make_shared<LiveFrame>();
    frame->index = index;
    return frame;
}

TEST(FrameSlotTest, HandsOutOnlyNewerFramesAndSkipsThoseMissed) {
    FrameSlot slot;
    EXPECT_EQ(slot.WaitNewer(-1, 10ms), nullptr);  // none yet
    slot.Publish(FrameNumber(0));
    slot.Publish(FrameNumber(1));
    slot.Publish(FrameNumber(2));
    EXPECT_EQ(slot.WaitNewer(-1, 10ms)->index, 2u);  // a slow reader meets the latest
    // The slot still holds frame 2, but this reader has seen it, so the wait runs out and gives
    // null.
    EXPECT_EQ(slot.WaitNewer(2, 10ms), nullptr);
}

TEST(FrameSlotTest, AWaitingReaderWakesForTheNextFrameOrTheClose) {
    FrameSlot slot;
    slot.Publish(FrameNumber(4));
    // The pause normally leaves the reader time to block in WaitNewer first, so that publishing
    // has to wake it.
    std::thread publisher([&] {
        std::this_thread::sleep_for(50ms);
        slot.Publish(FrameNumber(5));
    });
    const auto start = std::chrono::steady_clock::now();
    const auto frame = slot.WaitNewer(4, 10s);
    publisher.join();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->index, 5u);
    // The frame alone would not prove a wake-up, since a reader could also find it when its 10 s
    // ran out; the elapsed time rules that out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    std::thread closer([&] {
        std::this_thread::sleep_for(50ms);
        slot.Close();
    });
    EXPECT_EQ(slot.WaitNewer(5, 10s), nullptr);
    closer.join();
    // Frame 5 was published and is newer than -1, yet after Close even that one is withheld.
    EXPECT_EQ(slot.WaitNewer(-1, 10s), nullptr);  // closed: at once
}

TEST(ImageEncodingTest, LevelsAreHalfDecibelsBelowThePeak) {
    const std::vector<float> envelope = {2.0f, 0.2f,  2.0f * std::pow(10.0f, -3.0f / 20),
                                         0.0f, 2e-7f, 1.0f};
    const std::vector<uint8_t> levels = EncodeLevels(envelope);
    // The peak is 2.0, so 0.2 lies 20 dB down and gives 40 steps. 2e-7 lies 140 dB down, which
    // would be 280 steps, and stops at 255 just as zero does.
    EXPECT_EQ(levels, (std::vector<uint8_t>{0, 40, 6, 255, 255, 12}));  // 1/2: 6.02 dB
    EXPECT_EQ(EncodeLevels({0.0f, 0.0f}), (std::vector<uint8_t>{255, 255}));
}

TEST(ImageEncodingTest, TheBodyIsTheImageThenTheFiringsSamples) {
    LiveFrame frame;
    frame.width = 2;
    frame.height = 3;
    frame.image = {1, 2, 3, 4, 5, 6};
    frame.firings = 2;
    frame.samples = 2;
    // Holds 128 values, each its own position less 70, so that a wrong offset shows up and
    // negative samples are covered too.
    auto rows = std::make_shared<std::vector<int16_t>>(2 * 2 * 32);
    for (size_t i = 0; i < rows->size(); ++i) (*rows)[i] = static_cast<int16_t>(i - 70);
    frame.rows = rows;
    const std::string body = EncodeFrame(frame, 1);
    ASSERT_EQ(body.size(), 6u + 2 * 32 * sizeof(int16_t));
    EXPECT_EQ(body.substr(0, 6), std::string("\1\2\3\4\5\6"));
    std::vector<int16_t> samples(64);
    std::memcpy(samples.data(), body.data() + 6, 128);
    EXPECT_EQ(samples.front(), 64 - 70);  // firing 1 starts after firing 0's 2 x 32 samples
    EXPECT_EQ(samples.back(), 127 - 70);
    // With two firings the valid indexes are 0 and 1.
    EXPECT_THROW(EncodeFrame(frame, 2), std::out_of_range);
    EXPECT_EQ(Describe(frame, 1)["firing"], 1);
    EXPECT_EQ(Describe(frame, 1)["levelStep"], 0.5);
}

}  // namespace
