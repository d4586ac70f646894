#pragma once
// Turns a source file of the game's resource tree into a bundle payload.
//
// Source files live below "<source root>/Assets/BundleResources/" and are named by their resource
// path relative to that folder ("Model/UI/Item/Cell.obj"). The kind follows the extension (ASCII
// case ignored):
//
//   .obj          object template, JSON. A node is
//                   {"name": string, "active": bool (true), "layer": 0..31 (0),
//                    "tag": string ("Untagged"),
//                    "transform": {"position": [x, y, z], "rotation": [Euler x, y, z in degrees]
//                                  or "quaternion": [x, y, z, w], "scale": [x, y, z]},
//                    "components": [{"kind": component kind name, "enabled": bool (true),
//                                    "fields": {the kind's own fields}}],
//                    "children": [node, ...]}
//                 and the file holds the root node. Values in parentheses are the defaults; other
//                 keys are errors. Asset references inside fields are {"$ref": resource path} or
//                 {"$ref": "Atlas/Name.spriteatlas:sprite"} (AssetRef.h).
//   .mat          material, JSON: {"shader": name, or the resource path of a .shader file,
//                 "renderQueue": -1..5000 (2000; -1 takes the shader's queue),
//                 "keywords": [name, ...], "floats": {name: number},
//                 "colors": {name: [r, g, b, a]}, "vectors": {name: [x, y, z, w]},
//                 "textures": {name: resource path or null}}
//   .spriteatlas  sprite atlas, JSON: {"sprites": [entry, ...], "padding": pixels (2),
//                 "maxPageSize": pixels (2048)}. An entry is the path of a PNG/JPEG image, a folder
//                 path ending in "/" (its .png/.jpg/.jpeg files, sorted, not recursing), or
//                 {"path": image path, "name": sprite name, "pivot": [px, py] ([0.5, 0.5])}.
//                 Paths are resource paths, or paths relative to the source root when they start
//                 with "Assets/" (art kept outside the bundled tree). A sprite is named after its
//                 file name without extension, case kept. The images are packed into PNG pages
//                 (shelf packing, power-of-two page sizes).
//   .shader       shader, GLSL ES source with directives (format in Shader.h), checked and kept
//                 as it is
//   .asset        data asset, JSON: {"type": record type name, "record": any JSON value}; a record
//                 type with a build-time check (DataAsset.h) has its record checked
//   *_uidef*.json UI package description (UIPackageDesc.h), checked against the sprites of the
//                 atlases it names, stored as a data asset of record type "UIPackage"
//   .png .jpg .jpeg   texture, the file as it is
//   .ttf .otf     font, the file as it is
//   .wav .ogg     audio clip, the file as it is
//   .bank         audio bank description, JSON (BankCompiler.h): built into a bank
//                 (SoundBank.h), a text asset that loads by the description's path with the
//                 extension ".bytes" ("SonixResources/Master.bank" loads as
//                 "SonixResources/Master.bytes")
//   anything else text asset, the file as it is (.txt, .bytes, .json, .csv, .lua, .pb, ...)
//
// Errors name the file; bad JSON is reported with its line and column, a bad value with the JSON
// pointer of that value ("/children/0/components/1/kind").
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/Bytes.h"
#include "platform/Error.h"
#include "platform/Math.h"
#include "platform/assets/Asset.h"

namespace keel {

class AssetCompileError : public FormatError {
public:
    using FormatError::FormatError;
};

struct CompiledAsset {
    AssetKind kind = AssetKind::TextAsset;
    Bytes payload;
    // Resource paths the asset refers to, as written (bundle dependencies come from these).
    std::vector<std::string> refs;
    // Other source files read, relative to the source root; a folder read for its listing ends
    // with "/".
    std::vector<std::string> inputs;
};

class AssetCompiler {
public:
    static constexpr const char* kResourceRoot = "Assets/BundleResources/";

    explicit AssetCompiler(std::filesystem::path sourceRoot) : root_(std::move(sourceRoot)) {}

    static AssetKind KindOf(std::string_view resourcePath);
    // Reads and compiles the file; AssetCompileError ("path: reason") for bad input.
    CompiledAsset Compile(const std::string& resourcePath) const;
    CompiledAsset Compile(const std::string& resourcePath, ByteSpan content) const;

    // The image files an atlas folder entry stands for (paths relative to the source root).
    static std::vector<std::string> ListImages(const std::filesystem::path& sourceRoot, const std::string& folder);

private:
    struct AtlasEntry {
        std::string file;  // relative to the source root
        std::string name;
        Vector2 pivot{0.5f, 0.5f};
    };
    // The sprites an atlas source lists; folder entries are added to inputs.
    std::vector<AtlasEntry> AtlasEntries(const std::string& resourcePath, const nlohmann::json& src,
                                         std::vector<std::string>& inputs) const;
    CompiledAsset CompileAtlas(const std::string& resourcePath, ByteSpan content) const;
    CompiledAsset CompileUIPackage(const std::string& resourcePath, ByteSpan content) const;
    std::filesystem::path root_;
};

}  // namespace keel
