/*
 * Turns the JSON description of an audio bank into an encoded bank asset, refusing bad input with
 * the JSON pointer of the field. CompileBank makes one BankSource per description and calls Build,
 * which parses the text and takes one of two ways: a "strings" key leads to a table of ids and
 * paths, anything else to parameters and events. Both ways fill one shared bank_ and record the
 * files they read in inputs_; index maps lead from names and paths to positions in the bank.
 * Parameters must run before Events, because automations are resolved against the parameters
 * already registered.
 */
#include "platform/assets/BankCompiler.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <map>
#include <set>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/assets/AudioClip.h"
#include "platform/assets/CompilerSupport.h"
#include "platform/assets/SoundBank.h"

namespace keel {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class BankSource {
public:
    // Both arguments are kept as references, so the root and the path must outlive the object;
    // CompileBank's own parameters do.
    BankSource(const fs::path& root, const std::string& path) : root_(root), path_(path) {}

    // Never returns, and the code relies on it: after a check such as p == a.end() has called Bad,
    // the next line uses the iterator without an else.
    [[noreturn]] void Bad(const std::string& at, const std::string& why) const {
        compile::Fail(path_, (at.empty() ? "/" : at) + ": " + why);
    }

    // Refuses anything that is not an object as well, so callers can go straight on to find() on
    // the same value. An unknown key is reported under its own pointer, for example
    // /events/event:~1a/volum.
    void OnlyKeys(const json& obj, const std::string& at, std::initializer_list<std::string_view> keys) const {
        if (!obj.is_object()) Bad(at, "must be a JSON object");
        for (auto& [k, v] : obj.items()) {
            bool known = false;
            for (auto key : keys) known = known || k == key;
            if (!known) Bad(at + "/" + compile::PointerSegment(k), "unknown key \"" + k + "\"");
        }
    }

    // Reads an optional number. A missing key returns dflt without a range check, so the caller's
    // default has to lie in range itself; both bounds, where given, are inclusive.
    float Number(const json& obj, const char* key, const std::string& at, float dflt,
                 std::optional<float> lo = std::nullopt, std::optional<float> hi = std::nullopt) const {
        auto it = obj.find(key);
        if (it == obj.end()) return dflt;
        const std::string here = at + "/" + key;
        const double v = it->is_number() ? it->get<double>() : NAN;
        // Catches wrong types too, which became NAN above. The limit of 3e38 lies just under the
        // largest float, about 3.4e38, so the cast at the end cannot overflow.
        if (!std::isfinite(v) || v > 3e38 || v < -3e38) Bad(here, "must be a number");
        if (lo && v < *lo) Bad(here, "must not be below " + Text(*lo));
        if (hi && v > *hi) Bad(here, "must not be above " + Text(*hi));
        return static_cast<float>(v);
    }

    // The clip at a path written in the description: its index in the bank's clips.
    std::uint32_t Clip(const std::string& written, const std::string& at) {
        if (written.empty()) Bad(at, "an empty clip path");
        // The source-relative path is the key, so two spellings that SourceRelative maps to the
        // same path share one stored clip.
        const std::string rel = compile::SourceRelative(written);
        if (auto it = clipIndex_.find(rel); it != clipIndex_.end()) return it->second;
        Bytes bytes;
        if (!compile::ReadWhole(root_ / rel, bytes)) Bad(at, "cannot read the clip " + rel);
        std::string why;
        // Decoding now proves that the samples can be read, not just the header. The clip c only
        // serves the checks and the format fields; the bank keeps the file's own bytes.
        Ref<AudioClip> c = AudioClip::FromEncoded("clip", bytes, {}, true, &why);
        if (!c) Bad(at, "the clip " + rel + " does not decode: " + why);
        if (c->channels() > 2) Bad(at, "the clip " + rel + " has " + std::to_string(c->channels()) + " channels; banks hold mono and stereo clips");
        if (c->samples() < 1) Bad(at, "the clip " + rel + " holds no samples");
        bank::Clip clip;
        clip.encoding = c->format() == AudioClip::Format::Vorbis ? bank::Encoding::Vorbis : bank::Encoding::Wav;
        clip.channels = c->channels();
        clip.frequency = c->frequency();
        // samples() counts frames per channel, so one second of stereo at 48000 Hz is 48000 here,
        // not 96000.
        clip.frames = static_cast<std::uint32_t>(c->samples());
        // The bytes move into data_ first, since clip.data points into them and the local is gone
        // on return. Growing a deque at its end leaves its elements where they are, so the clips
        // added earlier stay good.
        data_.push_back(std::move(bytes));
        clip.data = data_.back();
        const auto index = static_cast<std::uint32_t>(bank_.clips.size());
        bank_.clips.push_back(clip);
        clipIndex_.emplace(rel, index);
        inputs_.push_back(rel);
        return index;
    }

