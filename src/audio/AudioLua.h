#pragma once

namespace keel {

// Describes the audio classes for the scripts: keel.AudioMgr, keel.EventAudioExtend (its
// AudioExtend), keel.EventAudioBehaviour, keel.AudioManager, keel.AudioSource,
// keel.AudioListener and keel.EventListener.
void DescribeAudioLua();

}  // namespace keel
