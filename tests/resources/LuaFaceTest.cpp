// keel.ResMgr, keel.BundleRef and keel.CoreUtil as scripts use them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lua/bind/LuaEnv.h"
#include "platform/Error.h"
#include "resources/PackageWriter.h"
#include "resources/ResFixture.h"
#include "resources/ResMgrLua.h"
#include "util/Util.h"

namespace keel {
namespace {

using lua::LuaValue;

// Runs script text in a Lua environment and checks what comes back, both as Lua values and as
// state on the C++ side such as the log, the referrers of a bundle and the loaded templates. Each
// test gets its own environment: the base fixture is set up first, then the binding is described,
// then the environment is made, and teardown goes the other way. Eval serves calls that should
// succeed and ErrorOf those that should raise. The last test also ticks frames, because its
// coroutine waits for loads.
class LuaFace : public test::ResTest {
protected:
    void SetUp() override {
        ResTest::SetUp();
        DescribeResMgrLua();
        env = std::make_unique<lua::LuaEnv>();
    }
    void TearDown() override {
        // The environment goes first, so whatever scripts still hold is let go while the fixture
        // stands.
        env.reset();
        ResTest::TearDown();
    }
    LuaValue Eval(const std::string& code) {
        auto r = env->DoString(code);
        // Only the first result is kept, and a chunk that returns nothing gives a default
        // LuaValue. A LuaError is not caught here, so it fails the test.
        return r.empty() ? LuaValue() : r[0];
    }
    std::string ErrorOf(const std::string& code) {
        try {
            env->DoString(code);
        } catch (const LuaError& e) {
            return e.what();
        }
        // This text stands for success, so a script that unexpectedly runs through fails both the
        // searches for a message and the comparisons with "(no error)".
        return "(no error)";
    }
    std::unique_ptr<lua::LuaEnv> env;
};

TEST_F(LuaFace, CallsFromScripts) {
    // The path is lower-cased and cut to three components, so the name is the MD5 of
    // "model/ui/item".
    EXPECT_EQ(Eval("return keel.ResMgr.GetBundleName('Model/UI/Item/Cell.obj')").asString(),
              "919cd1d43834604db328f5bf42532366");
    EXPECT_EQ(Eval("return keel.ResMgr.BundlePath").asString(), "Assets/BundleResources/");
    EXPECT_EQ(Eval("return keel.ResMgr.LoadGameData('items.txt')").asString(), "id,name\n1,sword\n");
    EXPECT_EQ(Eval("return keel.ResMgr.LoadGameData('absent.txt')").asString(), "");
    EXPECT_EQ(Eval(R"(
        local t = keel.ResMgr.Instance:LoadTemplateSync('Model/UI/Item/Cell.obj')
        return t.kind .. ' ' .. t.resourcePath .. ' ' .. keel.BundleRef.GetRefCount(keel.ResMgr.GetBundleName(t.resourcePath)))")
                  .asString(),
              "ObjectTemplate Model/UI/Item/Cell.obj 1");
    // The comparison with nil happens in Lua, so C++ only has to read a boolean.
    EXPECT_TRUE(Eval("return keel.ResMgr.Instance:LoadTemplateSync('Model/Nope/X.obj') == nil").asBool());
    EXPECT_EQ(log.Count(LogType::Warning, "load template fail: Model/Nope/X.obj"), 1);
    EXPECT_EQ(Eval("return keel.ResMgr.LoadTextureSync('Textures/Logo.png').width").asInteger(), 4);
    EXPECT_EQ(Eval("return keel.ResMgr.Instance:GetSprite('Atlas/Common.spriteatlas', 'icon_b').rect.height").asNumber(), 4);

    // Counting from scripts, with a name of their own choosing.
    Eval("keel.ResMgr.LoadBundleSync(keel.ResMgr.GetBundleName('Fonts/x.ttf'), 'ui-package', false)");
    EXPECT_EQ(Referrers(b.fonts), (std::vector<std::string>{"asset:ui-package"}));
    Eval("keel.BundleRef.DelRefByAsset(keel.ResMgr.GetBundleName('Fonts/x.ttf'), 'ui-package')");
    EXPECT_TRUE(Eval("return keel.BundleRef.IsWaiting(keel.ResMgr.GetBundleName('Fonts/x.ttf'))").asBool());

    // Files and the protocol package.
    Eval("keel.ResMgr.WriteDocFile('s/a.txt', 'from lua')");
    EXPECT_EQ(Eval("return keel.ResMgr.ReadDocFile('s/a.txt')").asString(), "from lua");
    // UpdateNet takes base64 text, so the packed bytes are encoded and handed over as a global.
    const Bytes pkg = PackageWriter::Pack({{"gen/net/protocol.pb", ToBytes("pb from lua")}});
    env->Globals().Set("pkg", LuaValue(Util::ToBase64String(pkg)));
    EXPECT_TRUE(Eval("return keel.ResMgr.GetPbFile() == nil").asBool());
    // UpdateNet only stores the package; doPreloadLua then reads it, so GetPbFile has a value only
    // after both, in this order.
    Eval("keel.ResMgr.Instance:UpdateNet(pkg); keel.ResMgr.doPreloadLua('Lua/', 'clientNet.zip')");
    EXPECT_EQ(Eval("return keel.ResMgr.GetPbFile()").asString(), "pb from lua");
}

TEST_F(LuaFace, ErrorsReachScripts) {
    EXPECT_NE(ErrorOf("keel.ResMgr.GetBundleName('UI/Bag_uidef')").find("Length cannot be less than zero"), std::string::npos);
    // The asset exists, but nothing has loaded it in this test, and GetTemplate does not load it.
    EXPECT_NE(ErrorOf("keel.ResMgr.Instance:GetTemplate('Model/UI/Item/Cell.obj')").find("was not present"), std::string::npos);
    EXPECT_NE(ErrorOf("keel.ResMgr.Instance:UpdateNet('%%%')"), "(no error)");
    // A missing material raises, while a missing template comes back as nil.
    EXPECT_NE(ErrorOf("keel.ResMgr.Instance:LoadMaterialSync('Materials/Nope/x.mat')"), "(no error)");
    // The environment keeps working.
    EXPECT_EQ(Eval("return keel.ResMgr.IsFormal()").asBool(), ResMgr::IsFormal());
}

TEST_F(LuaFace, FrameSpreadLoadsAwaitedInACoroutine) {
    // The three globals are how the coroutine reports to C++. The pcall around the last Await
    // turns the failed load into a value, so the coroutine still reaches done = true.
    Eval(R"(
        done, path, failure = false, nil, nil
        keel.Spawn(function()
            local tpl = keel.Await(keel.ResMgr.Instance:LoadTemplate('Model/Hero/Hero.obj'))
            path = tpl.resourcePath
            keel.Await(keel.ResMgr.LoadBundleAsync(keel.ResMgr.GetBundleName('Data/items.txt'), 'script', false))
            local ok, err = pcall(keel.Await, keel.ResMgr.Instance:LoadTemplate('Model/Nope/X.obj'))
            failure = not ok and err or 'no error'
            done = true
        end)
    )");
    EXPECT_FALSE(env->Globals().Get("done").asBool());  // the loads take frames
    // The deadline turns a load that never finishes into a failed assertion instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!env->Globals().Get("done").asBool() && std::chrono::steady_clock::now() < deadline) {
        Tick(1, 0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(env->Globals().Get("done").asBool());
    EXPECT_EQ(env->Globals().Get("path").asString(), "Model/Hero/Hero.obj");
    EXPECT_NE(env->Globals().Get("failure").asString().find("did not load"), std::string::npos);
    EXPECT_EQ(Referrers(b.data), (std::vector<std::string>{"asset:script"}));
    EXPECT_EQ(ResMgr::LoadedTemplates().count("Model/Hero/Hero.obj"), 1u);
}

}  // namespace
}  // namespace keel
