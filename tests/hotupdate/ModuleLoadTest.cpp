#include <elf.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hotupdate/HotUpdateTestSupport.h"
#include "hotupdate/Probe.h"
#include "platform/HotUpdate.h"
#include "platform/Signature.h"

namespace keel {
namespace {

using test::HotUpdateTest;
using test::ProbeEvents;
using test::ReadTestModule;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The file behind the mapping that holds addr, as /proc/self/maps names it.
std::string MappedFile(const void* addr) {
    std::ifstream maps("/proc/self/maps");
    const auto a = reinterpret_cast<std::uintptr_t>(addr);
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::istringstream ss(line);
        ss >> std::hex >> lo >> dash >> hi;
        if (a < lo || a >= hi) continue;
        const auto slash = line.find('/');
        return slash == std::string::npos ? std::string() : line.substr(slash);
    }
    return {};
}

template <class Fn>
HotUpdateErrorCode RefusalCode(Fn&& fn, std::string* message = nullptr) {
    try {
        fn();
    } catch (const HotUpdateError& e) {
        if (message) *message = e.what();
        return e.code();
    }
    ADD_FAILURE() << "no HotUpdateError was raised";
    return HotUpdateErrorCode::LOAD_FAILED;
}

TEST_F(HotUpdateTest, LoadsModuleFromMemoryAndInvokesItsOperations) {
    const Bytes bytes = ReadTestModule("good_module.so");
    auto module = runtime().LoadModule(bytes);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->name(), "GoodModule");
    EXPECT_EQ(module->fingerprint(), HotUpdateRuntime::ProgramFingerprint());
    EXPECT_FALSE(module->compiled());
    EXPECT_THAT(module->ClassNames(), ElementsAre("Counter", "Empty", "GameMain"));

    ModuleClass* main = module->FindClass("GameMain");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->name(), "GameMain");
    main->Invoke("Init");
    // The module reached the framework's log and a function of this executable.
    EXPECT_EQ(log.Count(LogType::Log, "GameMain.Init of GoodModule"), 1);
    EXPECT_THAT(ProbeEvents(), ElementsAre("loaded GoodModule", "GameMain.Init"));

    // The code runs from an anonymous memory file, not from a file on disk.
    const ModuleOperation init = main->FindStatic("Init");
    ASSERT_TRUE(init);
    EXPECT_THAT(MappedFile(reinterpret_cast<const void*>(init)), ::testing::StartsWith("/memfd:keel-module:GoodModule"));

    EXPECT_EQ(module->FindClass("Missing"), nullptr);
    EXPECT_EQ(module->FindClass("gamemain"), nullptr);  // names are case-sensitive
    EXPECT_EQ(module->FindClass("Empty")->FindStatic("Init"), nullptr);
    EXPECT_EQ(main->FindStatic("Missing"), nullptr);
    try {
        main->Invoke("Missing");
        FAIL() << "no KeyError";
    } catch (const KeyError& e) {
        EXPECT_THAT(e.what(), HasSubstr("\"Missing\""));
        EXPECT_THAT(e.what(), HasSubstr("\"GameMain\""));
        EXPECT_THAT(e.what(), HasSubstr("\"GoodModule\""));
    }
    // An error raised inside the module reaches the caller as the framework error it is.
    try {
        main->Invoke("Fail");
        FAIL() << "no error";
    } catch (const InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "GameMain.Fail raised");
    }
}

TEST_F(HotUpdateTest, EveryLoadIsASeparateCopyWithItsOwnState) {
    const Bytes bytes = ReadTestModule("good_module.so");
    auto a = runtime().LoadModule(bytes);
    auto b = runtime().LoadModule(bytes);
    ASSERT_NE(a, b);
    EXPECT_NE(a->FindClass("Counter")->FindStatic("Next"), b->FindClass("Counter")->FindStatic("Next"));
    a->FindClass("Counter")->Invoke("Next");
    a->FindClass("Counter")->Invoke("Next");
    b->FindClass("Counter")->Invoke("Next");

    // A later engine's runtime loads fresh copies too, and earlier modules stay usable.
    MakeEngine();
    auto c = runtime().LoadModule(bytes);
    c->FindClass("Counter")->Invoke("Next");
    a->FindClass("Counter")->Invoke("Next");
    EXPECT_THAT(ProbeEvents(), ElementsAre("loaded GoodModule", "loaded GoodModule", "Counter 1", "Counter 2",
                                           "Counter 1", "loaded GoodModule", "Counter 1", "Counter 3"));
}

