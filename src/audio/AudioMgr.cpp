/*
 * Forwards the facade's calls to one EventAudioExtend back end, which is made the first time
 * something asks for it. Awake publishes the component through shared static state, Init hands
 * over the transform and the master banks, and each Update passes the frame time on.
 */
#include "audio/AudioMgr.h"

#include "platform/Engine.h"
#include "platform/Log.h"
#include "platform/SceneObject.h"
#include "platform/Statics.h"
#include "resources/ResMgr.h"

namespace keel {

KEEL_REGISTER_COMPONENT(AudioMgr)

namespace {

struct AudioMgrState {
    Ref<AudioMgr> instance;
};

// The facade hands a bank on even when it did not load; the path is logged here, where it is
// known, and the back end skips the missing asset.
Ref<TextAsset> LoadBankAsset(const std::string& path) {
    Ref<TextAsset> asset = ResMgr::LoadTextAsset(path);
    if (!Alive(asset)) Log::Error("load bank fail: " + path + ": no such asset");
    return asset;
}

}  // namespace

// Asks Exists before Get, so a call made before Awake simply yields null.
Ref<AudioMgr> AudioMgr::GetInstance() {
    return Statics::Exists<AudioMgrState>() ? Statics::Get<AudioMgrState>().instance : nullptr;
}

AudioMgr* AudioMgr::Instance() { return GetInstance().get(); }

void AudioMgr::Awake() { Statics::Get<AudioMgrState>().instance = std::static_pointer_cast<AudioMgr>(shared_from_this()); }

// Held by shared_ptr because the back end's finish actions capture weak_from_this.
const std::shared_ptr<EventAudioExtend>& AudioMgr::AudioExtendRef() {
    if (!extend_) extend_ = std::make_shared<EventAudioExtend>();
    return extend_;
}

EventAudioExtend& AudioMgr::AudioExtend() { return *AudioExtendRef(); }

// For example, "Master" with isdyna false gives kMaster.
std::string AudioMgr::GetBankPath(std::string_view name, bool isdyna) {
    return std::string(isdyna ? "DynamicRes/SonixResources/" : "SonixResources/") + std::string(name) + ".bytes";
}

void AudioMgr::Init() {
    const std::vector<Ref<TextAsset>> banks = {LoadBankAsset(kMasterStrings), LoadBankAsset(kMaster)};
    AudioExtend().Init(&transform(), banks, kReduceVolume);
}

void AudioMgr::LoadBank(std::string_view name, bool isdyna) {
    Ref<TextAsset> asset = LoadBankAsset(GetBankPath(name, isdyna));
    AudioExtend().LoadBank(asset);
}

void AudioMgr::UnloadBank(std::string_view bankName, bool isdyna) {
    // Skips LoadBankAsset, so a missing asset is not logged here; the asset is fetched again
    // because the back end unloads by its bytes.
    Ref<TextAsset> asset = ResMgr::LoadTextAsset(GetBankPath(bankName, isdyna));
    AudioExtend().UnloadBank(asset);
}

void AudioMgr::Update() {
    Engine& e = engine();
    AudioExtend().FrameUpdate(e.deltaTime(), static_cast<float>(e.realtimeSinceStartup()));
}

}  // namespace keel
