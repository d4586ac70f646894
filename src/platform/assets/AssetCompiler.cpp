/*
 * Turns source files into the payloads that bundles store, and rejects bad sources with an
 * AssetCompileError that names the file and, for JSON sources, the place in it. Compile chooses a
 * path by file name: JSON sources are parsed, checked and written out again, images, fonts, sounds
 * and shaders are checked and copied unchanged, and atlases, UI packages and banks have compilers
 * of their own. Besides the payload, a result carries refs, the resource paths it points to, and
 * inputs, further files and folders it was built from. The checks shared with asset_codec keep the
 * output readable by its Decode.
 */
#include "platform/assets/AssetCompiler.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/assets/AssetCodec.h"
#include "platform/assets/AssetRef.h"
#include "platform/assets/AtlasPacker.h"
#include "platform/assets/AudioClip.h"
#include "platform/assets/BankCompiler.h"
#include "platform/assets/CompilerSupport.h"
#include "platform/assets/DataAsset.h"
#include "platform/assets/ImageCodec.h"
#include "platform/assets/Material.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/assets/Shader.h"
#include "platform/assets/TextAsset.h"
#include "platform/assets/UIPackageDesc.h"

namespace keel {

namespace fs = std::filesystem;
using nlohmann::json;

namespace compile {

// Does not return. Callers depend on that: after a Fail they go on as if the tested condition
// held.
void Fail(const std::string& path, const std::string& reason) { throw AssetCompileError(path + ": " + reason); }

// Returns the last extension in lower case with its dot, so "UI/Icon.PNG" gives ".png". A dot in a
// folder name does not count: "v1.2/readme" gives an empty string.
std::string Extension(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return AsciiLower(path.substr(dot));
}

json ParseSource(const std::string& path, ByteSpan content) {
    try {
        return json::parse(content.begin(), content.end());
    } catch (const json::parse_error& e) {
        // The library's text already carries "line L, column C"; drop its bracketed id.
        std::string msg = e.what();
        if (auto close = msg.find("] "); msg.starts_with("[json.exception") && close != std::string::npos)
            msg.erase(0, close + 2);
        Fail(path, msg);
    }
}

// Keeps the case of the name, unlike AssetShortName: "Icons/Coin.png" gives "Coin". Atlas sprites
// get their default names from this.
std::string FileStem(std::string_view path) {
    const auto slash = path.find_last_of('/');
    std::string_view f = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = f.rfind('.');
    return std::string(dot == std::string_view::npos ? f : f.substr(0, dot));
}

// Takes the size from the end position, then reads in one go. An empty file succeeds with empty
// output, and a stream that cannot report its position fails.
bool ReadWhole(const fs::path& p, Bytes& out) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return false;
    f.seekg(0, std::ios::end);
    const auto n = f.tellg();
    if (n < 0) return false;
    f.seekg(0);
    out.resize(static_cast<std::size_t>(n));
    if (n > 0) f.read(reinterpret_cast<char*>(out.data()), n);
    return static_cast<bool>(f) || f.eof();
}

// Atlas sources may name files outside the resource folder by a path from "Assets/"; other paths
// are taken as relative to the resource folder.
std::string SourceRelative(const std::string& p) {
    return p.starts_with("Assets/") ? p : std::string(AssetCompiler::kResourceRoot) + p;
}

// One pass over the key, so the "~" written for a "/" is not escaped a second time: "a/b" gives
// "a~1b".
std::string PointerSegment(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

}  // namespace compile

namespace {

using compile::Extension;
using compile::Fail;
using compile::FileStem;
using compile::ParseSource;
using compile::ReadWhole;
using compile::SourceRelative;

// "$ref" values must be strings; reports the pointer of the first that is not.
void CheckRefs(const std::string& path, const json& v, const std::string& at) {
    if (v.is_object()) {
        if (auto r = v.find("$ref"); r != v.end() && !r->is_string())
            Fail(path, at + "/$ref: an asset reference must be a resource path string");
        // Goes into the other members even when the object has a "$ref", so nested references are
        // checked too.
        for (auto& [k, x] : v.items()) CheckRefs(path, x, at + "/" + k);
    } else if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i) CheckRefs(path, v[i], at + "/" + std::to_string(i));
    }
}

