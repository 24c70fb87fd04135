// The live view's acquisition thread.
#include "LiveAcquisition.h"

#include <IOstrel.h>

#include <algorithm>
#include <cmath>

#include "PlanMemory.h"
#include "ostrel/scan/Session.h"

namespace {

namespace scan = ostrel::scan;
using namespace std::chrono_literals;

constexpr auto NEXT_WAIT = 100ms;   // for a frame, before looking at the page's changes again
constexpr auto IDLE = 50ms;         // frozen: between looks at the changes and the health
constexpr auto HEALTH_STEP = 40ms;  // between rails read: every rail about once a second
// Room for the host to read a rail of the health between frames without the board waiting.
constexpr uint32_t BUFFERS = 4;
// Caps slow frame rates: one firing at 0.5 frames a second would need 2,000,000 ticks and gets
// 1,048,576 instead, about 1.05 s.
constexpr uint32_t MAX_TRIGGER_PERIOD = 1u << 20;  // sequencer ticks (microseconds)

// The trigger period, in sequencer ticks (microseconds), at which the sequencer fires a frame's
// firings `frameRate` times a second; never shorter than a receive (the frame rate falls short).
uint32_t TriggerPeriod(float frameRate, const scan::Sequence& sequence) {
    // The frame's time is shared equally among its firings: 20 frames a second of 5 firings make
    // 100 firings a second, so a period of 10,000 ticks.
    const double period = 1e6 / (frameRate * static_cast<double>(sequence.firings.size()));
    const auto ticks =
        static_cast<uint32_t>(std::clamp(std::lround(period), 1L, long{MAX_TRIGGER_PERIOD}));
    // The receive wins over the frame rate: with 10,000 ticks asked for and a shortest period of
    // 12,000, the result is 12,000.
    return std::max(ticks, scan::ShortestTriggerPeriod(sequence));
}

}  // namespace

LiveAcquisition::LiveAcquisition(IOstrel& module, const AcquisitionOptions& options,
                                 const sim::BoardSettings& board, const sim::Medium& medium,
                                 float frameRate, uint64_t memoryBudget, LiveParts parts)
    : module_(module),
      options_(options),
      board_(board),
      medium_(medium),
      frameRate_(frameRate),
      memoryBudget_(memoryBudget),
      parts_(parts) {
    // Only the sequence's fields come from the options; the TGC curve and `frozen` begin at the
    // defaults of LiveSettings.
    wanted_.depth = options.depth;
    wanted_.angles = options.angles;
    wanted_.maxAngle = options.maxAngle;
}

LiveAcquisition::~LiveAcquisition() {
    Stop();
}

// The first sequence is programmed and its session started on the caller's thread, so a failure
// leaves through here before any thread exists. The thread comes last because session_ has no
// lock: from then on the thread owns it, until Stop has joined.
void LiveAcquisition::Start() {
    Program(wanted_);
    StartSession();
    applied_ = wanted_;
    thread_ = std::thread([this] { Run(); });
}

// The join must come before StopSession, which touches session_ without a lock. It can take as
// long as the Step under way, including its wait for a frame. A second call finds no joinable
// thread and no session, and does nothing.
void LiveAcquisition::Stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    try {
        StopSession();
    } catch (const std::exception&) {
        // Stopping for good: the module is brought to rest when it is deleted.
    }
}

// Runs on the caller's thread and never touches the module: it only replaces wanted_, which the
// next Step compares with applied_. Merging into wanted_ rather than applied_ keeps an earlier
// request that the thread has not applied yet. It reads plan_, so Start must have programmed a
// sequence first.
nlohmann::json LiveAcquisition::Change(const nlohmann::json& request) {
    const std::lock_guard lock(mutex_);
    const LiveSettings merged = Merge(wanted_, request, plan_->sequence.settings.kind);
    // Called only for its exceptions; the plan is dropped and Program makes it again on the
    // thread. A throw here leaves wanted_ as it was.
    if (!merged.SameSequence(wanted_)) Plan(merged);  // refuses what the board cannot run
    wanted_ = merged;
    error_.clear();
    return ToJson(wanted_);
}

