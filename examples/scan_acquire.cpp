// Records frames of plane waves from board 0 in the ultrasound file format with the scan
// library, reads the recording back and forms a B-mode picture of its last frame.
//
//   scan_acquire RECORDING.uff PICTURE.png
//
// Built with CMake: find_package(Ostrel), target_link_libraries(... Ostrel::Scan); or with
// pkg-config: pkg-config --cflags --libs ostrel-scan.
#include <ostrel/Ostrel.h>
#include <ostrel/scan/BMode.h>
#include <ostrel/scan/Session.h>
#include <ostrel/scan/Uff.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace scan = ostrel::scan;

namespace {

constexpr unsigned FRAMES = 4;

void Record(IOstrel& module, const char* path) {
    scan::SequenceSettings settings;
    settings.kind = scan::WaveKind::Plane;
    settings.angles = 3;
    settings.depth = 30e-3f;
    scan::Sequence sequence = scan::PlanSequence(settings);
    // The board applies delays and frequency on its TX clock: the sequence keeps what it applied.
    scan::ProgramSequence(module, sequence);
    std::printf("%zu waves in %zu firings, %.4f MHz applied\n", sequence.waves.size(),
                sequence.firings.size(), sequence.appliedFrequency / 1e6);

    scan::UffWriter writer(path, scan::Describe(sequence, scan::SessionSettings{}.triggerPeriod));
    scan::Session session(module, sequence);
    session.Start();
    while (writer.Frames() < FRAMES) {
        const std::optional<scan::Frame> frame = session.Next(std::chrono::seconds(30));
        if (!frame) throw std::runtime_error("no frame in 30 s");
        writer.Append(scan::AssembleWaves(sequence, frame->rows.data()));
    }
    session.Stop();  // triggers stopped, transfers done, buffers released
    writer.Close();
    const scan::SessionStats stats = session.Stats();
    std::printf("Recorded %llu frames, %llu overflows\n",
                static_cast<unsigned long long>(stats.frames),
                static_cast<unsigned long long>(stats.receiveOverflows + stats.transferOverflows));
}

void Show(const char* path, const char* png) {
    const scan::UffReader reader(path);
    const uint64_t last = reader.Frames() - 1;
    const scan::BModeImage image = scan::FormBMode(reader.Description(), reader.ReadFrame(last));
    scan::WriteBModePng(png, image, scan::BModeTitle(reader.Description(), last));
    std::printf("Read %llu frames; picture %u x %u\n",
                static_cast<unsigned long long>(reader.Frames()), image.width, image.height);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: scan_acquire RECORDING.uff PICTURE.png\n");
        return 2;
    }
    try {
        std::unique_ptr<IOstrel> module(GetOstrel(0));
        for (int step = 1; step <= 4; ++step) module->Initialize(step);
        Record(*module, argv[1]);
        Show(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scan_acquire: %s\n", e.what());
        return 1;
    }
    return 0;
}