bool IsImagePath(std::string_view p) {
    const std::string e = Extension(p);
    return e == ".png" || e == ".jpg" || e == ".jpeg";
}

}  // namespace

// An extension that is not in the table makes a text asset, so no file is refused for its name.
// The UI description test comes first and so wins over the table.
AssetKind AssetCompiler::KindOf(std::string_view path) {
    static const std::map<std::string, AssetKind, std::less<>> kinds = {
        {".obj", AssetKind::ObjectTemplate}, {".mat", AssetKind::Material},   {".spriteatlas", AssetKind::SpriteAtlas},
        {".asset", AssetKind::DataAsset},    {".png", AssetKind::Texture2D},  {".jpg", AssetKind::Texture2D},
        {".jpeg", AssetKind::Texture2D},     {".ttf", AssetKind::Font},       {".otf", AssetKind::Font},
        {".wav", AssetKind::AudioClip},      {".ogg", AssetKind::AudioClip},  {".shader", AssetKind::Shader},
    };
    if (UIPackageDesc::IsDescriptionPath(path)) return AssetKind::DataAsset;
    auto it = kinds.find(Extension(path));
    return it == kinds.end() ? AssetKind::TextAsset : it->second;
}

// The folder must end in "/", since file names are appended to it directly. Subfolders are not
// entered, and a folder that cannot be opened gives an empty list.
std::vector<std::string> AssetCompiler::ListImages(const fs::path& root, const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(root / folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".") || !it->is_regular_file(ec) || !IsImagePath(name)) continue;
        out.push_back(folder + name);
    }
    // Directory order is unspecified and can differ between machines; sorting keeps the order of
    // atlas sprites, and so the input to packing, the same.
    std::sort(out.begin(), out.end());
    return out;
}

CompiledAsset AssetCompiler::Compile(const std::string& resourcePath) const {
    Bytes content;
    if (!ReadWhole(root_ / kResourceRoot / resourcePath, content)) Fail(resourcePath, "cannot read the file");
    return Compile(resourcePath, content);
}