nlohmann::json LiveAcquisition::Status() const {
    nlohmann::json status;
    {
        const std::lock_guard lock(mutex_);
        status["frames"] = frames_;
        status["running"] = running_;
        status["settings"] = ToJson(applied_);
        // Replaces the flag in applied_ by what the session really does: during a restart applied_
        // may still say unfrozen while no session runs.
        status["settings"]["frozen"] = !running_;
        status["requested"] = ToJson(wanted_);
        status["sequence"] = options_.sequence;
        status["firings"] = plan_ ? plan_->sequence.firings.size() : 0;
        status["memoryMB"] = plan_ ? Megabytes(NeededMemory(plan_->sequence)) : 0;
        // Sessions already ended plus the one running, so the figure carries on across restarts.
        status["receiveOverflows"] = receiveOverflows_ + sessionReceiveOverflows_;
        status["transferOverflows"] = transferOverflows_ + sessionTransferOverflows_;
        status["restarts"] = restarts_;
        // Takes imaging's lock while holding mutex_; that order cannot reverse, as LiveImaging
        // never calls this class.
        status["error"] = error_.empty() ? parts_.imaging.Error() : error_;
    }
    status["memoryBudgetMB"] = memoryBudget_ / MB;
    status["frameRate"] = frameRate_;
    status["acquisitionFps"] = rate_.PerSecond();
    status["imagingFps"] = parts_.imaging.ImagesPerSecond();
    status["imageMs"] = parts_.imaging.LastImageMs();
    status["history"] = parts_.history.Size();
    status["historyLimit"] = parts_.history.Limit();
    status["health"] = parts_.health.Snapshot();
    return status;
}

void LiveAcquisition::Run() {
    while (!stopping_) {
        try {
            Step();
        } catch (const std::exception& e) {
            try {
                // StopSession locks mutex_ itself and std::mutex is not recursive, so it has to
                // finish before the lock below is taken.
                StopSession();
            } catch (const std::exception&) {
                // The first failure is the one to report.
            }
            // Frozen until the page asks again.
            const std::lock_guard lock(mutex_);
            error_ = e.what();
            // Both flags change together: with only applied_ frozen, the next Step would see a
            // difference and start a session again at once.
            wanted_.frozen = applied_.frozen = true;
        }
    }
}

// One turn of the loop: changes first, then health, then at most one frame. Apply works on a copy
// of wanted_, so the page can ask for more while the board is being programmed; the next turn
// picks that up.
void LiveAcquisition::Step() {
    LiveSettings wanted;
    {
        const std::lock_guard lock(mutex_);
        wanted = wanted_;
    }
    if (wanted != applied_) Apply(wanted);
    PollHealth();
    if (!session_) {
        std::this_thread::sleep_for(IDLE);
        return;
    }
    // The wait is bounded so that a board delivering nothing cannot hold up changes, health or
    // stopping.
    std::optional<scan::Frame> frame = session_->Next(NEXT_WAIT);
    if (!frame) return;
    // The samples are moved into one shared, constant vector, which history and imaging then refer
    // to without copying it. The plan travels along, so a frame still waiting after a restart
    // keeps the sequence it was taken with.
    RawFrame raw{0, plan_, std::make_shared<const std::vector<int16_t>>(std::move(frame->rows))};
    {
        const std::lock_guard lock(mutex_);
        raw.index = frames_++;
        // Assigned, not added: the counts are taken as the session's running totals, and
        // StopSession moves the final ones into the sums.
        sessionReceiveOverflows_ = frame->receiveOverflows;
        sessionTransferOverflows_ = frame->transferOverflows;
    }
    rate_.Count();
    parts_.history.Add(raw);
    parts_.imaging.Submit(raw);
}

