// Records frames of the wire phantom through a session into a UFF file, and beside it what the
// session delivered (the raw frames) and what the driver applied (JSON), for the layout test.
//   uff_record plane|focused|diverging FRAMES OUT.uff OUT.raw OUT.json
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Ostrel.h"
#include "ostrel/scan/Session.h"
#include "ostrel/scan/Uff.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"
#include "sim/medium/EchoSynthesis.h"
#include "sim/medium/Phantom.h"

using namespace ostrel::scan;

namespace {

// Only the exact words "focused" and "diverging" select those kinds; every other string gives
// plane waves. Fields not set here keep the defaults of SequenceSettings.
SequenceSettings SettingsOf(const std::string& kind) {
    SequenceSettings settings;
    settings.depth = 20e-3f;
    settings.angles = 3;
    settings.lines = 8;
    settings.kind = kind == "focused"     ? WaveKind::Focused
                    : kind == "diverging" ? WaveKind::Diverging
                                          : WaveKind::Plane;
    return settings;
}

// "waves", "firings" and "phantom" start as null values, which the first push_back turns into
// arrays. A list without entries therefore leaves its key out of the JSON instead of storing an
// empty array.
nlohmann::json Applied(const Sequence& sequence, const sim::Medium& medium) {
    nlohmann::json json = {{"samples", sequence.samples},
                           {"rxStart", sequence.rxStart},
                           {"sampleRate", sequence.settings.sampleRate},
                           {"speedOfSound", sequence.settings.speedOfSound},
                           {"pitch", sequence.settings.probe.pitch},
                           {"frequency", sequence.appliedFrequency},
                           {"halfPeriods", sequence.appliedHalfPeriods}};
    for (const Wave& w : sequence.waves) {
        json["waves"].push_back({{"kind", static_cast<int>(w.kind)},
                                 {"angle", w.angle},
                                 {"sourceX", w.sourceX},
                                 {"sourceZ", w.sourceZ},
                                 {"txOrigin", w.txOrigin},
                                 {"txSize", w.txSize}});
    }
    for (const Firing& f : sequence.firings) {
        json["firings"].push_back(
            {{"wave", f.wave}, {"rxOrigin", f.rxOrigin}, {"appliedDelays", f.appliedDelays}});
    }
    // Each scatterer becomes a bare array of x, z and reflectivity, in that order and without
    // keys.
    for (const sim::Scatterer& s : medium.scatterers)
        json["phantom"].push_back({s.x, s.z, s.reflectivity});
    return json;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "uff_record KIND FRAMES OUT.uff OUT.raw OUT.json\n");
        return 2;
    }
    const sim::Medium medium = sim::MakePhantom(sim::DefaultLayout(), sim::PhantomKind::Wires, 0);
    sim::Bus::Instance().Configure(1);
    sim::Bus::Instance().GetBoard(0).AttachEchoSource(std::make_shared<sim::EchoSynthesis>(medium));
    std::unique_ptr<IOstrel> module(GetOstrel(0));
    for (int step = 1; step <= 4; ++step) module->Initialize(step);
    Sequence sequence = PlanSequence(SettingsOf(argv[1]));
    ProgramSequence(*module, sequence);
    // The session below is built without settings of its own, so the default trigger period is
    // described here. A session given other settings needs its period passed here too.
    Recording recording = Describe(sequence, SessionSettings{}.triggerPeriod);
    for (const sim::Scatterer& s : medium.scatterers)
        recording.phantom.push_back({s.x, 0.0f, s.z, s.reflectivity});
    recording.phantomSoundSpeed = medium.speedOfSound;

    const unsigned long frames = std::stoul(argv[2]);
    UffWriter writer(argv[3], recording);
    std::ofstream raw(argv[4], std::ios::binary);
    Session session(*module, sequence);
    session.Start();
    // The writer's own count ends the loop, so the raw file and the UFF file hold the same frames
    // in the same order.
    while (writer.Frames() < frames) {
        std::optional<Frame> frame = session.Next(std::chrono::seconds(60));
        // A frame that does not come in time ends the run before the JSON is written.
        if (!frame) return 1;
        // Rows go out as plain 16-bit integers in the host's byte order, with no header or frame
        // mark, so a reader must know the frame size.
        raw.write(reinterpret_cast<const char*>(frame->rows.data()),
                  static_cast<std::streamsize>(frame->rows.size() * sizeof(int16_t)));
        writer.Append(AssembleWaves(sequence, frame->rows.data()));
    }
    session.Stop();
    writer.Close();
    std::ofstream(argv[5]) << Applied(sequence, medium).dump();
    module.reset();
    sim::Bus::Instance().GetBoard(0).AttachEchoSource(nullptr);
    // A stream's error state stays set, so a raw file that never opened or a write that failed in
    // the loop still shows here.
    return raw ? 0 : 1;
}
