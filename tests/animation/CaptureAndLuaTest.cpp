// The screen capture, and the players as scripts drive them.
#include <gtest/gtest.h>

#include "animation/AnimationFixture.h"
#include "animation/AnimationLua.h"
#include "animation/CaptureScreen.h"
#include "lua/bind/Bind.h"
#include "support/LuaTestSupport.h"

namespace keel {
namespace {

using test::AnimationTest;

// Fixture for captures: a capture runs from a component on its own object and delivers its texture
// through a callback.
class CaptureTest : public AnimationTest {
protected:
    Ref<CaptureScreen> Capturer() { return engine->CreateObject("capture_screen")->AddComponent<CaptureScreen>(); }
};

// The callback comes out of Tick, not out of Capture, so the test can still change the scene
// between the two calls and see the change in the picture.
TEST_F(CaptureTest, ACaptureReadsTheFinishedFrameIntoAnRgbTexture) {
    auto heroes = Collection(StandardRecord(1000));
    auto p = Player(heroes, "hero", "idle");
    // A start animation begins at a random phase. Offset 0 followed by the pause pins the player
    // to cell 0, which the pixel checks below rely on.
    p->SetLoopOffset(0);
    p->Pause();
    auto capture = Capturer();
    Ref<Texture2D> got;
    int calls = 0;
    capture->Capture(kW, kH, [&](Ref<Texture2D> t) {
        got = t;
        ++calls;
    });
    EXPECT_EQ(calls, 0);  // at the end of the frame
    // Moved in this frame after the capture was asked for: the picture shows where it ends up.
    p->transform().SetPosition({8, 0, 0});
    Tick();
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(got->format(), TextureFormat::RGB24);
    EXPECT_EQ(got->width(), kW);
    EXPECT_EQ(got->height(), kH);
    // One world unit is one pixel and the origin lies at (32, 32), so a sprite 16 wide at x = 8
    // covers columns 32 to 47. Column 40 is inside it and column 10 is background.
    EXPECT_EQ(test::CellOf(got->GetPixel(40, 32)), 0);
    EXPECT_EQ(got->GetPixel(10, 32), (Rgba32{0, 0, 0, 255}));
    EXPECT_EQ(graphics->renderedFrame(), 1);
    // A smaller capture takes the bottom-left corner of the screen.
    capture->Capture(40, 30, [&](Ref<Texture2D> t) { got = t; });
    Tick();
    EXPECT_EQ(got->width(), 40);
    // GetPixel counts rows from the top, while the screen rows named here count from the bottom:
    // row y of the 30 shows screen row 29 - y. The sprite starts at screen row 24, so row 0 hits
    // it and row 29 misses it.
    EXPECT_EQ(test::CellOf(got->GetPixel(39, 0)), 0);  // screen (39, 29): the sprite's lower part
    EXPECT_EQ(got->GetPixel(39, 29), (Rgba32{0, 0, 0, 255}));  // screen (39, 0): below it
}

// With the back end off the callback must still arrive, with a texture of the asked size, so that
// a waiting caller is not left hanging.
TEST_F(CaptureTest, WithoutPicturesTheCaptureIsBlackOfTheAskedSizeAndSaysWhy) {
    graphics->SetBackend(GraphicsBackend::None);
    Player(Collection(StandardRecord(1000)), "hero", "idle");
    Ref<Texture2D> got;
    Capturer()->Capture(30, 20, [&](Ref<Texture2D> t) { got = t; });
    Tick();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width(), 30);
    EXPECT_EQ(got->height(), 20);
    for (int y = 0; y < 20; y += 5)
        for (int x = 0; x < 30; x += 5) EXPECT_EQ(got->GetPixel(x, y), (Rgba32{0, 0, 0, 255}));
    EXPECT_EQ(log.Count(LogType::Warning, "CaptureScreen: the 30 x 20 capture is black: the renderer's back end is off"), 1);
}

// Adds a Lua environment to the animation fixture, with the standard collection as the global
// "heroes".
class AnimationLuaTest : public AnimationTest {
protected:
    void SetUp() override {
        AnimationTest::SetUp();
        DescribeAnimationLua();
        env = std::make_unique<lua::LuaEnv>();
        heroes = Collection(StandardRecord(1000));
        env->Globals().Set("heroes", lua::LuaValue(lua::LuaObject{heroes, "DataAsset"}));
    }
    // Script globals hold engine objects such as players, so the Lua state has to go before the
    // base class tears the engine down.
    void TearDown() override {
        env.reset();
        AnimationTest::TearDown();
    }
    // Calls share one environment: globals such as player and done carry over to the next call,
    // while a chunk's locals do not.
    lua::LuaValue Eval(const std::string& code) { return test::EvalLua(*env, code); }
    std::string ErrorOf(const std::string& code) { return test::LuaErrorOf(*env, code); }

