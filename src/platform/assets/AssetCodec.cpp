/*
 * Turns the payload bytes of a bundle entry into a live asset, and holds the format rules that the
 * asset compiler applies to the same data. Decode picks the path by the entry's kind: JSON kinds
 * are parsed, checked and then read, while binary kinds go to their own classes. Bad payloads are
 * reported by a null or false result with a reason. EncodeAtlas and DecodeAtlas are two halves of
 * one binary layout and must change together. No state is kept between calls.
 */
#include "platform/assets/AssetCodec.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/Log.h"
#include "platform/assets/AudioClip.h"
#include "platform/assets/BundleManifest.h"
#include "platform/assets/DataAsset.h"
#include "platform/assets/Material.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/assets/Shader.h"
#include "platform/assets/TextAsset.h"

namespace keel::asset_codec {

namespace {

using nlohmann::json;

// Once this returns true, callers may index v[0] to v[n-1] and convert each element to float
// without an exception from the JSON library.
bool NumberArray(const json& v, std::size_t n) {
    if (!v.is_array() || v.size() != n) return false;
    for (auto& x : v)
        if (!x.is_number()) return false;
    return true;
}

// Appends one key to a JSON pointer. "~" and "/" have a meaning in pointers, so they are escaped:
// key "a/b" under "/floats" gives "/floats/a~1b".
std::string Pointer(std::string_view a, std::string_view key) {
    std::string out(a);
    out += '/';
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

std::optional<json> ParseJson(ByteSpan payload, std::string& reason) {
    // The last argument turns exceptions off; a syntax error then comes back as a discarded value,
    // which is tested next.
    json j = json::parse(payload.begin(), payload.end(), nullptr, false);
    if (j.is_discarded()) {
        reason = "not valid JSON";
        return std::nullopt;
    }
    return j;
}

Ref<Asset> DecodeMaterial(const bundle_format::EntryInfo& e, const json& j, std::string& reason) {
    std::string where;
    // This check must come first. The reads below convert values without testing their types, and
    // the JSON library would throw on a wrong one.
    if (!CheckMaterial(j, where, reason)) {
        reason = where + ": " + reason;
        return nullptr;
    }
    auto m = std::make_shared<Material>(std::string(), e.shortName, e.resourcePath);
    const std::string shader = j.value("shader", std::string());
    // The one "shader" string is either a resource path or a shader name. A material without the
    // key goes through the same test with an empty string.
    if (Material::IsShaderPath(shader))
        m->SetShaderPath(shader);
    else
        m->SetShaderName(shader);
    m->SetRenderQueue(j.value("renderQueue", Material::kDefaultRenderQueue));
    if (auto k = j.find("keywords"); k != j.end())
        for (auto& w : *k) m->EnableKeyword(w.get<std::string>());
    if (auto f = j.find("floats"); f != j.end())
        for (auto& [n, v] : f->items()) m->SetFloat(n, v.get<float>());
    if (auto c = j.find("colors"); c != j.end())
        for (auto& [n, v] : c->items())
            m->SetColor(n, {v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>()});
    if (auto c = j.find("vectors"); c != j.end())
        for (auto& [n, v] : c->items())
            m->SetVector(n, {v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>()});
    if (auto t = j.find("textures"); t != j.end())
        for (auto& [n, v] : t->items()) {
            // Null sets the property to no texture. A string is only passed on as a path; no
            // texture is loaded here.
            if (v.is_null())
                m->SetTexture(n, nullptr);
            else
                m->SetTexturePath(n, v.get<std::string>());
        }
    return m;
}

// Decodes the layout first, then each page image in order, so that textures[i] is the page a
// sprite's page index i refers to. The page spans point into the payload and are used only within
// this call. Pages of an atlas "ui" are named "ui_0", "ui_1" and so on.
Ref<Asset> DecodeAtlasAsset(const bundle_format::EntryInfo& e, ByteSpan payload, std::string& reason) {
    std::vector<ByteSpan> pages;
    std::vector<AtlasSpriteInfo> sprites;
    if (!DecodeAtlas(payload, pages, sprites, reason)) return nullptr;
    std::vector<Ref<Texture2D>> textures;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto t = std::make_shared<Texture2D>(1, 1, e.shortName + "_" + std::to_string(i));
        if (!t->LoadImage(pages[i])) {
            reason = "atlas page " + std::to_string(i) + " is not a decodable image";
            return nullptr;
        }
        textures.push_back(std::move(t));
    }
    // Callers expect null and a reason on failure, so an exception from the constructor is turned
    // into that form here.
    try {
        return std::make_shared<SpriteAtlas>(e.shortName, std::move(textures), std::move(sprites), e.resourcePath);
    } catch (const std::exception& ex) {
        reason = ex.what();
        return nullptr;
    }
}

}  // namespace

// Stops at the first bad value and leaves where and reason untouched on success. All keys are
// optional, but an unknown one fails, so a misspelt "colour" is reported instead of being ignored.
// DecodeMaterial relies on each type test made here; a new key needs a test here and a read there.
bool CheckMaterial(const json& m, std::string& where, std::string& reason) {
    auto fail = [&](std::string w, std::string r) {
        where = std::move(w);
        reason = std::move(r);
        return false;
    };
    if (!m.is_object()) return fail("", "a material must be a JSON object");
    for (auto& [key, v] : m.items()) {
        const std::string p = Pointer("", key);
        if (key == "shader") {
            if (!v.is_string()) return fail(p, "\"shader\" must be a string");
        } else if (key == "renderQueue") {
            // 2000.0 is refused as well, since the JSON library stores it as a floating-point
            // number and not as an integer.
            if (!v.is_number_integer() || v.get<long long>() < -1 || v.get<long long>() > 5000)
                return fail(p, "\"renderQueue\" must be an integer from -1 to 5000");
        } else if (key == "keywords") {
            if (!v.is_array()) return fail(p, "\"keywords\" must be an array of strings");
            for (std::size_t i = 0; i < v.size(); ++i)
                if (!v[i].is_string()) return fail(p + "/" + std::to_string(i), "a keyword must be a string");
        } else if (key == "floats") {
            if (!v.is_object()) return fail(p, "\"floats\" must be an object");
            for (auto& [n, x] : v.items())
                if (!x.is_number()) return fail(Pointer(p, n), "a float property must be a number");
        } else if (key == "colors" || key == "vectors") {
            if (!v.is_object()) return fail(p, "\"" + key + "\" must be an object");
            for (auto& [n, x] : v.items())
                if (!NumberArray(x, 4)) return fail(Pointer(p, n), "expected an array of 4 numbers");
        } else if (key == "textures") {
            if (!v.is_object()) return fail(p, "\"textures\" must be an object");
            for (auto& [n, x] : v.items())
                if (!x.is_string() && !x.is_null())
                    return fail(Pointer(p, n), "a texture property must be a resource path or null");
        } else {
            return fail(p, "unknown key \"" + key + "\"");
        }
    }
    return true;
}

bool CheckDataAsset(const json& d, std::string& where, std::string& reason) {
    if (!d.is_object()) {
        where = "";
        reason = "a data asset must be a JSON object";
        return false;
    }
    auto t = d.find("type");
    // The order matters: the iterator may be used only after the end test, and get_ref throws
    // unless the value is a string.
    if (t == d.end() || !t->is_string() || t->get_ref<const std::string&>().empty()) {
        where = "/type";
        reason = "a data asset needs a \"type\" string";
        return false;
    }
    // Only the key "record" is accepted here, not its content; a missing record passes too.
    for (auto& [key, v] : d.items()) {
        if (key != "type" && key != "record") {
            where = Pointer("", key);
            reason = "unknown key \"" + key + "\"";
            return false;
        }
    }
    return true;
}

// Writes the length of the JSON part in four bytes, the JSON itself, then the page images one
// after another without gaps. The JSON lists the page sizes, from which the reader finds each
// page: with 300 bytes of JSON the first page starts at 304, and if it is 1000 bytes long the
// second starts at 1304.
Bytes EncodeAtlas(const std::vector<Bytes>& pagePngs, const std::vector<AtlasSpriteInfo>& sprites) {
    json pages = json::array();
    for (auto& p : pagePngs) pages.push_back(p.size());
    json list = json::array();
    for (auto& s : sprites)
        list.push_back({{"name", s.name},
                        {"page", s.page},
                        {"rect", {s.rect.x, s.rect.y, s.rect.width, s.rect.height}},
                        {"pivot", {s.pivot.x, s.pivot.y}}});
    const std::string meta = json{{"pages", pages}, {"sprites", list}}.dump();
    std::size_t total = 4 + meta.size();
    for (auto& p : pagePngs) total += p.size();
    Bytes out(total);
    const auto n = static_cast<std::uint32_t>(meta.size());
    // Lowest byte first, whatever the byte order of the machine: 300 is stored as 44, 1, 0, 0.
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
    std::size_t at = 4;
    std::memcpy(out.data() + at, meta.data(), meta.size());
    at += meta.size();
    for (auto& p : pagePngs) {
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!p.empty()) std::memcpy(out.data() + at, p.data(), p.size());
        at += p.size();
    }
    return out;
}