    // Serves whole events and single clips alike; a missing key gives an empty list. Parameters
    // are stored by index, not by name.
    std::vector<bank::Automation> Automation(const json& obj, const std::string& at) const {
        std::vector<bank::Automation> out;
        auto it = obj.find("automation");
        if (it == obj.end()) return out;
        const std::string list = at + "/automation";
        if (!it->is_array()) Bad(list, "must be an array");
        for (std::size_t i = 0; i < it->size(); ++i) {
            const json& a = (*it)[i];
            const std::string here = list + "/" + std::to_string(i);
            OnlyKeys(a, here, {"parameter", "target", "points"});
            bank::Automation out1;
            auto p = a.find("parameter");
            if (p == a.end() || !p->is_string()) Bad(here + "/parameter", "must name a parameter of this bank");
            auto pi = parameterIndex_.find(p->get<std::string>());
            if (pi == parameterIndex_.end()) Bad(here + "/parameter", "no parameter \"" + p->get<std::string>() + "\" in this bank");
            out1.parameter = pi->second;
            auto t = a.find("target");
            const std::string target = t != a.end() && t->is_string() ? t->get<std::string>() : "";
            if (target == "volume") out1.target = bank::Target::Volume;
            else if (target == "pitch") out1.target = bank::Target::Pitch;
            else Bad(here + "/target", "must be \"volume\" or \"pitch\"");
            auto pts = a.find("points");
            // At least one point is required. A single one is enough, as the test for increasing
            // values only starts with the second.
            if (pts == a.end() || !pts->is_array() || pts->empty()) Bad(here + "/points", "must be a non-empty array of [value, factor]");
            for (std::size_t k = 0; k < pts->size(); ++k) {
                const json& pt = (*pts)[k];
                const std::string ph = here + "/points/" + std::to_string(k);
                if (!pt.is_array() || pt.size() != 2 || !pt[0].is_number() || !pt[1].is_number())
                    Bad(ph, "must be [value, factor]");
                const double x = pt[0].get<double>(), y = pt[1].get<double>();
                if (!std::isfinite(x) || !std::isfinite(y) || y < 0 || y > 100) Bad(ph, "the factor must be a number from 0 to 100");
                if (!out1.points.empty() && x <= out1.points.back().first) Bad(ph, "values must increase from point to point");
                out1.points.emplace_back(static_cast<float>(x), static_cast<float>(y));
            }
            out.push_back(std::move(out1));
        }
        return out;
    }

    // Walks the object in the order of its keys, which nlohmann::json sorts, so the indices follow
    // the names and not the text: "wind" written before "rain" still gets index 1, and "rain" 0.
    void Parameters(const json& desc) {
        auto it = desc.find("parameters");
        if (it == desc.end()) return;
        if (!it->is_object()) Bad("/parameters", "must be an object of parameters by name");
        for (auto& [name, p] : it->items()) {
            const std::string at = "/parameters/" + compile::PointerSegment(name);
            if (name.empty()) Bad(at, "a parameter needs a name");
            bank::Parameter par;
            par.name = name;
            // The key "labels" picks the labelled form, in which min and max are unknown keys.
            // Every other value goes to the numeric branch, where OnlyKeys refuses what is not an
            // object.
            if (p.is_object() && p.contains("labels")) {
                OnlyKeys(p, at, {"labels", "default", "seekSpeed"});
                const json& labels = p["labels"];
                if (!labels.is_array() || labels.empty()) Bad(at + "/labels", "must be a non-empty array of names");
                std::set<std::string> seen;
                for (std::size_t i = 0; i < labels.size(); ++i) {
                    if (!labels[i].is_string() || labels[i].get_ref<const std::string&>().empty())
                        Bad(at + "/labels/" + std::to_string(i), "must be a non-empty string");
                    if (!seen.insert(labels[i].get<std::string>()).second)
                        Bad(at + "/labels/" + std::to_string(i), "the label \"" + labels[i].get<std::string>() + "\" is given twice");
                    par.labels.push_back(labels[i].get<std::string>());
                }
                par.min = 0;
                // Three labels give the range 0 to 2. The list is known to be non-empty here, so
                // the subtraction cannot wrap.
                par.max = static_cast<float>(par.labels.size() - 1);
                if (auto d = p.find("default"); d != p.end()) {
                    if (d->is_string()) {
                        auto l = std::find(par.labels.begin(), par.labels.end(), d->get<std::string>());
                        if (l == par.labels.end()) Bad(at + "/default", "no label \"" + d->get<std::string>() + "\"");
                        par.defaultValue = static_cast<float>(l - par.labels.begin());
                    } else if (d->is_number_integer() && d->get<long long>() >= 0 &&
                               d->get<long long>() < static_cast<long long>(par.labels.size())) {
                        // A whole number is the index itself: with two labels 0 and 1 pass, while
                        // 2, -1 and 1.0 are refused.
                        par.defaultValue = static_cast<float>(d->get<long long>());
                    } else {
                        Bad(at + "/default", "must be a label or the index of one");
                    }
                }
            } else {
                OnlyKeys(p, at, {"min", "max", "default", "seekSpeed"});
                par.min = Number(p, "min", at, 0);
                par.max = Number(p, "max", at, 1);
                if (par.max < par.min) Bad(at + "/max", "must not be below min");
                par.defaultValue = Number(p, "default", at, par.min, par.min, par.max);
            }
            par.seekSpeed = Number(p, "seekSpeed", at, 0, 0);
            parameterIndex_.emplace(name, static_cast<std::uint32_t>(bank_.parameters.size()));
            bank_.parameters.push_back(std::move(par));
        }
    }

