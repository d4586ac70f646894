/*
 * Defines the stb function pointers and turns a failed load into false with a reason.
 */
#include "platform/assets/StbApi.h"

#include <atomic>

#include "platform/Log.h"

namespace keel {

KEEL_LAZY_DEFINE(KEEL_STB_FUNCTIONS, LoadStb, "libstb.so.0")

bool StbLoaded(std::string* reason) {
    try {
        LoadStb();
        return true;
    } catch (const std::exception& e) {
        static std::atomic<bool> said{false};
        // exchange lets a single caller see false, even when several threads fail together.
        if (!said.exchange(true)) Log::Error(std::string(e.what()) + "; images and Ogg Vorbis clips cannot be read");
        if (reason) *reason = e.what();
        return false;
    }
}

}  // namespace keel
