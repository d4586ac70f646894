#pragma once
// The framework module's entry: the start-up, entering the game, and the full restart.
#include <string>

namespace keel {

class EntranceHost;

class CoreMain {
public:
    static constexpr int defaultWidth = 1334;
    static constexpr int defaultHeight = 750;

    static EntranceHost* Instance();
    // Seconds of real time since the application started; each read is also stored.
    static float MainTime();

    static std::string& SaveAccount();
    static bool& NeedRestart();

    static void Init();
    static void Restart();
    static void doRestart();
    static void setScreenMatch();
    static void gotoGame();
};

}  // namespace keel