    void Events(const json& desc) {
        auto it = desc.find("events");
        if (it == desc.end() || !it->is_object()) Bad("/events", "a bank needs an \"events\" object of events by path");
        for (auto& [path, e] : it->items()) {
            const std::string at = "/events/" + compile::PointerSegment(path);
            // The prefix is seven characters long, so a path needs at least one more: "event:/a"
            // passes, "event:/" alone does not.
            if (!path.starts_with("event:/") || path.size() <= 7) Bad(at, "an event path starts with \"event:/\"");
            OnlyKeys(e, at, {"clips", "mode", "loop", "volume", "distance", "automation"});
            bank::Event ev;
            // Strings calls bank::Id on the same full path, prefix included, which is what lets
            // its table lead to this event.
            ev.id = bank::Id(path);
            // The mode is read before the clips, because the checks on each clip below depend on
            // it.
            if (auto m = e.find("mode"); m != e.end()) {
                const std::string mode = m->is_string() ? m->get<std::string>() : "";
                if (mode == "layers") ev.mode = bank::Mode::Layers;
                else if (mode == "sequence") ev.mode = bank::Mode::Sequence;
                else if (mode == "random") ev.mode = bank::Mode::Random;
                else Bad(at + "/mode", "must be \"layers\", \"sequence\" or \"random\"");
            }
            if (auto l = e.find("loop"); l != e.end()) {
                if (!l->is_boolean()) Bad(at + "/loop", "must be true or false");
                ev.loop = l->get<bool>();
            }
            ev.volume = Number(e, "volume", at, 1, 0, 100);
            if (auto d = e.find("distance"); d != e.end()) {
                // The tests go from shape to value, so get<double>() is reached only for two
                // numbers. [5, 5] passes, while [0, 10] and [10, 5] do not.
                if (!d->is_array() || d->size() != 2 || !(*d)[0].is_number() || !(*d)[1].is_number() ||
                    !((*d)[0].get<double>() > 0) || (*d)[1].get<double>() < (*d)[0].get<double>() ||
                    !std::isfinite((*d)[1].get<double>()))
                    Bad(at + "/distance", "must be [min, max] with 0 < min <= max");
                ev.minDistance = (*d)[0].get<float>();
                ev.maxDistance = (*d)[1].get<float>();
            }
            auto clips = e.find("clips");
            if (clips == e.end() || !clips->is_array() || clips->empty()) Bad(at + "/clips", "an event needs a non-empty \"clips\" array");
            for (std::size_t i = 0; i < clips->size(); ++i) {
                const json& c = (*clips)[i];
                const std::string here = at + "/clips/" + std::to_string(i);
                bank::Layer layer;
                if (c.is_string()) {
                    layer.clip = Clip(c.get<std::string>(), here);
                } else if (c.is_object()) {
                    // A sequence plays on one voice: its clips share one level.
                    if (ev.mode == bank::Mode::Sequence) OnlyKeys(c, here, {"clip"});
                    OnlyKeys(c, here, {"clip", "volume", "automation"});
                    auto p = c.find("clip");
                    if (p == c.end() || !p->is_string()) Bad(here + "/clip", "must be the path of a clip");
                    layer.clip = Clip(p->get<std::string>(), here + "/clip");
                    layer.volume = Number(c, "volume", here, 1, 0, 100);
                    layer.automation = Automation(c, here);
                } else {
                    Bad(here, "a clip is a path or an object with \"clip\"");
                }
                // Comparing with the first layer is enough, as clips that equal it equal each
                // other. The first clip has nothing to compare with and sets the format.
                if (ev.mode == bank::Mode::Sequence && !ev.layers.empty()) {
                    const bank::Clip& first = bank_.clips[ev.layers.front().clip];
                    const bank::Clip& now = bank_.clips[layer.clip];
                    if (now.channels != first.channels || now.frequency != first.frequency)
                        Bad(here, "the clips of a sequence must share channels and sample rate");
                }
                ev.layers.push_back(std::move(layer));
            }
            ev.automation = Automation(e, at);
            bank_.events.push_back(std::move(ev));
        }
    }