    std::unique_ptr<lua::LuaEnv> env;
    Ref<DataAsset> heroes;
};

TEST_F(AnimationLuaTest, ScriptsPlayPauseTintAndGetCalledBack) {
    Eval(R"(
        local obj = keel.SceneObject.New("scripted")
        player = keel.EfficientAnimationPlayer.AddTo(obj, heroes, "hero", "idle")
        done = 0
        assert(player.isInit)
        assert(player:PlayAnimationOnce("attack_2", function() done = done + 1 end, 0.5))
    )");
    EXPECT_EQ(Eval("return player.speedScale").asNumber(), 2);  // 4 frames at 4 fps in 0.5 s
    // 5 x 0.125 = 0.625 s passes the asked 0.5 s, so the callback has run and the player holds
    // frame 3, the last of four.
    Tick(5, 0.125f);
    EXPECT_EQ(Eval("return done").asInteger(), 1);
    EXPECT_EQ(Eval("return player:GetFrameNow()").asInteger(), 3);
    Eval(R"(
        player:SetColorTint(keel.Color.New(1, 0, 0, 1), 0.5)
        player:PlayEffect(keel.EfficientAnimationShaderType.Flash, true)
        player:Pause()
    )");
    EXPECT_EQ(Eval("return player.color.r").asNumber(), 0.5);
    // The effect was asked to end by itself, but no time has passed since, so Flash still shows.
    EXPECT_EQ(Eval("return player.playShaderType").asInteger(), 32);
    EXPECT_TRUE(Eval("return player.paused").asBool());
    EXPECT_EQ(Eval("return player:GetAnimationNames('hero')[2]").asString(), "attack_2");
    EXPECT_TRUE(Eval("return player:GetAnimationNames('nobody')").isNil());
    EXPECT_EQ(Eval("return keel.EfficientAnimationShaderType.Name(48)").asString(), "DissipationAndFlash");
    // GetAtlas and GetAnimationLocation count from 0, unlike the Lua table of names above: page 1
    // is the 2 x 2 sheet, and location 1 of page 0 is attack_2, which starts at cell 8.
    EXPECT_EQ(Eval("return player.animationCollectionInfo:GetAtlas(1).colNumber").asInteger(), 2);
    EXPECT_EQ(Eval("return player.animationCollectionInfo:GetAtlas(0):GetAnimationLocation(1).LocationMin").asInteger(), 8);
    EXPECT_EQ(Eval("return player.sceneObject:GetComponent('MeshRenderer').sortingOrder").asInteger(), -9999);
    // A missing name is an argument error, as a null name is an error.
    const std::string err = ErrorOf("player:PlayAnimationLoop(nil)");
    EXPECT_NE(err.find("bad argument"), std::string::npos) << err;
}

TEST_F(AnimationLuaTest, ScriptsCaptureTheScreenAndMeshesAreScriptable) {
    engine->CreateObject("capture_screen")->AddComponent<CaptureScreen>();
    env->Globals().Set("unlit", lua::LuaValue(lua::LuaObject{Material::Create("Unlit/Color", "unlit"), "Material"}));
    // The unit quad scaled to 16 sits at the origin, so it covers pixel (32, 32). The property
    // block supplies the green that the callback reads there.
    Eval(R"(
        local o = keel.SceneObject.New("quad")
        o.transform.localScale = keel.Vector3.New(16, 16, 1)
        local mesh = keel.Mesh.New("quad")
        mesh:SetVertices({keel.Vector3.New(-0.5, -0.5, 0), keel.Vector3.New(0.5, -0.5, 0),
                          keel.Vector3.New(0.5, 0.5, 0), keel.Vector3.New(-0.5, 0.5, 0)})
        mesh:SetTriangles({0, 2, 1, 0, 3, 2})
        o:AddComponent("MeshFilter").sharedMesh = mesh
        local block = keel.MaterialPropertyBlock.New()
        block:SetColor("_Color", keel.Color.New(0, 1, 0, 1))
        local r = o:AddComponent("MeshRenderer")
        r.sharedMaterial = unlit
        r:SetPropertyBlock(block)
        captured = nil
        keel.SceneObject.Find("capture_screen"):GetComponent("CaptureScreen"):Capture(64, 64, function(tex)
            captured = { tex.width, tex.height, tex.format, #tex:EncodeToPNG(), tex:GetPixel(32, 32).g }
        end)
    )");
    Tick();
    ASSERT_FALSE(Eval("return captured").isNil());
    EXPECT_EQ(Eval("return captured[1]").asInteger(), 64);
    EXPECT_EQ(Eval("return captured[3]").asInteger(), 3);
    // A PNG's signature, IHDR and IEND chunks alone take 45 bytes, so a length above 50 means that
    // image data was written too.
    EXPECT_GT(Eval("return captured[4]").asInteger(), 50);
    EXPECT_EQ(Eval("return captured[5]").asNumber(), 1);
    EXPECT_EQ(Eval("return keel.Graphics.drawCalls").asInteger(), 1);
    // One default Tick is 1/30 s. The engine holds it as a float and Lua as a double, so the
    // expected value is divided as a float first and then widened.
    EXPECT_DOUBLE_EQ(Eval("return keel.Shader.GetGlobalVector('_Time').y").asNumber(), static_cast<double>(1.0f / 30));
    EXPECT_TRUE(Eval("return keel.Shader.Find('Keel/EfficientAnimation') ~= nil").asBool());
    // An error in the function ends the capture; the engine logs it and the game goes on.
    Eval(R"(keel.SceneObject.Find("capture_screen"):GetComponent("CaptureScreen"):Capture(8, 8, function() error("boom") end))");
    Tick();
    bool logged = false;
    // Searches for a part of the message, since Lua puts the chunk and line in front of the text
    // given to error().
    for (auto& m : log.messages(LogType::Exception)) logged |= m.find("boom") != std::string::npos;
    EXPECT_TRUE(logged);
    // Sizes no texture can have are refused to the caller at once.
    for (const char* size : {"0, 8", "8, -1", "20000, 8"})
        EXPECT_NE(ErrorOf(std::string(R"(keel.SceneObject.Find("capture_screen"):GetComponent("CaptureScreen"):Capture()") +
                          size + ", function() end)")
                      .find("is out of range"),
                  std::string::npos)
            << size;
}

}  // namespace
}  // namespace keel
