#pragma once
// A function of the test executable that test modules call back into, and what it recorded.
#include <string>
#include <vector>

extern "C" void keel_test_probe(const char* event);

namespace keel::test {
std::vector<std::string> ProbeEvents();
void ClearProbe();
}  // namespace keel::test