    void Strings(const json& desc) {
        // Build comes here only after finding the key: operator[] on a const json needs it to
        // exist.
        const json& list = desc["strings"];
        if (!list.is_array()) Bad("/strings", "must be an array of bank description paths");
        std::map<std::uint64_t, std::string> ids;
        auto add = [&](bank::StringKind kind, const std::string& path, const std::string& at) {
            // "bank:/" is six characters, so a bank's id is made from the bare name, the way Build
            // sets bank_.id: "bank:/Master" gives Id("Master"). Event ids keep their prefix.
            const std::uint64_t id = kind == bank::StringKind::Bank ? bank::Id(path.substr(6)) : bank::Id(path);
            // emplace leaves an existing entry alone and returns it, so pos->second is the earlier
            // path. Equal paths mean a repeated entry; different ones came out with the same
            // 64-bit id, and a lookup by id could not tell them apart.
            if (auto [pos, fresh] = ids.emplace(id, path); !fresh)
                Bad(at, pos->second == path ? path + " is listed twice" : path + " and " + pos->second + " share an id");
            bank_.strings.push_back({id, kind, path});
        };
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = "/strings/" + std::to_string(i);
            if (!list[i].is_string() || compile::Extension(list[i].get<std::string>()) != ".bank")
                Bad(at, "must be the path of a bank description (.bank)");
            const std::string rel = compile::SourceRelative(list[i].get<std::string>());
            Bytes bytes;
            if (!compile::ReadWhole(root_ / rel, bytes)) Bad(at, "cannot read " + rel);
            inputs_.push_back(rel);
            json other;
            try {
                other = compile::ParseSource(rel, bytes);
            } catch (const std::exception& e) {
                Bad(at, e.what());
            }
            // A description that lists itself, or another strings bank, holds "strings" and is
            // refused here.
            if (!other.is_object() || other.contains("strings")) Bad(at, rel + " is not a sound bank description");
            auto events = other.find("events");
            if (events == other.end() || !events->is_object()) Bad(at, rel + " has no \"events\" object");
            add(bank::StringKind::Bank, "bank:/" + compile::FileStem(rel), at);
            for (auto& [path, e] : events->items()) add(bank::StringKind::Event, path, at);
        }
    }

    CompiledAsset Build(ByteSpan content) {
        const json desc = compile::ParseSource(path_, content);
        if (!desc.is_object()) Bad("", "a bank description must be a JSON object");
        bank_.name = compile::FileStem(path_);
        bank_.id = bank::Id(bank_.name);
        if (desc.contains("strings")) {
            // Beside "strings" no other key is allowed, so one description cannot mix the two
            // kinds of bank.
            OnlyKeys(desc, "", {"strings"});
            bank_.type = bank::Type::Strings;
            Strings(desc);
        } else {
            OnlyKeys(desc, "", {"parameters", "events"});
            bank_.type = bank::Type::Sound;
            Parameters(desc);
            Events(desc);
        }
        CompiledAsset out;
        out.kind = AssetKind::TextAsset;
        out.payload = bank::Encode(bank_);
        out.inputs = inputs_;
        return out;
    }

private:
    // %g keeps the limits in messages short: 100 is printed as "100", where std::to_string would
    // give "100.000000".
    static std::string Text(float v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
        return buf;
    }

    const fs::path& root_;
    const std::string& path_;
    bank::Bank bank_;
    std::deque<Bytes> data_;  // clip files, which the bank's clips point into
    std::map<std::string, std::uint32_t> clipIndex_;
    std::map<std::string, std::uint32_t> parameterIndex_;
    std::vector<std::string> inputs_;
};

}  // namespace

CompiledAsset CompileBank(const fs::path& sourceRoot, const std::string& resourcePath, ByteSpan content) {
    BankSource source(sourceRoot, resourcePath);
    return source.Build(content);
}

}  // namespace keel
