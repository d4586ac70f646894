#pragma once
// A real engine with a Lua environment holding every class described so far. A test describes
// what it needs in Describe(), which runs before the environment is made.
#include <memory>
#include <string>

#include "lua/bind/Bind.h"
#include "support/TestSupport.h"

namespace keel::test {

// The chunk's first result (nil when it returns nothing).
inline lua::LuaValue EvalLua(lua::LuaEnv& env, const std::string& code) {
    auto r = env.DoString(code);
    return r.empty() ? lua::LuaValue() : r[0];
}

// The message of the Lua error the chunk raises, or "(no error)".
inline std::string LuaErrorOf(lua::LuaEnv& env, const std::string& code) {
    try {
        env.DoString(code);
    } catch (const LuaError& e) {
        return e.what();
    }
    return "(no error)";
}

class LuaEngineTest : public EngineTest {
protected:
    virtual void Describe() {}
    void SetUp() override {
        EngineTest::SetUp();
        Describe();
        env = std::make_unique<lua::LuaEnv>();
    }
    void TearDown() override {
        env.reset();
        EngineTest::TearDown();
    }
    lua::LuaValue Eval(const std::string& code) { return EvalLua(*env, code); }
    std::string ErrorOf(const std::string& code) { return LuaErrorOf(*env, code); }
    void SetGlobal(const std::string& name, const Ref<SceneObject>& o) {
        env->Globals().Set(name, lua::LuaValue(lua::LuaObject{o, "SceneObject"}));
    }
    std::unique_ptr<lua::LuaEnv> env;
};

}  // namespace keel::test