TEST_F(HotUpdateTest, RefusedModulesNameTheirFault) {
    struct Case {
        const char* file;
        HotUpdateErrorCode code;
        std::vector<std::string> fragments;
    };
    const Case cases[] = {
        {"stale_module.so", HotUpdateErrorCode::ABI_MISMATCH,
         {"\"StaleModule\"", "0000000000000000000000000000000000000000000000000000000000000000",
          HotUpdateRuntime::ProgramFingerprint()}},
        {"plain_library.so", HotUpdateErrorCode::BAD_IMAGE, {"no module descriptor"}},
        {"unresolved_module.so", HotUpdateErrorCode::LOAD_FAILED, {"\"UnresolvedModule\"", "keel_test_function_nobody_defines"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = ReadTestModule(c.file);
        std::string message;
        EXPECT_EQ(RefusalCode([&] { runtime().LoadModule(bytes); }, &message), c.code);
        for (const auto& f : c.fragments) EXPECT_THAT(message, HasSubstr(f));
    }
    // Refused before loading: not one line of their code ran.
    EXPECT_TRUE(ProbeEvents().empty());

    EXPECT_THROW(runtime().LoadModule(std::nullopt), ArgumentError);
    EXPECT_EQ(RefusalCode([&] { runtime().LoadModule(ByteSpan{}); }), HotUpdateErrorCode::BAD_IMAGE);
}

// Offsets into the good module, read with the system's ELF definitions.
struct ElfView {
    Bytes& b;
    Elf64_Ehdr& header() { return *reinterpret_cast<Elf64_Ehdr*>(b.data()); }
    Elf64_Shdr& section(std::size_t i) { return reinterpret_cast<Elf64_Shdr*>(b.data() + header().e_shoff)[i]; }
    std::size_t DescriptorIndex() {
        const auto& names = section(header().e_shstrndx);
        for (std::size_t i = 1; i < header().e_shnum; ++i)
            if (std::strcmp(reinterpret_cast<const char*>(b.data() + names.sh_offset + section(i).sh_name),
                            KEEL_MODULE_SECTION) == 0)
                return i;
        ADD_FAILURE() << "no descriptor section";
        return 0;
    }
    ModuleDescriptor& descriptor() { return *reinterpret_cast<ModuleDescriptor*>(b.data() + section(DescriptorIndex()).sh_offset); }
};

TEST_F(HotUpdateTest, MalformedOrForeignBytesAreRefusedBeforeLoading) {
    const Bytes good = ReadTestModule("good_module.so");
    ASSERT_GT(good.size(), sizeof(Elf64_Ehdr));
    const std::size_t shoff = reinterpret_cast<const Elf64_Ehdr*>(good.data())->e_shoff;

    struct Case {
        const char* what;
        std::function<void(ElfView&)> mutate;
        const char* reason;
    };
    const Case cases[] = {
        {"not ELF", [](ElfView& e) { e.b[0] = 0; }, "not an ELF file"},
        {"32-bit", [](ElfView& e) { e.b[EI_CLASS] = ELFCLASS32; }, "not an ELF64 file"},
        {"big-endian", [](ElfView& e) { e.b[EI_DATA] = ELFDATA2MSB; }, "byte order"},
        {"other machine", [](ElfView& e) { e.header().e_machine = EM_MIPS; }, "another machine"},
        {"executable", [](ElfView& e) { e.header().e_type = ET_EXEC; }, "not a shared library"},
        {"no section headers", [](ElfView& e) { e.header().e_shoff = 0; }, "no section headers"},
        {"section headers past the end", [](ElfView& e) { e.header().e_shoff = e.b.size() - 10; }, "out of bounds"},
        {"section header offset overflows", [](ElfView& e) { e.header().e_shoff = UINT64_MAX - 8; }, "out of bounds"},
        {"too many sections", [](ElfView& e) { e.header().e_shnum = 0xfff0; }, "out of bounds"},
        {"name table index", [](ElfView& e) { e.header().e_shstrndx = e.header().e_shnum; }, "no section name table"},
        {"name table past the end", [](ElfView& e) { e.section(e.header().e_shstrndx).sh_offset = e.b.size(); }, "name table"},
        {"name table size overflows", [](ElfView& e) { e.section(e.header().e_shstrndx).sh_size = UINT64_MAX; }, "name table"},
        {"section name past the table", [](ElfView& e) { e.section(1).sh_name = 0xffffffffu; }, "section name out of bounds"},
        {"two descriptors",
         [](ElfView& e) { e.section(e.DescriptorIndex() == 1 ? 2 : 1).sh_name = e.section(e.DescriptorIndex()).sh_name; },
         "more than one"},
        {"descriptor size", [](ElfView& e) { e.section(e.DescriptorIndex()).sh_size -= 1; }, "descriptor section"},
        {"descriptor past the end", [](ElfView& e) { e.section(e.DescriptorIndex()).sh_offset = e.b.size() - 100; }, "descriptor section"},
        {"descriptor without bytes", [](ElfView& e) { e.section(e.DescriptorIndex()).sh_type = SHT_NOBITS; }, "descriptor section"},
        {"descriptor magic", [](ElfView& e) { e.descriptor().magic[0] = 'X'; }, "magic"},
        {"descriptor version", [](ElfView& e) { e.descriptor().version = 2; }, "version"},
        {"name without NUL", [](ElfView& e) { std::memset(e.descriptor().name, 'A', sizeof e.descriptor().name); }, "module name"},
        {"dirty name padding", [](ElfView& e) { e.descriptor().name[kModuleNameCapacity - 1] = 'x'; }, "module name"},
        {"empty name", [](ElfView& e) { e.descriptor().name[0] = '\0'; }, "module name"},
        {"name with a path", [](ElfView& e) { e.descriptor().name[2] = '/'; }, "module name"},
        {"fingerprint without NUL",
         [](ElfView& e) { std::memset(e.descriptor().fingerprint, 'f', sizeof e.descriptor().fingerprint); }, "fingerprint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        ElfView view{b};
        c.mutate(view);
        std::string message;
        EXPECT_EQ(RefusalCode([&] { runtime().LoadModule(b); }, &message), HotUpdateErrorCode::BAD_IMAGE);
        EXPECT_THAT(message, HasSubstr(c.reason));
    }

    // Cut short anywhere: each copy is exactly that long, so a read past it is caught.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{63}, std::size_t{64},
                          good.size() / 2, shoff, shoff + 1, shoff + sizeof(Elf64_Shdr), good.size() - 1}) {
        SCOPED_TRACE("truncated to " + std::to_string(n));
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(RefusalCode([&] { runtime().LoadModule(cut); }), HotUpdateErrorCode::BAD_IMAGE);
    }

    // Noise, with and without an ELF header in front.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        Bytes noise(static_cast<std::size_t>(rng() % 4096));
        for (auto& x : noise) x = static_cast<std::uint8_t>(rng());
        if (round % 2 && noise.size() >= sizeof(Elf64_Ehdr)) std::memcpy(noise.data(), good.data(), 20);
        EXPECT_EQ(RefusalCode([&] { runtime().LoadModule(noise); }), HotUpdateErrorCode::BAD_IMAGE);
    }
    EXPECT_TRUE(ProbeEvents().empty());
}

