#pragma once
// Whether a machine has anything OpenAL Soft could open an output device on: sound hardware, a
// sound server (running or started on demand), or a configuration that makes an output of its
// own. Loading OpenAL Soft's back ends only to learn that there is none costs a short run more
// than all of its other start-up, so the default output looks first; any sign of sound, even one
// that may turn out not to play, leaves the decision to OpenAL Soft.
#include <map>
#include <string>

namespace keel {

struct SoundSystemView {
    // The file system looked at, "/" on a real machine.
    std::string root = "/";
    // The environment variables that point at a sound system or its configuration (those set).
    std::map<std::string, std::string> env;
    unsigned uid = 0;
    // The directory of the running program ("" when unknown): OpenAL Soft reads a configuration there.
    std::string programDir;

    // This process's view; reads the environment, so call it on the thread that may set it.
    static SoundSystemView Current();
};

// False only when none of the places OpenAL Soft's back ends reach show any sign of sound.
bool MayHaveSoundOutput(const SoundSystemView& view);

}  // namespace keel
