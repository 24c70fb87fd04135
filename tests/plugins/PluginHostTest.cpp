// A host's view of the four plug-in libraries: load each one, find its factory by name, use the
// object through its interface and delete it; and check that nothing else is exported.

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "FakeBackplane.h"
#include "FakeI2CMaster.h"
#include "FakeLogger.h"
#include "FakeSupplyBoards.h"
#include "IHV.h"
#include "IPlenk.h"
#include "PlenkExceptions.h"

namespace {

// Pairs a library's path, fixed at build time by a macro, with the one function that library may
// export.
struct Plugin {
    const char* path;
    const char* factory;
};

// The tests pick entries by index, so the order matters: 0 and 1 build an IPlenk backplane driver,
// 2 and 3 build an IHV supply driver.
const Plugin PLUGINS[] = {
    {PLENKIT_LIBRARY, "GetPlenkit"},
    {PLENKOR_LIBRARY, "GetPlenkor"},
    {VOLTRIM_LIBRARY, "GetVoltrim"},
    {AMPORA_LIBRARY, "GetAmpora"},
};

class Library {
public:
    // RTLD_NOW resolves every function reference here, so a library with an unresolved one gives a
    // null handle at once instead of failing at a later call. RTLD_LOCAL keeps its symbols out of
    // the global lookup; the factories are reached through the handle.
    explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    // Objects built by the library run its code in their destructors, so they must be gone before
    // this runs. The tests declare the Library first and the object after it.
    ~Library() {
        if (handle != nullptr) dlclose(handle);
    }
    template <typename F>
    F Find(const char* name) const {
        // The cast isn't checked: F must be the factory's real pointer type. A missing name gives
        // null, which callers assert on.
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    void* handle;
};

// Defined dynamic symbols of a shared library: (name, ELF symbol type).
std::vector<std::pair<std::string, unsigned>> Exports(const char* path) {
    std::ifstream in(path, std::ios::binary);
    // The header, section and symbol pointers below all point into this buffer; the names are
    // copied into strings before it goes.
    const std::vector<char> file{std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>()};
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(file.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + header->e_shoff);
    std::vector<std::pair<std::string, unsigned>> out;
    for (unsigned s = 0; s < header->e_shnum; ++s) {
        if (sections[s].sh_type != SHT_DYNSYM) continue;
        // For a dynamic symbol table, sh_link is the index of the section holding its strings, and
        // st_name is an offset into that section.
        const char* names = file.data() + sections[sections[s].sh_link].sh_offset;
        const auto* symbols =
            reinterpret_cast<const Elf64_Sym*>(file.data() + sections[s].sh_offset);
        for (size_t i = 0; i < sections[s].sh_size / sizeof(Elf64_Sym); ++i) {
            const Elf64_Sym& symbol = symbols[i];
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            // Undefined symbols are imports and local ones can't be linked against. Entry 0 of the
            // table is undefined too, so it drops out here. Weak symbols stay, so a stray inline
            // function counts as an export.
            if (symbol.st_shndx == SHN_UNDEF || binding == STB_LOCAL) continue;
            out.emplace_back(names + symbol.st_name, ELF64_ST_TYPE(symbol.st_info));
        }
    }
    return out;
}

}  // namespace

TEST(PluginHost, EachLibraryExportsOnlyItsFactory) {
    for (const Plugin& plugin : PLUGINS) {
        SCOPED_TRACE(plugin.path);
        const auto symbols = Exports(plugin.path);
        std::set<std::string> functions;
        for (const auto& [name, type] : symbols) {
            if (type == STT_FUNC) {
                functions.insert(name);
            } else {
                // Type information and virtual tables of the shared interfaces and exceptions.
                const std::string prefix = name.substr(0, 4);
                EXPECT_TRUE(prefix == "_ZTI" || prefix == "_ZTS" || prefix == "_ZTV") << name;
            }
        }
        // Comparing whole sets fails on a missing factory as well as on an extra function.
        EXPECT_EQ(functions, std::set<std::string>{plugin.factory});
    }
}

TEST(PluginHost, BackplaneLibrariesLoadBuildAndDeleteThroughTheInterface) {
    struct Case {
        const Plugin& plugin;
        const fake::BackplaneMap& map;
        uint32_t version;
    };
    const Case cases[] = {{PLUGINS[0], fake::LIGHT_BACKPLANE, 0xDABD86BA},
                          {PLUGINS[1], fake::FULL_BACKPLANE, 0xFFE07334}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin.path);
        Library library(c.plugin.path);
        ASSERT_NE(library.handle, nullptr) << dlerror();
        auto factory = library.Find<GetPlenkFunction>(c.plugin.factory);
        ASSERT_NE(factory, nullptr);
        fake::FakeBackplane fpga(c.map, 4, c.version);
        fake::FakeI2CMaster master;
        master.Attach(fake::FakeBackplane::ADDRESS, &fpga);
        IPlenk* plenk = factory(&master);
        ASSERT_NE(plenk, nullptr);
        EXPECT_EQ(plenk->GetFirmwareVersion(), c.version);
        EXPECT_STREQ(plenk->GetUpdateFirmwareStatus(), "Reading firmware file");
        // Deleting through the interface reaches the library's own destructor, and must happen
        // before `library` closes at the end of the pass.
        delete plenk;
    }
}

TEST(PluginHost, HVLibrariesLoadBuildAndDeleteThroughTheInterface) {
    for (const Plugin* plugin : {&PLUGINS[2], &PLUGINS[3]}) {
        SCOPED_TRACE(plugin->path);
        Library library(plugin->path);
        ASSERT_NE(library.handle, nullptr) << dlerror();
        auto factory = library.Find<GetHVFunction>(plugin->factory);
        ASSERT_NE(factory, nullptr);
        fake::FakeI2CMaster master;
        // Both kinds of supply sit on the one bus, so the same body serves either driver. Each is
        // set to read 46: position 100 is 45.77 V, rounded up, and the other holds 46 directly.
        fake::VoltrimBoard voltrimBoard;
        voltrimBoard.Attach(master);
        fake::AmporaController controller;
        master.Attach(0x37, &controller);
        voltrimBoard.pots[1].position = 100;  // 45.77 V
        controller.setting = 46;
        // The test keeps its own share of the book, so it can still ask about the logger after the
        // logger is deleted.
        auto book = std::make_shared<fake::LogBook>();
        IHV* hv = factory(&master, new fake::FakeLogger(book));
        ASSERT_NE(hv, nullptr);
        EXPECT_EQ(hv->GetVoltage(), 46);
        delete hv;
        EXPECT_TRUE(book->destroyed);  // the library deleted the logger it was given
    }
}

TEST(PluginHost, LibraryExceptionsAreCaughtByTypeAcrossTheBoundary) {
    Library library(PLUGINS[1].path);
    ASSERT_NE(library.handle, nullptr) << dlerror();
    auto factory = library.Find<GetPlenkFunction>("GetPlenkor");
    fake::FakeBackplane fpga(fake::FULL_BACKPLANE, 4, 0xFFE07334);
    fake::FakeI2CMaster master;
    master.Attach(fake::FakeBackplane::ADDRESS, &fpga);
    std::unique_ptr<IPlenk> plenk(factory(&master));
    // The handler matches only if the library's type information and the test's count as the same
    // type. The exception is also destroyed inside the macro, while the library is still loaded.
    EXPECT_THROW(plenk->WriteControlA1(), plenk::PlenkException);
}
