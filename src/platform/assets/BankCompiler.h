#pragma once
// Builds an audio bank (SoundBank.h) from a bank description, a JSON file with the extension
// ".bank" in the resource tree. The bank is named after the file ("Master.bank" is the bank
// "Master") and goes into the bundle as a text asset of the same short name, so
// "SonixResources/Master.bank" is loaded as "SonixResources/Master.bytes".
//
// A sound bank:
//   {"parameters": {name: parameter, ...},             global parameters (optional)
//    "events": {"event:/path": event, ...}}
//   parameter: {"min": number (0), "max": number (1), "default": number (min),
//               "seekSpeed": units per second (0: a new value is taken at once)}
//           or {"labels": [label, ...], "default": label or index (0), "seekSpeed": ...}:
//               the values 0 .. n-1, each named by its label
//   event: {"clips": [clip, ...]                        at least one
//           "mode": "layers" | "sequence" | "random"   ("layers": all clips together;
//                                                        "sequence": one after the other, the
//                                                        clips sharing channels and sample rate;
//                                                        "random": one clip picked per start)
//           "loop": bool (false), "volume": number >= 0 (1),
//           "distance": [min, max] ([1, 50]): 3D attenuation distances,
//           "automation": [automation, ...] ([])}
//   clip: a path, or {"clip": path, "volume": number >= 0 (1), "automation": [automation, ...]}.
//         A path is a resource path, or relative to the source root when it starts with
//         "Assets/"; the file (WAV or Ogg Vorbis, mono or stereo) is stored in the bank as it is,
//         once however many events use it.
//   automation: {"parameter": name of a parameter of this bank, "target": "volume" | "pitch",
//                "points": [[parameter value, factor], ...]} with increasing values: the factor
//                multiplies the volume or pitch, interpolated linearly between the points.
//
// A strings bank:
//   {"strings": [path of a bank description, ...]}: maps the event paths of those banks (and their
//   bank names) to ids, so that events can be found by path.
//
// Errors name the description and the JSON pointer of the field ("/events/event:~1Music~1Town/
// clips/0: cannot read Assets/Sound/town.ogg").
#include <filesystem>
#include <string>

#include "platform/assets/AssetCompiler.h"

namespace keel {

CompiledAsset CompileBank(const std::filesystem::path& sourceRoot, const std::string& resourcePath, ByteSpan content);

}  // namespace keel