// A new sequence restarts the session; a new TGC curve is loaded as the board runs.
void LiveAcquisition::Apply(const LiveSettings& wanted) {
    // The old session stops before the module is reprogrammed. Program loads the TGC curve too, so
    // a request that changes both needs no second load. Restarts count new sequences, also while
    // frozen, but not freezing and running again.
    if (!wanted.SameSequence(applied_)) {
        StopSession();
        Program(wanted);
        const std::lock_guard lock(mutex_);
        ++restarts_;
    } else if (wanted.tgc != applied_.tgc) {
        const scan::Sequence& sequence = plan_->sequence;
        module_.TGCSetSamples(
            TgcCurve(wanted, static_cast<float>(sequence.samples) / sequence.settings.sampleRate),
            0);
    }
    if (wanted.frozen) StopSession();
    // After a new sequence session_ is empty, so this starts its session; after a mere TGC change
    // the session still runs and is left alone.
    if (!wanted.frozen && !session_) StartSession();
    const std::lock_guard lock(mutex_);
    applied_ = wanted;
}

// Works out a sequence without touching the board or any member, so Change can use it as a check
// and Program as the first step. Only depth and angles vary; all else stays as in the options.
std::shared_ptr<const LivePlan> LiveAcquisition::Plan(const LiveSettings& settings) const {
    AcquisitionOptions options = options_;
    options.depth = settings.depth;
    options.angles = settings.angles;
    options.maxAngle = settings.maxAngle;
    auto plan = std::make_shared<LivePlan>();
    plan->sequence = scan::PlanSequence(SequenceSettingsOf(options, board_));
    const uint64_t needed = NeededMemory(plan->sequence);
    if (needed > memoryBudget_) throw OverBudget(needed, memoryBudget_);
    plan->settings = settings;
    return plan;
}

uint64_t LiveAcquisition::NeededMemory(const scan::Sequence& sequence) const {
    const ViewShape shape{BUFFERS, parts_.history.Limit(), parts_.imaging.Pixel()};
    return MemoryOf(sequence, shape).Total();
}

// Plans again, programs the module, and publishes the plan only once its recording is described. A
// throw on the way leaves plan_ at the previous one. The copy is needed because Plan returns a
// constant plan without a recording.
void LiveAcquisition::Program(const LiveSettings& settings) {
    std::shared_ptr<const LivePlan> planned = Plan(settings);
    auto plan = std::make_shared<LivePlan>(*planned);
    scan::ProgramSequence(module_, plan->sequence);
    const scan::Sequence& sequence = plan->sequence;
    module_.TGCSetSamples(
        TgcCurve(settings, static_cast<float>(sequence.samples) / sequence.settings.sampleRate), 0);
    plan->recording = DescribeWithPhantom(sequence, medium_, TriggerPeriod(frameRate_, sequence));
    const std::lock_guard lock(mutex_);
    plan_ = plan;
}

void LiveAcquisition::StartSession() {
    scan::SessionSettings settings;
    settings.buffers = BUFFERS;
    settings.triggerPeriod = TriggerPeriod(frameRate_, plan_->sequence);
    // Stored before Start, so that if Start throws, the StopSession in Run still finds the session
    // and ends it.
    session_ = std::make_unique<scan::Session>(module_, plan_->sequence, settings);
    session_->Start();
    const std::lock_guard lock(mutex_);
    running_ = true;
    sessionReceiveOverflows_ = sessionTransferOverflows_ = 0;
}

void LiveAcquisition::StopSession() {
    if (!session_) return;
    // Moved out first, so session_ is empty even when Stop throws, and a later call returns at
    // once.
    std::unique_ptr<scan::Session> session = std::move(session_);
    {
        const std::lock_guard lock(mutex_);
        running_ = false;
    }
    session->Stop();  // the buffers are free also when it throws
    const scan::SessionStats stats = session->Stats();
    const std::lock_guard lock(mutex_);
    // With 3 overflows from earlier sessions and 2 from this one, the sum becomes 5 and the
    // session's count 0, under one lock, so Status never counts them twice.
    receiveOverflows_ += stats.receiveOverflows;
    transferOverflows_ += stats.transferOverflows;
    sessionReceiveOverflows_ = sessionTransferOverflows_ = 0;
}

void LiveAcquisition::PollHealth() {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextHealth_) return;
    // Counted from now, not from the time missed, so a long Step is not followed by a burst of
    // reads.
    nextHealth_ = now + HEALTH_STEP;
    parts_.health.Step(module_);
}