// Appends to pages and sprites, so callers pass empty vectors. After a false result they may hold
// the items read before the error.
bool DecodeAtlas(ByteSpan payload, std::vector<ByteSpan>& pages, std::vector<AtlasSpriteInfo>& sprites,
                 std::string& reason) {
    if (payload.size() < 4) {
        reason = "atlas data truncated";
        return false;
    }
    // Each byte is widened before its shift; as a plain int, a fourth byte of 128 or more would
    // not fit.
    const std::size_t metaSize = static_cast<std::size_t>(payload[0]) | (static_cast<std::size_t>(payload[1]) << 8) |
                                 (static_cast<std::size_t>(payload[2]) << 16) |
                                 (static_cast<std::size_t>(payload[3]) << 24);
    // The size is at least 4 here, so the subtraction cannot wrap. A payload of 100 bytes allows
    // at most 96 bytes of JSON.
    if (metaSize > payload.size() - 4) {
        reason = "atlas data truncated";
        return false;
    }
    const json meta = json::parse(payload.begin() + 4, payload.begin() + 4 + static_cast<std::ptrdiff_t>(metaSize),
                                  nullptr, false);
    // contains comes before each lookup because operator[] on a const JSON object requires the key
    // to exist.
    if (meta.is_discarded() || !meta.is_object() || !meta.contains("pages") || !meta["pages"].is_array() ||
        !meta.contains("sprites") || !meta["sprites"].is_array()) {
        reason = "atlas layout is malformed";
        return false;
    }
    std::size_t pos = 4 + metaSize;
    for (auto& p : meta["pages"]) {
        // pos never passes the end of the payload, so the subtraction cannot wrap. With 1000 bytes
        // and pos at 100, a page of 900 is accepted and one of 901 refused. Bytes left after the
        // last page are not reported.
        if (!p.is_number_unsigned() || p.get<std::uint64_t>() > payload.size() - pos) {
            reason = "atlas page sizes do not match the data";
            return false;
        }
        const auto n = static_cast<std::size_t>(p.get<std::uint64_t>());
        pages.push_back(payload.subspan(pos, n));
        pos += n;
    }
    for (auto& s : meta["sprites"]) {
        if (!s.is_object() || !s.contains("name") || !s["name"].is_string() || !s.contains("page") ||
            !s["page"].is_number_integer() || !s.contains("rect") || !NumberArray(s["rect"], 4) ||
            !s.contains("pivot") || !NumberArray(s["pivot"], 2)) {
            reason = "atlas sprite table is malformed";
            return false;
        }
        AtlasSpriteInfo info;
        info.name = s["name"].get<std::string>();
        const auto page = s["page"].get<long long>();
        // A page number that does not fit an int becomes -1. A plain cast could turn it into a
        // valid-looking index: 4294967296 would become 0. Whether the page exists is not tested
        // here.
        info.page = page < 0 || page > INT32_MAX ? -1 : static_cast<int>(page);
        const auto& r = s["rect"];
        info.rect = {r[0].get<float>(), r[1].get<float>(), r[2].get<float>(), r[3].get<float>()};
        info.pivot = {s["pivot"][0].get<float>(), s["pivot"][1].get<float>()};
        sprites.push_back(std::move(info));
    }
    return true;
}

