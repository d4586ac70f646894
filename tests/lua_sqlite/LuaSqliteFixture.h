#pragma once
// Lua states with the "sqlite" module registered as a built-in, running test chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua/sqlite/lsqlite.h"
#include "support/TestSupport.h"

namespace keel::test {

class LuaSqlite : public ::testing::Test {
protected:
    void SetUp() override { L = NewState(); }
    void TearDown() override {
        for (lua_State* s : states_) lua_close(s);
        states_.clear();
    }

    // A fresh state with the standard libraries, "sqlite" preloaded, the test helpers below and
    // the global `tmpdir` (a directory removed after the test).
    lua_State* NewState();
    // Closes a state made by NewState before the test ends.
    void CloseState(lua_State* s);

    // Runs a chunk that starts with `local sqlite3 = require "sqlite"`. Answers "" when it
    // ran to the end, else the error message with its traceback.
    std::string Run(const std::string& code) { return RunIn(L, code); }
    std::string RunIn(lua_State* s, const std::string& code);

    TempDir tmp;
    lua_State* L = nullptr;

private:
    std::vector<lua_State*> states_;
};

}  // namespace keel::test