// Throws on the first problem. The content is passed in, but atlases and UI packages also read
// further files below root_.
CompiledAsset AssetCompiler::Compile(const std::string& path, ByteSpan content) const {
    // Must come before KindOf, whose table has no entry for banks.
    if (Extension(path) == ".bank") return CompileBank(root_, path, content);
    CompiledAsset out;
    out.kind = KindOf(path);
    std::string where, reason;
    switch (out.kind) {
        case AssetKind::ObjectTemplate: {
            const json tree = ParseSource(path, content);
            // An empty pointer means the root of the document and is shown as "/".
            if (!ObjectTemplate::Validate(tree, where, reason)) Fail(path, (where.empty() ? "/" : where) + ": " + reason);
            // Runs before the references are collected, so that CollectAssetRefs meets only string
            // values under "$ref".
            CheckRefs(path, tree, "");
            CollectAssetRefs(tree, out.refs);
            // Writing the parsed tree drops the source's whitespace and sorts object keys, so a
            // change of layout alone does not change the payload.
            out.payload = ToBytes(tree.dump());
            break;
        }
        case AssetKind::Material: {
            const json m = ParseSource(path, content);
            if (!asset_codec::CheckMaterial(m, where, reason)) Fail(path, (where.empty() ? "/" : where) + ": " + reason);
            // Null textures point to nothing and add no reference. A path used by two properties
            // is added twice.
            if (auto t = m.find("textures"); t != m.end())
                for (auto& [n, v] : t->items())
                    if (v.is_string()) out.refs.push_back(v.get<std::string>());
            // A shader given by name is not a resource path, so it adds no reference.
            if (auto sh = m.find("shader"); sh != m.end() && Material::IsShaderPath(sh->get<std::string>()))
                out.refs.push_back(sh->get<std::string>());
            out.payload = ToBytes(m.dump());
            break;
        }
        case AssetKind::DataAsset: {
            // A UI description has a shape of its own and would fail CheckDataAsset;
            // CompileUIPackage wraps it in the "type" and "record" form.
            if (UIPackageDesc::IsDescriptionPath(path)) return CompileUIPackage(path, content);
            const json d = ParseSource(path, content);
            if (!asset_codec::CheckDataAsset(d, where, reason)) Fail(path, (where.empty() ? "/" : where) + ": " + reason);
            // Only types with a registered check have their record tested at this point. Others
            // compile with the record unexamined.
            if (auto check = DataRecordTypes::FindCheck(d["type"].get<std::string>())) {
                try {
                    check(d.value("record", json()));
                } catch (const FormatError& e) {
                    Fail(path, std::string("/record") + e.what());
                }
            }
            CheckRefs(path, d, "");
            if (auto r = d.find("record"); r != d.end()) CollectAssetRefs(*r, out.refs);
            out.payload = ToBytes(d.dump());
            break;
        }
        case AssetKind::SpriteAtlas:
            return CompileAtlas(path, content);
        case AssetKind::Texture2D: {
            int w = 0, h = 0;
            // The size is read only to prove that the image header is usable; the source bytes are
            // stored without being encoded again.
            if (!image::Info(content, w, h, &reason)) Fail(path, reason);
            out.payload.assign(content.begin(), content.end());
            break;
        }
        case AssetKind::Shader:
            if (!Shader::Check(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()), reason))
                Fail(path, reason);
            out.payload.assign(content.begin(), content.end());
            break;
        case AssetKind::Font:
            if (!Font::LooksLikeFont(content)) Fail(path, "not a TrueType or OpenType font");
            out.payload.assign(content.begin(), content.end());
            break;
        case AssetKind::AudioClip:
            // The clip made here is thrown away. It only shows that the loader accepts the bytes,
            // which are then stored as they are.
            if (!AudioClip::FromEncoded("check", Bytes(content.begin(), content.end()), {}, false, &reason))
                Fail(path, reason);
            out.payload.assign(content.begin(), content.end());
            break;
        default:
            out.payload.assign(content.begin(), content.end());
            break;
    }
    return out;
}

// Expands the "sprites" list into one entry per image, each with a file, a name and a pivot. An
// item may be a folder ending in "/", an image path, or an object with "path" and optional "name"
// and "pivot". Images are not opened here, so CompileUIPackage can use this just for the names.
// Only folders are added to inputs; CompileAtlas adds the image files itself.
std::vector<AssetCompiler::AtlasEntry> AssetCompiler::AtlasEntries(const std::string& path, const json& src,
                                                                  std::vector<std::string>& inputs) const {
    if (!src.is_object()) Fail(path, "/: an atlas must be a JSON object");
    // Only the key names are tested here; CompileAtlas checks the values of "padding" and
    // "maxPageSize".
    for (auto& [k, v] : src.items())
        if (k != "sprites" && k != "padding" && k != "maxPageSize") Fail(path, "/" + k + ": unknown key \"" + k + "\"");
    auto list = src.find("sprites");
    if (list == src.end() || !list->is_array()) Fail(path, "/sprites: an atlas needs a \"sprites\" array");
    std::vector<AtlasEntry> items;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const json& e = (*list)[i];
        const std::string at = "/sprites/" + std::to_string(i);
        if (e.is_string()) {
            const std::string p = e.get<std::string>();
            if (p.empty()) Fail(path, at + ": empty path");
            if (p.back() == '/') {
                const std::string folder = SourceRelative(p);
                // The folder itself is an input because adding or removing an image in it changes
                // the list. A folder without images adds no sprites and is no error.
                inputs.push_back(folder);
                for (auto& f : ListImages(root_, folder)) items.push_back({f, FileStem(f), {0.5f, 0.5f}});
            } else {
                items.push_back({SourceRelative(p), FileStem(p), {0.5f, 0.5f}});
            }
        } else if (e.is_object()) {
            auto p = e.find("path");
            if (p == e.end() || !p->is_string() || p->get_ref<const std::string&>().empty())
                Fail(path, at + ": a sprite entry needs a \"path\" string");
            // Starts from the file's stem and a centred pivot; the loop below replaces either if
            // the object gives it.
            AtlasEntry it{SourceRelative(p->get<std::string>()), FileStem(p->get<std::string>()), {0.5f, 0.5f}};
            for (auto& [k, v] : e.items()) {
                if (k == "path") continue;
                if (k == "name") {
                    if (!v.is_string() || v.get_ref<const std::string&>().empty())
                        Fail(path, at + "/name: must be a non-empty string");
                    it.name = v.get<std::string>();
                } else if (k == "pivot") {
                    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
                        Fail(path, at + "/pivot: must be [px, py]");
                    it.pivot = {v[0].get<float>(), v[1].get<float>()};
                } else {
                    Fail(path, at + "/" + k + ": unknown key \"" + k + "\"");
                }
            }
            items.push_back(std::move(it));
        } else {
            Fail(path, at + ": a sprite entry must be a path or an object");
        }
    }
    return items;
}

