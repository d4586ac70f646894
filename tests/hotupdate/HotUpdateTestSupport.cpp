#include "hotupdate/HotUpdateTestSupport.h"

#include <mutex>

#include "hotupdate/Probe.h"

namespace {
std::mutex& ProbeMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& Events() {
    static std::vector<std::string> e;
    return e;
}
}  // namespace

extern "C" void keel_test_probe(const char* event) {
    std::lock_guard lock(ProbeMutex());
    Events().emplace_back(event);
}

namespace keel::test {

std::vector<std::string> ProbeEvents() {
    std::lock_guard lock(ProbeMutex());
    return Events();
}

void ClearProbe() {
    std::lock_guard lock(ProbeMutex());
    Events().clear();
}

Bytes ReadTestModule(const std::string& fileName) {
    const std::string s = ReadFile(std::string(KEEL_TEST_MODULE_DIR) + "/" + fileName);
    if (s.empty()) ADD_FAILURE() << "test module missing: " << fileName;
    return Bytes(s.begin(), s.end());
}

void HotUpdateTest::SetUp() {
    EngineTest::SetUp();
    ClearProbe();
}

}  // namespace keel::test