TEST_F(HotUpdateTest, ModuleWhoseTableDisagreesWithItsDescriptorIsRefused) {
    Bytes b = ReadTestModule("good_module.so");
    ElfView view{b};
    std::strcpy(view.descriptor().name, "OtherModule");
    std::string message;
    EXPECT_EQ(RefusalCode([&] { runtime().LoadModule(b); }, &message), HotUpdateErrorCode::BAD_IMAGE);
    EXPECT_THAT(message, HasSubstr("\"OtherModule\""));
    EXPECT_THAT(message, HasSubstr("does not match its descriptor"));
}

TEST_F(HotUpdateTest, VerifiedLoadRequiresThePublisherSignature) {
    const Bytes bytes = ReadTestModule("good_module.so");
    const auto publisher = Signature::GenerateKeyPair();
    const auto other = Signature::GenerateKeyPair();
    const Bytes sig = Signature::Sign(bytes, publisher.privatePem);

    EXPECT_EQ(RefusalCode([&] { runtime().LoadVerifiedModule(bytes, sig, other.publicPem); }),
              HotUpdateErrorCode::BAD_SIGNATURE);
    Bytes patched = bytes;
    patched[patched.size() / 2] ^= 0x40;
    EXPECT_EQ(RefusalCode([&] { runtime().LoadVerifiedModule(patched, sig, publisher.publicPem); }),
              HotUpdateErrorCode::BAD_SIGNATURE);
    EXPECT_TRUE(ProbeEvents().empty());

    auto module = runtime().LoadVerifiedModule(bytes, sig, publisher.publicPem);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->name(), "GoodModule");
}

}  // namespace
}  // namespace keel
