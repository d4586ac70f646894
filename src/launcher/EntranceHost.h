#pragma once
// The launcher component of the root scene object: it enters the core start-up when it starts
// and runs the restart hook one frame after a restart is requested.
#include <functional>
#include <string>

#include "platform/Component.h"

namespace keel {

class EntranceHost : public Component {
    KEEL_COMPONENT(EntranceHost, Component)
public:
    static void DefineMethods(ComponentKind& k);

    // The framework module, its entry class and operation, found by name when the component starts.
    static constexpr const char* kCoreModule = "CodeCore";
    static constexpr const char* kCoreClass = "CoreMain";
    static constexpr const char* kCoreEntry = "Init";

    // The single instance, set when the component starts.
    static EntranceHost* Ins();

    std::function<void()> restartFunc;

    void Start() override;
    unsigned callbacks() const override { return 0; }

    // Runs doRestart on the next frame, never inside the caller.
    void Restart();
    void SetRestartFunc(std::function<void()> func) { restartFunc = std::move(func); }
    void doRestart();

    // Why the start-up stopped, when it did (the client program reports it).
    static const std::string& StartupError();
    static bool StartupDone();
};

}  // namespace keel
