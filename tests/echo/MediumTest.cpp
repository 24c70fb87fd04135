/*
 * Checks the two sources of scatterers: those read from a CSV file and those generated as a
 * phantom. The loader tests write short texts to temporary files and check the converted values,
 * or the line number in the error. The phantom test compares the kinds with their layout and with
 * each other, and then one seed with another.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "sim/medium/Medium.h"
#include "sim/medium/Phantom.h"

namespace {

class CsvFile {
public:
    // The process id keeps test processes running side by side apart, and the counter keeps files
    // within one process apart.
    explicit CsvFile(const std::string& text)
        : path_(testing::TempDir() + "scatterers_" + std::to_string(getpid()) + "_" +
                std::to_string(++count) + ".csv") {
        // The unnamed stream is closed at the end of this statement, so the text is on file before
        // a test loads it.
        std::ofstream(path_) << text;
    }
    ~CsvFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }

private:
    static inline int count = 0;
    std::string path_;
};

}  // namespace

TEST(Medium, LoadsScatterersInMillimetres) {
    // Mixes what the loader must skip (header, comment, blank line) with what it must tolerate:
    // spaces after commas, an exponent and a CRLF ending.
    CsvFile file("x_mm,z_mm,reflectivity\n# a comment\n\n-1.5, 20, 0.5\n3,40.25,-1e-2\r\n");
    const auto scatterers = sim::LoadScatterers(file.Path());
    ASSERT_EQ(scatterers.size(), 2u);
    EXPECT_FLOAT_EQ(scatterers[0].x, -1.5e-3f);
    EXPECT_FLOAT_EQ(scatterers[0].z, 20e-3f);
    EXPECT_FLOAT_EQ(scatterers[0].reflectivity, 0.5f);
    EXPECT_FLOAT_EQ(scatterers[1].z, 40.25e-3f);
    EXPECT_FLOAT_EQ(scatterers[1].reflectivity, -0.01f);
}

TEST(Medium, RejectsMalformedLinesNamingThem) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"1,2,3\n1,2\n", ":2:"},       {"1,2,3\n1,2,3,4\n", ":2:"}, {"1,2,3\n1,x,3\n", ":2:"},
        {"1,2,3\n\n1,2,nan\n", ":3:"}, {"header\nheader\n", ":1:"},
    };
    for (const auto& c : cases) {
        CsvFile file(c.text);
        try {
            sim::LoadScatterers(file.Path());
            // Reached only if the loader accepted the text.
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(sim::LoadScatterers(testing::TempDir() + "no/such/file.csv"), std::runtime_error);
}

TEST(Phantom, KindsAndSeed) {
    const sim::PhantomLayout layout = sim::DefaultLayout();
    const auto wires = sim::MakePhantom(layout, sim::PhantomKind::Wires, 1);
    ASSERT_EQ(wires.scatterers.size(), layout.wires.size());
    const auto cyst = sim::MakePhantom(layout, sim::PhantomKind::Cyst, 1);
    const auto full = sim::MakePhantom(layout, sim::PhantomKind::Default, 1);
    EXPECT_EQ(full.scatterers.size(), wires.scatterers.size() + cyst.scatterers.size());
    // The cyst holds no scatterer; the speckle fills the rest of the rectangle.
    EXPECT_GT(cyst.scatterers.size(), layout.speckleScatterers * 8 / 10);
    for (const auto& s : cyst.scatterers) {
        const float dx = s.x - layout.cystCentre.x, dz = s.z - layout.cystCentre.z;
        // Squared distances spare the root; a scatterer exactly on the rim is allowed.
        ASSERT_GE(dx * dx + dz * dz, layout.cystRadius * layout.cystRadius);
        ASSERT_TRUE(s.x >= layout.xMin && s.x <= layout.xMax && s.z >= layout.zMin &&
                    s.z <= layout.zMax);
    }
    const auto again = sim::MakePhantom(layout, sim::PhantomKind::Cyst, 1);
    const auto other = sim::MakePhantom(layout, sim::PhantomKind::Cyst, 2);
    EXPECT_EQ(again.scatterers.front().x, cyst.scatterers.front().x);
    EXPECT_NE(other.scatterers.front().x, cyst.scatterers.front().x);
}
