#pragma once
#include <string>

#include "platform/Bytes.h"
#include "platform/HotUpdate.h"
#include "support/TestSupport.h"

namespace keel::test {

// The bytes of a test module built beside the tests ("good_module.so", ...).
Bytes ReadTestModule(const std::string& fileName);

class HotUpdateTest : public EngineTest {
protected:
    void SetUp() override;
    HotUpdateRuntime& runtime() { return engine->service<HotUpdateRuntime>(); }
};

}  // namespace keel::test