// Decodes the images, packs their sizes into pages, copies the pixels over and encodes the pages
// as PNG. items, images, inputs and packed.placements are parallel: index i means the same sprite
// in all four.
CompiledAsset AssetCompiler::CompileAtlas(const std::string& path, ByteSpan content) const {
    const json src = ParseSource(path, content);
    CompiledAsset out;
    out.kind = AssetKind::SpriteAtlas;
    const std::vector<AtlasEntry> items = AtlasEntries(path, src, out.inputs);
    // A missing key gives the default; both bounds are allowed. A padding of 0 or 64 passes, 65
    // fails.
    auto intValue = [&](const char* key, int dflt, int lo, int hi) {
        auto it = src.find(key);
        if (it == src.end()) return dflt;
        if (!it->is_number_integer() || it->get<long long>() < lo || it->get<long long>() > hi)
            Fail(path, std::string("/") + key + ": must be an integer from " + std::to_string(lo) + " to " +
                           std::to_string(hi));
        return it->get<int>();
    };
    const int padding = intValue("padding", 2, 0, 64);
    const int maxPage = intValue("maxPageSize", 2048, 16, image::kMaxTextureSize);

    std::vector<image::Decoded> images;
    std::vector<AtlasPacker::Input> inputs;
    std::map<std::string, std::string> names;
    for (auto& it : items) {
        // Names must be unique within an atlas. "A/coin.png" and "B/coin.png" clash until one is
        // given a "name", and so does an image listed both by itself and through its folder.
        if (auto [pos, fresh] = names.emplace(it.name, it.file); !fresh)
            Fail(path, "sprites " + pos->second + " and " + it.file + " share the name " + it.name);
        Bytes bytes;
        if (!ReadWhole(root_ / it.file, bytes)) Fail(path, "cannot read sprite image " + it.file);
        std::string why;
        auto d = image::Decode(bytes, &why);
        if (!d) Fail(path, "sprite image " + it.file + ": " + why);
        // The size is taken before the image is moved away on the next line.
        inputs.push_back({d->width, d->height});
        images.push_back(std::move(*d));
        out.inputs.push_back(it.file);
        // An image outside the resource folder has no resource path, so it counts as an input but
        // not as a reference.
        if (it.file.starts_with(kResourceRoot)) out.refs.push_back(it.file.substr(std::string_view(kResourceRoot).size()));
    }

    AtlasPacker::Result packed;
    std::string why;
    if (!AtlasPacker::Pack(inputs, maxPage, padding, packed, why)) Fail(path, why);

    // Four bytes per pixel, all zero, so the space between sprites stays fully transparent.
    std::vector<Bytes> pagePixels(packed.pages.size());
    for (std::size_t p = 0; p < packed.pages.size(); ++p)
        pagePixels[p].assign(static_cast<std::size_t>(packed.pages[p].width) *
                                 static_cast<std::size_t>(packed.pages[p].height) * 4,
                             0);
    std::vector<AtlasSpriteInfo> sprites;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& pl = packed.placements[i];
        const auto& img = images[i];
        Bytes& page = pagePixels[static_cast<std::size_t>(pl.page)];
        const std::size_t pageW = static_cast<std::size_t>(packed.pages[static_cast<std::size_t>(pl.page)].width);
        for (int row = 0; row < img.height; ++row) {
            const std::size_t src = static_cast<std::size_t>(row) * static_cast<std::size_t>(img.width) * 4;
            // Byte offset of this row in the page. For a sprite at x 10, y 5 on a page 256 wide,
            // row 2 starts at ((5 + 2) * 256 + 10) * 4 = 7208.
            const std::size_t dst = ((static_cast<std::size_t>(pl.y) + static_cast<std::size_t>(row)) * pageW +
                                     static_cast<std::size_t>(pl.x)) * 4;
            std::copy_n(img.rgba.begin() + static_cast<std::ptrdiff_t>(src), static_cast<std::size_t>(img.width) * 4,
                        page.begin() + static_cast<std::ptrdiff_t>(dst));
        }
        // The rectangle is in pixels, with y counted from the first stored row of the page, and
        // covers the image without padding.
        sprites.push_back({items[i].name, pl.page,
                           Rect{static_cast<float>(pl.x), static_cast<float>(pl.y), static_cast<float>(img.width),
                                static_cast<float>(img.height)},
                           items[i].pivot});
    }
    std::vector<Bytes> pngs;
    for (std::size_t p = 0; p < packed.pages.size(); ++p)
        pngs.push_back(image::EncodePng(packed.pages[p].width, packed.pages[p].height, pagePixels[p].data()));
    out.payload = asset_codec::EncodeAtlas(pngs, sprites);
    return out;
}

}  // namespace keel

