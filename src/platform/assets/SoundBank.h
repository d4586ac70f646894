#pragma once
// The audio bank format of the event audio middleware (platform/audio/EventSystem.h). `keel
// bundle` builds one bank from each bank description (".bank", BankCompiler.h); the game loads it
// as a raw-bytes asset. All integers are little-endian, floats are IEEE-754 single precision, a
// string is a u32 byte count followed by that many UTF-8 bytes.
//
// Header (24 bytes):
//   0   "KBNK"
//   4   u16  version, 1
//   6   u16  type: 1 sound bank, 2 strings bank
//   8   u64  bank id: Id(name)
//   16  u32  body size: the bytes after the header (the file holds nothing else)
//   20  u32  CRC-32 of the body
//
// Sound bank body:
//   string name
//   u32 parameter count; per parameter:
//       string name; f32 min, max, default, seek speed (units per second, 0: jumps at once);
//       u32 label count; labels (strings). A labelled parameter takes the values 0 .. count-1,
//       label i naming value i.
//   u32 clip count; per clip (the sample data, the encoded file as it was):
//       u8 encoding (1 WAV, 2 Ogg Vorbis); u8 channels (1 or 2); u16 0; u32 sample rate;
//       u32 frames; u32 byte count; bytes
//   u32 event count; per event:
//       u64 id: Id(path); u8 mode (0 layers: every clip at once, 1 sequence: one after the other,
//       2 random: one clip picked at each start); u8 flags (bit 0: loop); u16 0;
//       f32 volume; f32 min distance; f32 max distance (3D attenuation: full level up to the
//       min distance, inverse-distance roll-off up to the max distance);
//       u32 layer count; per layer: u32 clip index; f32 volume; automation list
//       automation list of the event
//   automation list: u32 count; per automation: u32 parameter index (this bank's);
//       u8 target (0 volume, 1 pitch); u8 0, 0, 0; u32 point count (at least 1);
//       points: f32 parameter value, f32 factor; values strictly increasing. Between points the
//       factor is interpolated linearly, outside them it holds the nearest point's.
//
// Strings bank body:
//   string name
//   u32 entry count; per entry: u64 id; u8 kind (1 event, 2 bank); string path
//   Events are found by path only through a loaded strings bank, which maps "event:/..." paths
//   to the ids of events in the sound banks (and bank names to bank ids).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Bytes.h"

namespace keel::bank {

constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderSize = 24;

enum class Type : std::uint16_t { Sound = 1, Strings = 2 };
enum class Encoding : std::uint8_t { Wav = 1, Vorbis = 2 };
enum class Mode : std::uint8_t { Layers = 0, Sequence = 1, Random = 2 };
enum class Target : std::uint8_t { Volume = 0, Pitch = 1 };
enum class StringKind : std::uint8_t { Event = 1, Bank = 2 };

struct Parameter {
    std::string name;
    float min = 0, max = 1, defaultValue = 0, seekSpeed = 0;
    std::vector<std::string> labels;
};

struct Automation {
    std::uint32_t parameter = 0;
    Target target = Target::Volume;
    std::vector<std::pair<float, float>> points;  // (parameter value, factor)
    float Evaluate(float value) const;
};

struct Clip {
    Encoding encoding = Encoding::Wav;
    int channels = 1;
    int frequency = 0;
    std::uint32_t frames = 0;
    ByteSpan data;  // into the bytes the bank was decoded from (or is encoded from)
    double length() const { return frequency > 0 ? static_cast<double>(frames) / frequency : 0.0; }
};

struct Layer {
    std::uint32_t clip = 0;
    float volume = 1;
    std::vector<Automation> automation;
};

struct Event {
    std::uint64_t id = 0;
    Mode mode = Mode::Layers;
    bool loop = false;
    float volume = 1, minDistance = 1, maxDistance = 50;
    std::vector<Layer> layers;
    std::vector<Automation> automation;
};

struct StringEntry {
    std::uint64_t id = 0;
    StringKind kind = StringKind::Event;
    std::string path;
};

struct Bank {
    Type type = Type::Sound;
    std::uint64_t id = 0;
    std::string name;
    std::vector<Parameter> parameters;  // sound banks
    std::vector<Clip> clips;
    std::vector<Event> events;
    std::vector<StringEntry> strings;  // strings banks
};

struct Header {
    Type type = Type::Sound;
    std::uint64_t id = 0;
};

// 64-bit FNV-1a of the text: the id of an event path or a bank name.
std::uint64_t Id(std::string_view text);

Bytes Encode(const Bank& bank);
// The whole bank, checked: nullopt with a reason for bytes that are not a bank, a truncated or
// damaged bank, or one whose references do not hold. Clip data point into `bytes`.
std::optional<Bank> Decode(ByteSpan bytes, std::string* reason = nullptr);
// The header alone (magic, version and type checked).
std::optional<Header> PeekHeader(ByteSpan bytes, std::string* reason = nullptr);

}  // namespace keel::bank
