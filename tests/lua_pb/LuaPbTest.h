#pragma once
// A Lua state with the pb modules preloaded, driven by small chunks. The prelude gives the
// chunks `pb`, `buffer`, `slice`, `conv`, `pbio`, `unsafe` and a few checks (see LuaPbTest.cpp).
#include <gtest/gtest.h>

#include <string>

#include "lua/pb/lpb.h"

namespace keel::test {

// A new state with the standard libraries, the pb modules and the prelude.
lua_State* NewPbState();

class LuaPbTest : public ::testing::Test {
protected:
    void SetUp() override { L = NewPbState(); }
    void TearDown() override {
        if (L) lua_close(L);
    }
    // Runs a chunk; a Lua error fails the test with its message and traceback.
    void Run(const std::string& code);
    // Runs a chunk that must fail and returns its error message.
    std::string RunError(const std::string& code);

    lua_State* L = nullptr;
};

// Runs a chunk in L; returns the error message (with traceback), or "" on success.
std::string RunChunk(lua_State* L, const std::string& code);

}  // namespace keel::test