namespace keel {

// Checks a UI package description against the atlases it lists and stores it as a data asset. The
// atlases are read only for their sprite names; no page is packed here.
CompiledAsset AssetCompiler::CompileUIPackage(const std::string& path, ByteSpan content) const {
    const json src = ParseSource(path, content);
    UIPackageDesc desc;
    std::string where, reason;
    if (!UIPackageDesc::Parse(src, desc, where, reason)) Fail(path, (where.empty() ? "/" : where) + ": " + reason);
    CompiledAsset out;
    out.kind = AssetKind::DataAsset;
    // The package's images are the sprites of its atlases, read from their sources.
    std::set<std::string, std::less<>> images;
    // Each listed atlas is read before the references are checked, since an image may come from
    // any of them. A name found in two atlases is kept once and is not an error.
    for (std::size_t i = 0; i < desc.atlases.size(); ++i) {
        const std::string& atlas = desc.atlases[i];
        const std::string at = "/atlases/" + std::to_string(i);
        if (KindOf(atlas) != AssetKind::SpriteAtlas) Fail(path, at + ": " + atlas + " is not a .spriteatlas file");
        Bytes bytes;
        if (!ReadWhole(root_ / kResourceRoot / atlas, bytes)) Fail(path, at + ": cannot read the atlas " + atlas);
        out.inputs.push_back(std::string(kResourceRoot) + atlas);
        try {
            // Errors inside the atlas are thrown with the atlas's own path. The handler puts the
            // package path and the list position in front, as in "/atlases/0: the atlas
            // ui.spriteatlas: /sprites/1: empty path".
            for (const AtlasEntry& e : AtlasEntries(atlas, ParseSource(atlas, bytes), out.inputs)) images.insert(e.name);
        } catch (const AssetCompileError& e) {
            Fail(path, at + ": the atlas " + e.what());
        }
    }
    if (!desc.CheckReferences(images, where, reason)) Fail(path, where + ": " + reason);
    // The description is stored as it was parsed, not rebuilt from desc, inside the two keys that
    // CheckDataAsset allows. Decode can then read it like other data assets.
    out.payload = ToBytes(json{{"type", UIPackageDesc::kRecordType}, {"record", src}}.dump());
    return out;
}

}  // namespace keel
