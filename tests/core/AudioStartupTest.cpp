// Start-up steps 7 and 15 with the sample game's banks, and a restart that leaves audio alone.
#include <gtest/gtest.h>

#include "audio/AudioMgr.h"
#include "launcher/EntranceHost.h"
#include "platform/audio/AudioSource.h"
#include "platform/audio/Mixer.h"
#include "platform/physics/Camera.h"
#include "support/AudioSignal.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

// Drives the start-up and one restart against real sample banks and checks that the audio side
// survives both. SetUp only lays out files, the mixer and the scene; nothing starts until the test
// calls Tick. The first Tick runs the start-up, the second the restart that the sample's module
// asks for. The test keeps the facade, its back end and one sound holder from before the restart
// and compares them with what is there afterwards.
class AudioStartup : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(test::CopySampleGame(appDir())) << "build the sample first";
        // The memory output keeps the mixed samples, which the last check reads back through
        // rendered().
        ASSERT_TRUE(engine->service<Mixer>().Open(AudioOutput{AudioOutput::Kind::Memory, {}}));
        root = engine->CreateObject("Root");
        root->AddComponent<EntranceHost>();
        engine->CreateObject("capture_screen");
        camera = engine->CreateObject("Main Camera");
        camera->SetTag("MainCamera");
        camera->AddComponent<Camera>();
        // The start-up has to swap this listener for an EventListener, so it must be present
        // before the first Tick.
        camera->AddComponent<AudioListener>();
    }
    Ref<SceneObject> root, camera;
};

TEST_F(AudioStartup, TheFacadeStartsWithTheMasterBanksAndTheRestartLeavesAudioAlone) {
    Tick();
    ASSERT_TRUE(EntranceHost::StartupDone()) << EntranceHost::StartupError();
    ASSERT_EQ(root->GetComponents<AudioMgr>().size(), 1u);
    const Ref<AudioMgr> facade = AudioMgr::GetInstance();
    ASSERT_EQ(facade, root->GetComponent<AudioMgr>());
    EventSystem& events = engine->service<EventSystem>();
    EXPECT_EQ(events.loadedBanks(), (std::vector<std::string>{"Master.strings", "Master"}));
    EXPECT_NE(camera->GetComponent<EventListener>(), nullptr);
    EXPECT_EQ(camera->GetComponent<AudioListener>(), nullptr);

    // A looping event started before the restart plays on through it, on the same holder.
    EventAudioExtend* backEnd = &facade->AudioExtend();
    const int id = backEnd->PlaySound("event:/Music/Battle", false, false);
    const Ref<EventAudioBehaviour> holder = backEnd->soundHolders().back();
    Mixer& mixer = engine->service<Mixer>();
    // The clock counts samples, so dividing by the output rate gives seconds, and the cast keeps
    // the fraction. The mark is taken before the restart, as the start of the stretch measured at
    // the end.
    const double before = static_cast<double>(mixer.clock()) / test::kOutRate;
    Tick();  // the restart the sample's module asks for on its first entry
    ASSERT_EQ(log.Count(LogType::Log, "GameMain.Init ran (entry 2)"), 1);
    Tick(10);
    EXPECT_EQ(AudioMgr::GetInstance(), facade);
    EXPECT_EQ(&facade->AudioExtend(), backEnd);
    EXPECT_EQ(holder->Uuid, id);
    EXPECT_EQ(holder->instance().playbackState(), PlaybackState::Playing);
    const auto banks = events.loadedBanks();
    // Only the first two banks are compared, since the restarted game may have loaded more after
    // them.
    EXPECT_EQ(std::vector<std::string>(banks.begin(), banks.begin() + 2),
              (std::vector<std::string>{"Master.strings", "Master"}));
    // A playing state alone would not prove sound, so the rendered signal must also be louder than
    // near silence.
    EXPECT_GT(test::Rms(mixer.rendered(), 0, before, 0.3), 0.01);
}

}  // namespace
}  // namespace keel
