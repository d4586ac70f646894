// The audio classes as the scripts use them.
#include <gtest/gtest.h>

#include "audio/AudioFixture.h"
#include "audio/AudioLua.h"
#include "audio/AudioManager.h"
#include "resources/ResMgrLua.h"
#include "support/LuaTestSupport.h"

namespace keel {
namespace {

// Runs Lua snippets against the audio classes and checks what comes back as text and what changed
// on the C++ side. SetUp describes the resource and audio classes and then creates the Lua
// environment, on top of the engine and banks that AudioTest prepares. Eval returns a snippet's
// result, while ErrorOf returns the message of one expected to fail.
class AudioLua : public test::AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        DescribeResMgrLua();
        DescribeAudioLua();
        env = std::make_unique<lua::LuaEnv>();
    }
    void TearDown() override {
        // The environment goes while the engine still exists; left to the member's destructor, it
        // would outlive AudioTest::TearDown.
        env.reset();
        AudioTest::TearDown();
    }
    lua::LuaValue Eval(const std::string& code) { return test::EvalLua(*env, code); }
    std::string ErrorOf(const std::string& code) { return test::LuaErrorOf(*env, code); }
    std::unique_ptr<lua::LuaEnv> env;
};

TEST_F(AudioLua, TheFacadeAndItsBackEnd) {
    // Music and sounds share one id counter, so the five plays give 1 to 5. "Cave" is the second
    // label of Area, hence 1.0. Intensity moves at one unit per second and no frame runs here, so
    // 0.25 is its target, not its current value. Booleans and nil pass through tostring because
    // table.concat rejects them.
    EXPECT_EQ(Eval(R"(
        local a = keel.AudioMgr.Instance
        assert(a == keel.AudioMgr.GetInstance())
        local music = a:PlayMusic("event:/Music/A")
        local x = a.AudioExtend
        local duck = x:PlaySound("event:/Sfx/Duck", true, false)
        x.SoundVolume = 0.5
        local drone = keel.SceneObject.New("Drone")
        local follow = x:PlaySound3D(drone.transform, "event:/Sfx/Hum", false, false)
        local placed = x:PlaySound3D(keel.Vector3(1, 0, 0), "event:/Sfx/Beep")
        local later = x:PlayMusic3D(keel.Vector3(0, 0, 5), "event:/Music/B", true, 0.5)
        x:SetParameter("Area", "Cave")
        x:SetParameter("Intensity", 0.25)
        local area = x:GetParameter("Area")
        local target = x:GetParameter("Intensity")
        return table.concat({music, duck, follow, placed, later, x.SoundVolume, tostring(x.MusicMute),
            tostring(x:PauseSound(999, true)), tostring(x:StopSound(duck)), area, target,
            tostring(x:GetParameter("Nothing"))}, " ")
    )").asString(),
              "1 2 3 4 5 0.5 false false true 1.0 0.25 nil");
    EXPECT_FLOAT_EQ(ext().SoundVolume(), 0.5f);
    // Duck, Hum and Beep: the stopped Duck stays listed, and music is not counted.
    EXPECT_EQ(ext().soundHolders().size(), 3u);
}

TEST_F(AudioLua, FacadeCallsAndTheirArguments) {
    Eval(R"(
        local a = keel.AudioMgr.Instance
        a:SetGameVolume(0.5)
        a:SetSoundVolume(0.25)
        a:LoadBank("Extra", false)
        a:AudioSuspend()
        a:AudioResume()
        a:StopAllSound()
        a:CleanAudios()
        a:PauseAndDelayPlayMusic(2)
    )");
    // SetGameVolume reaches only the music, and both volumes outlast CleanAudios.
    EXPECT_FLOAT_EQ(ext().MusicVolume(), 0.5f);
    EXPECT_FLOAT_EQ(ext().SoundVolume(), 0.25f);
    EXPECT_EQ(events().loadedBanks().back(), "Extra");
    EXPECT_NE(ErrorOf("keel.AudioMgr.Instance:PlaySound(3)").find("bad argument"), std::string::npos);
    EXPECT_NE(ErrorOf("keel.AudioMgr.Instance.AudioExtend:PlaySound()").find("bad argument"), std::string::npos);
}

TEST_F(AudioLua, TheClipPlayerAndAudioSources) {
    // Both volumes are clamped, 3 and 2 to 1.0. The missing clip takes the overlapping path, whose
    // exception arrives in Lua as an error pcall can catch. A delay of 4410 samples is 0.1 s at
    // 44.1 kHz, and isPlaying is already true during it.
    EXPECT_EQ(Eval(R"(
        assert(keel.AudioManager.getInstance() == nil)
        local o = keel.SceneObject.New("Player")
        local p = o:AddComponent("AudioManager")
        assert(keel.AudioManager.getInstance() == p)
        p.MusicVolume = 3
        p:PlayMusic("Sound/c440.wav", false, 0)
        p:PlayClip("Sound/c700.wav")
        p:PlayClip("Sound/c440.wav", 1, false)
        p:StopClip("Sound/c440.wav")
        local ok, err = pcall(function() p:PlayClip("Sound/none.wav", 1, false) end)
        local s = o:AddComponent("AudioSource")
        s.clip = keel.ResMgr.LoadClipSync("Sound/long440.wav")
        s.volume = 2
        s.loop = true
        s:Play(4410)
        local waiting = s.isPlaying
        p:CleanAudios()
        return table.concat({p.MusicVolume, tostring(ok), tostring(err ~= nil), s.volume, tostring(waiting)}, " ")
    )").asString(),
              "1.0 false true 1.0 true");
}

}  // namespace
}  // namespace keel
