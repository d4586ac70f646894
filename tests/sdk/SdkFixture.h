#pragma once
// A real engine with the SDK hub on a root object named "Root", the scripts' API of the SDK and
// of the named events, and a Lua environment where `sdk` is the publisher SDK's facade. The
// Java side is prepared by the back end's fixture before the hub is made.
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/JavaBridge.h"
#include "scripting/CallMethod.h"
#include "sdk/SdkLua.h"
#include "sdk/SdkMgr.h"
#include "support/LuaTestSupport.h"

namespace keel::test {

class SdkTest : public LuaEngineTest {
protected:
    void Describe() override {
        DescribeLuaHostLua();
        DescribeSdkLua();
    }
    // The Java side, before the hub exists.
    virtual void PrepareJava() = 0;
    void SetUp() override {
        LuaEngineTest::SetUp();
        PrepareJava();
        if (HasFatalFailure()) return;
        MakeHub();
    }
    void MakeHub() {
        root = engine->CreateObject("Root");
        hub = root->AddComponent<SdkMgr>();
        Eval("sdk = keel.VandorSDK.getInstance()");
    }
    JavaBridge& bridge() { return engine->service<JavaBridge>(); }

    // The scripts record the arguments of these events in EVENTS as "name:arg".
    void Listen(std::initializer_list<const char*> names) {
        std::string list;
        for (const char* n : names) list += std::string(list.empty() ? "" : ", ") + "'" + n + "'";
        Eval("EVENTS = {}; for _, n in ipairs({" + list +
             "}) do keel.LuaEvent.AddEvent(n, function(a) EVENTS[#EVENTS + 1] = n .. ':' .. tostring(a) end) end");
    }
    std::vector<std::string> Events() {
        std::vector<std::string> out;
        const lua::LuaValue n = Eval("return #EVENTS");
        for (std::int64_t i = 1; i <= n.asInteger(); ++i) out.push_back(Eval("return EVENTS[" + std::to_string(i) + "]").asString());
        return out;
    }
    // tostring() of the chunk's first result.
    std::string Result(const std::string& chunk) {
        Eval("function ROW() " + chunk + " end");
        return Eval("return tostring((ROW()))").asString();
    }

    Ref<SceneObject> root;
    Ref<SdkMgr> hub;
};

}  // namespace keel::test