// The kind says how to read the payload; the bytes are not used to guess it. Font, audio and text
// assets are given their own copy of the bytes.
Ref<Asset> Decode(const bundle_format::EntryInfo& e, ByteSpan payload, std::string& reason) {
    switch (e.kind) {
        case AssetKind::ObjectTemplate:
            return ObjectTemplate::Parse(e.shortName, payload, e.resourcePath, &reason);
        case AssetKind::Texture2D: {
            auto t = std::make_shared<Texture2D>(1, 1, e.shortName, e.resourcePath);
            if (!t->LoadImage(payload)) {
                reason = "not a decodable PNG or JPEG image";
                return nullptr;
            }
            return t;
        }
        case AssetKind::SpriteAtlas:
            return DecodeAtlasAsset(e, payload, reason);
        case AssetKind::Font:
            return std::make_shared<Font>(e.shortName, Bytes(payload.begin(), payload.end()), e.resourcePath);
        case AssetKind::AudioClip:
            return AudioClip::FromEncoded(e.shortName, Bytes(payload.begin(), payload.end()), e.resourcePath, false,
                                          &reason);
        case AssetKind::Material: {
            auto j = ParseJson(payload, reason);
            return j ? DecodeMaterial(e, *j, reason) : nullptr;
        }
        case AssetKind::TextAsset:
            return std::make_shared<TextAsset>(e.shortName, Bytes(payload.begin(), payload.end()), e.resourcePath);
        case AssetKind::DataAsset: {
            auto j = ParseJson(payload, reason);
            if (!j) return nullptr;
            std::string where;
            if (!CheckDataAsset(*j, where, reason)) {
                reason = where + ": " + reason;
                return nullptr;
            }
            const std::string type = (*j)["type"].get<std::string>();
            // A missing "record" is passed on as JSON null.
            auto a = DataAsset::Create(e.shortName, type, j->value("record", json()), e.resourcePath, &reason);
            // An unregistered record type is no failure: the asset is still returned, with a
            // warning in the log.
            if (a && !a->hasTypedRecord())
                Log::Warning("Data asset " + e.shortName + " has record type " + type +
                             " that no code registered; only its fields are available");
            return a;
        }
        case AssetKind::BundleManifest: {
            auto m = BundleManifest::Parse(payload, &reason);
            // Parse is not given the entry, so the name is set afterwards.
            if (m) m->SetName(e.shortName);
            return m;
        }
        case AssetKind::Shader: {
            // Unnamed shaders are named after their resource path without the extension.
            std::string dflt = e.resourcePath.empty() ? e.shortName : e.resourcePath;
            // The dot counts only if no slash follows it: "fx/glow.shader" becomes "fx/glow",
            // while "fx.v2/glow" stays whole.
            if (const auto dot = dflt.rfind('.'); dot != std::string::npos && dflt.find('/', dot) == std::string::npos)
                dflt.erase(dot);
            return Shader::Parse(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()),
                                 std::move(dflt), e.resourcePath, &reason);
        }
        // A sprite has no payload format of its own here, so such an entry is reported as
        // unsupported.
        case AssetKind::Sprite:
            break;
    }
    reason = "unsupported asset kind";
    return nullptr;
}

}  // namespace keel::asset_codec
