// Sessions on the simulated board with no medium attached: each receive then carries the front
// end's known data (sim::ReceiveSample), so every value a frame holds can be checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Ostrel.h"
#include "ostrel/scan/Session.h"
#include "sim/board/Board.h"
#include "sim/board/ReceiveData.h"
#include "sim/bus/SimBus.h"
#include "sim/medium/EchoFiring.h"

using namespace ostrel::scan;
using namespace std::chrono_literals;

namespace {

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Bus::Instance().Configure(1);
        module.reset(GetOstrel(0));
        for (int step = 1; step <= 4; ++step) module->Initialize(step);
    }

    Sequence Programmed(WaveKind kind) {
        SequenceSettings settings;
        settings.kind = kind;
        settings.angles = 2;
        settings.lines = 3;
        settings.depth = 8e-3f;
        Sequence sequence = PlanSequence(settings);
        ProgramSequence(*module, sequence);
        return sequence;
    }

    // Every value of a frame as the front end delivered it: receive f is TX firing f.
    static void ExpectFrontEndData(const Sequence& sequence, const Frame& frame) {
        ASSERT_EQ(frame.rows.size(), sequence.FrameValues());
        ExpectFrontEndData(sequence, frame.rows.data(), frame.index);
    }
    static void ExpectFrontEndData(const Sequence& sequence, const int16_t* rows, uint64_t index) {
        size_t wrong = 0;
        for (uint32_t f = 0; f < sequence.firings.size(); ++f) {
            for (uint32_t i = 0; i < sequence.samples; ++i) {
                for (uint32_t r = 0; r < CHANNELS; ++r) {
                    const size_t at = (size_t{f} * sequence.samples + i) * CHANNELS + r;
                    wrong += rows[at] != sim::ReceiveSample(false, f, r, sequence.rxStart + i);
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << "frame " << index;
    }

    // The next frame, failing the test after 30 s.
    static Frame Take(Session& session) {
        std::optional<Frame> frame = session.Next(30s);
        if (!frame) ADD_FAILURE() << "no frame in 30 s";
        return frame ? std::move(*frame) : Frame{};
    }

    std::unique_ptr<IOstrel> module;
};

}  // namespace

// The delays and frequency a sequence records as applied are those the TX chips hold, for every
// kind of wave.
TEST_F(SessionTest, RecordsWhatTheTxChipsHold) {
    for (WaveKind kind : {WaveKind::Plane, WaveKind::Focused, WaveKind::Diverging}) {
        const Sequence sequence = Programmed(kind);
        ASSERT_TRUE(sequence.Programmed());
        size_t differ = 0, quantised = 0;
        for (uint32_t f = 0; f < sequence.firings.size(); ++f) {
            const sim::EchoFiring held = sim::Bus::Instance().GetBoard(0).EchoFiringOf(f);
            EXPECT_FLOAT_EQ(sequence.appliedFrequency, held.frequency);
            const Firing& firing = sequence.firings[f];
            for (uint32_t e = 0; e < ELEMENTS; ++e) {
                differ += std::abs(firing.appliedDelays[e] - held.txDelay[e]) > 1e-12f;
                quantised += firing.appliedDelays[e] != firing.delays[e];
            }
        }
        EXPECT_EQ(differ, 0u) << static_cast<int>(kind);
        EXPECT_GT(quantised, 0u) << "the TX clock rounds delays";
    }
}

// Frames arrive in order with their arrival times, each holding exactly what the board received,
// with a ring of three host buffers.
TEST_F(SessionTest, DeliversEveryFrameAsReceived) {
    const Sequence sequence = Programmed(WaveKind::Plane);
    Session session(*module, sequence, SessionSettings{3, 100, 120s});
    EXPECT_FALSE(session.Next(0ms)) << "nothing before Start";
    session.Start();
    std::chrono::steady_clock::time_point previous{};
    for (uint64_t n = 0; n < 5; ++n) {
        const Frame frame = Take(session);
        EXPECT_EQ(frame.index, n);
        EXPECT_GE(frame.arrival, previous);
        previous = frame.arrival;
        ExpectFrontEndData(sequence, frame);
    }
    session.Stop();
    const SessionStats stats = session.Stats();
    EXPECT_EQ(stats.frames, 5u);
    EXPECT_EQ(stats.bytes, 5 * sequence.FrameBytes());
    EXPECT_GT(stats.seconds, 0.0);
    EXPECT_FALSE(session.Next(0ms)) << "nothing once stopped";
}

// A host slower than the board loses nothing: the board waits for its syncs (the wait on
// overflow is on, after the sequencer's enable that clears it) and counts no overflow.
TEST_F(SessionTest, ASlowHostLosesNoFrame) {
    const Sequence sequence = Programmed(WaveKind::Plane);
    Session session(*module, sequence, SessionSettings{2, 20, 120s});
    session.Start();
    for (uint64_t n = 0; n < 4; ++n) {
        std::this_thread::sleep_for(50ms);
        const Frame frame = Take(session);
        EXPECT_EQ(frame.index, n);
        EXPECT_EQ(frame.receiveOverflows + frame.transferOverflows, 0u);
        ExpectFrontEndData(sequence, frame);
    }
    session.Stop();
    EXPECT_EQ(session.Stats().receiveOverflows + session.Stats().transferOverflows, 0u);
}

// A stop request ends a waiting Next at once; a stopped session, and one destroyed while
// running, leave the module clean for the next session.
TEST_F(SessionTest, StopsOnRequestAndOnDestruction) {
    const Sequence sequence = Programmed(WaveKind::Focused);
    {
        Session session(*module, sequence);
        session.Start();
        Take(session);
        session.RequestStop();
        EXPECT_TRUE(session.StopRequested());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(session.Next(10s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        session.Stop();
        session.Stop();  // idempotent
    }
    {
        Session running(*module, sequence);
        running.Start();
        Take(running);
    }  // destroyed running
    Session next(*module, sequence);
    next.Start();
    for (uint64_t n = 0; n < 2; ++n) ExpectFrontEndData(sequence, Take(next));
}

// The session stops and says so when the board stops delivering.
TEST_F(SessionTest, ReportsASilentBoard) {
    const Sequence sequence = Programmed(WaveKind::Plane);
    // Long enough for a first frame on a loaded machine under the thread sanitizer.
    Session session(*module, sequence, SessionSettings{2, 100, 3s});
    session.Start();
    Take(session);
    module->TriggerStop();  // the board falls silent
    std::this_thread::sleep_for(50ms);
    try {
        while (session.Next(100ms)) {
        }
        while (true) session.Next(100ms);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no frame from the board for 3 s");
    }
    EXPECT_FALSE(session.Next(0ms));
}

// Held frames stay in their host buffers, in ring order, untouched by the board until handed back;
// a held frame's memory outlives the session, no longer locked for the board.
TEST_F(SessionTest, HoldsFramesInTheirHostBuffersUntilHandedBack) {
    const Sequence sequence = Programmed(WaveKind::Plane);
    auto session = std::make_unique<Session>(*module, sequence, SessionSettings{3, 20, 120s});
    const std::vector<const int16_t*> buffers = session->HostBuffers();
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_THROW(session->HandBack(), std::logic_error) << "nothing held";
    session->Start();
    std::vector<HeldFrame> held;
    for (uint64_t n = 0; n < 3; ++n) {
        std::optional<HeldFrame> frame = session->Hold(30s);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->index, n);
        EXPECT_EQ(frame->buffer, n);
        EXPECT_EQ(frame->rows.get(), buffers[n]);
        held.push_back(*frame);
    }
    EXPECT_EQ(session->HeldFrames(), 3u);
    EXPECT_THROW(session->Hold(0ms), std::logic_error) << "every buffer held";
    EXPECT_THROW(session->Next(0ms), std::logic_error) << "Next would hand back out of order";
    // With every buffer held and the wait on overflow on, the board overwrites none of them.
    std::this_thread::sleep_for(100ms);
    for (const HeldFrame& frame : held) ExpectFrontEndData(sequence, frame.rows.get(), frame.index);
    session->HandBack();
    std::optional<HeldFrame> fourth = session->Hold(30s);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->index, 3u);
    EXPECT_EQ(fourth->rows.get(), buffers[0]) << "the ring reuses the buffer handed back";
    EXPECT_EQ(fourth->receiveOverflows + fourth->transferOverflows, 0u) << "the board waited";
    for (int n = 0; n < 3; ++n) session->HandBack();
    EXPECT_EQ(session->HeldFrames(), 0u);
    ExpectFrontEndData(sequence, *session->Next(30s));

    held.assign(1, *session->Hold(30s));
    const auto locks = [&] {
        size_t n = 0;
        for (const int16_t* b : buffers)
            n += sim::Bus::Instance().LocksOverlapping(b, sequence.FrameBytes());
        return n;
    };
    EXPECT_GT(locks(), 0u);
    session.reset();  // stopped and destroyed with a frame held
    EXPECT_EQ(locks(), 0u);
    ExpectFrontEndData(sequence, held[0].rows.get(), held[0].index);  // still allocated
}

TEST_F(SessionTest, HandsBackNothingOnceStopped) {
    const Sequence sequence = Programmed(WaveKind::Focused);
    Session session(*module, sequence);
    session.Start();
    const std::optional<HeldFrame> frame = session.Hold(30s);
    ASSERT_TRUE(frame);
    session.Stop();
    EXPECT_TRUE(session.HostBuffers().empty());
    EXPECT_EQ(session.HeldFrames(), 0u);
    session.HandBack();  // nothing to give back: the buffers are the driver's no more
    EXPECT_FALSE(session.Hold(0ms));
}

TEST_F(SessionTest, RefusesWhatItCannotRun) {
    SequenceSettings settings;
    Sequence planned = PlanSequence(settings);
    EXPECT_THROW(Session(*module, planned), std::invalid_argument);  // not programmed
    ProgramSequence(*module, planned);
    EXPECT_THROW(Session(*module, planned, SessionSettings{1}), std::invalid_argument);
    EXPECT_THROW(Session(*module, planned, SessionSettings{9}), std::invalid_argument);
    EXPECT_THROW(Session(*module, planned, SessionSettings{2, 0}), std::invalid_argument);
    Session session(*module, planned);
    session.Start();
    EXPECT_THROW(session.Start(), std::logic_error);
    // 8 frames of 1024 receives 200 mm deep do not fit the 4 GiB an entry addresses.
    settings.angles = 256;
    settings.depth = 0.2f;
    Sequence deep = PlanSequence(settings);
    deep.appliedFrequency = 5e6f;  // as if programmed: the check comes first
    EXPECT_THROW(Session(*module, deep, SessionSettings{8}), std::invalid_argument);
}

// A host's TGC curve reaches the board as codes (0 to 3000 for 1 down to 0), its last value held
// to the end of the receive.
TEST_F(SessionTest, ProgramsTheHostsTgcCurveHeldToTheEndOfTheReceive) {
    SequenceSettings settings;
    settings.depth = 8e-3f;
    Sequence ramped = PlanSequence(settings);
    ProgramSequence(*module, ramped);
    const sim::Board& board = sim::Bus::Instance().GetBoard(0);
    const uint32_t steps = board.TgcCount() - 2;  // the library's own curve spans the receive
    EXPECT_GE(steps, static_cast<uint32_t>(ramped.samples / 32.5));
    settings.tgc = {0.0f, 0.25f, 1.0f};
    Sequence sequence = PlanSequence(settings);
    ProgramSequence(*module, sequence);
    EXPECT_TRUE(board.TgcEnabled());
    ASSERT_EQ(board.TgcCount(), steps + 2);
    std::vector<uint16_t> expected(steps + 2, 0);
    expected.front() = 0x9001;
    expected[1] = 3000;
    expected[2] = 2250;
    expected.back() = 3000;
    EXPECT_EQ(board.TgcWords(steps + 2), expected);
}

// A trigger starts a receive: a period shorter than it is refused with both, and the shortest
// period that holds it is taken.
TEST_F(SessionTest, RefusesATriggerPeriodShorterThanTheReceive) {
    Sequence sequence = PlanSequence(SequenceSettings{});
    ProgramSequence(*module, sequence);
    const double receive = static_cast<double>(sequence.samples) / 32.5;  // microseconds
    const uint32_t shortest = ShortestTriggerPeriod(sequence);
    EXPECT_EQ(shortest, static_cast<uint32_t>(std::ceil(receive)));
    char figures[128];
    std::snprintf(figures, sizeof figures, "%.2f us (%u samples at 32.5 MHz)", receive,
                  sequence.samples);
    try {
        Session session(*module, sequence, SessionSettings{2, 20});
        ADD_FAILURE() << "a period of 20 us was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "trigger period 20 us: shorter than the receive it starts, " + std::string(figures))
            << e.what();
    }
    EXPECT_THROW(Session(*module, sequence, SessionSettings{2, shortest - 1}),
                 std::invalid_argument);
    EXPECT_NO_THROW(Session(*module, sequence, SessionSettings{2, shortest}));
}
