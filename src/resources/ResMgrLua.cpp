// keel.ResMgr, keel.BundleRef, keel.CoreUtil and the asset kinds as scripts see them.
#include "resources/ResMgrLua.h"

#include <nlohmann/json.hpp>

#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"
#include "lua/bind/TaskLua.h"
#include "platform/assets/SpriteRenderer.h"
#include "platform/assets/TextAsset.h"
#include "resources/BundleRef.h"
#include "resources/ResMgr.h"
#include "resources/ResMgrState.h"
#include "platform/ui/UITexture.h"

namespace keel {

namespace {

// A JSON value as Lua values (data asset records).
void PushJson(lua_State* L, const nlohmann::json& j) {
    // Exactly one value is left on the Lua stack per call, whatever the kind of j. The array and
    // object cases build on this: after the nested call the child is at index -1 and the table
    // under construction at -2. A new case has to keep the same balance, or the stores below would
    // address the wrong slot.
    switch (j.type()) {
        // Null still pushes a value, so the stack balance holds. Inside a container, storing nil
        // creates no entry: the object {"a":null} becomes an empty table, and the array [1,null,3]
        // gets values at 1 and 3 with a hole at 2, where the length operator may answer 1 or 3.
        case nlohmann::json::value_t::null: lua_pushnil(L); break;
        case nlohmann::json::value_t::boolean: lua_pushboolean(L, j.get<bool>()); break;
        // The JSON library keeps negative whole numbers as signed and the non-negative ones it
        // parses as unsigned, so -5 and 5 arrive under different labels. Sharing one branch makes
        // both reach scripts through the same integer push.
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: lua_pushinteger(L, j.get<lua_Integer>()); break;
        // The kind follows how the number was written, not its value: 2 parses as an integer kind
        // and takes the branch above, while 2.0 or 2e0 parses as a float and comes here.
        case nlohmann::json::value_t::number_float: lua_pushnumber(L, j.get<double>()); break;
        case nlohmann::json::value_t::string: {
            // A reference into j, so the text is not copied on the C++ side. It is valid as long
            // as j is, which is enough here because Lua makes its own copy during the push.
            const auto& s = j.get_ref<const std::string&>();
            lua_pushlstring(L, s.data(), s.size());
            break;
        }
        case nlohmann::json::value_t::array: {
            // The two sizes only reserve room, array part first and keyed part second; they save
            // regrowing the table while it fills. An empty array yields an empty table, which
            // scripts cannot tell from an empty object.
            lua_createtable(L, static_cast<int>(j.size()), 0);
            // Lua sequences start at 1, so JSON element 0 lands at index 1.
            lua_Integer i = 1;
            for (const auto& v : j) {
                PushJson(L, v);
                // Takes the child off the stack and leaves the table on top, ready for the next
                // round. The index moves on even when the child was nil, which keeps later
                // elements at their JSON position: in [10,null,30] the 30 is stored at 3, not 2.
                lua_rawseti(L, -2, i++);
            }
            break;
        }
        case nlohmann::json::value_t::object: {
            // Here the reservation goes to the keyed part, since the members are stored by name.
            // Members that turn out to be null take up none of it.
            lua_createtable(L, 0, static_cast<int>(j.size()));
            // An explicit iterator is used because a range loop over a JSON object hands out the
            // values alone, and the key is needed for the store.
            for (auto it = j.begin(); it != j.end(); ++it) {
                PushJson(L, it.value());
                // Pops the value and leaves the table on top, as the array branch does. The key is
                // stored as a string, even one that looks like a number: {"1":5} is read with
                // t["1"], and t[1] gives nil.
                lua_setfield(L, -2, it.key().c_str());
            }
            break;
        }
        // Catches the remaining kinds of the JSON library, binary and discarded values, which have
        // no counterpart here. Pushing nil rather than nothing keeps the promise of one value per
        // call.
        default: lua_pushnil(L);
    }
}

}  // namespace

// Registers the asset kinds, plus Bundle, UITexture and SpriteRenderer. It can be called by itself
// or through DescribeResMgrLua. Asset is described ahead of the classes that name it as their
// base, so a new asset kind belongs after it.
void DescribeAssetsLua() {
    // This call and the next stand outside the once block and therefore run on every call of this
    // function. They come first because the block names types it does not describe itself, such as
    // Object and Component as bases and Transform as a parameter.
    lua::DescribePlatformTypes();
    lua::DescribeTasks();
    // Property takes a getter, a setter and a help text; nullptr in the second place registers no
    // setter. Lambdas stand in where a member function does not fit directly, for example to cast
    // an enum to int. The whole block is a macro argument, so preprocessor directives such as #if
    // cannot be put inside it.
    KEEL_LUA_ONCE({
        using lua::Class;
        Class<Asset>("Asset", "Base of the asset kinds.")
            .Base<Object>()
            .Property("kind", [](Asset& a) { return std::string(a.KindName()); }, nullptr, "The asset kind")
            .Property("resourcePath", &Asset::resourcePath, nullptr, "The resource path it was built from");
        Class<ObjectTemplate>("ObjectTemplate", "A serialised object tree; Instantiate makes scene objects from it.")
            .Base<Asset>()
            .Method("Instantiate", [](ObjectTemplate& t, Transform* parent) { return t.Instantiate(parent); }, "parent",
                    "A new object tree, under parent when given");
        Class<Texture2D>("Texture2D", "An RGBA texture.")
            .Base<Asset>()
            .Static("New", [](int w, int h, std::optional<int> format, std::optional<bool> mipChain) {
                // Omitted arguments are filled in here, so Texture2D.New(64, 32) calls Create with
                // 64, 32, format 4 and no mip chain. Format and mipChain are optional separately;
                // passing 3 for the format alone still leaves mipChain false.
                return Texture2D::Create(w, h, static_cast<TextureFormat>(format.value_or(4)), mipChain.value_or(false));
            }, "width, height, format, mipChain", "A new texture (format 4 RGBA32 unless 3 RGB24)")
            .Property("width", &Texture2D::width, nullptr, "Width in pixels")
            .Property("height", &Texture2D::height, nullptr, "Height in pixels")
            .Property("format", [](Texture2D& t) { return static_cast<int>(t.format()); }, nullptr, "3 RGB24, 4 RGBA32")
            .Property("filterMode", [](Texture2D& t) { return static_cast<int>(t.filterMode()); },
                      [](Texture2D& t, int f) {
                          // The range is tested before the cast, because casting does not reject a
                          // number that has no enumerator. With -1 or 3 the throw comes before
                          // SetFilterMode, so the texture keeps its present mode. A further mode
                          // would need this bound, the message and the help text changed together.
                          if (f < 0 || f > 2) throw ArgumentError("filterMode is 0 (point), 1 (bilinear) or 2 (trilinear)");
                          // The script's number is used as the enumerator's value, and the getter
                          // casts back the same way. The numeric values of FilterMode are thus
                          // part of what scripts depend on; reordering them would change the
                          // meaning of existing scripts.
                          t.SetFilterMode(static_cast<FilterMode>(f));
                      }, "0 point, 1 bilinear, 2 trilinear")
            .Property("wrapMode", [](Texture2D& t) { return static_cast<int>(t.wrapMode()); },
                      [](Texture2D& t, int w) {
                          // Same pattern as filterMode with a smaller range: 0 and 1 pass, while 2
                          // throws and leaves the wrap mode untouched.
                          if (w < 0 || w > 1) throw ArgumentError("wrapMode is 0 (repeat) or 1 (clamp)");
                          t.SetWrapMode(static_cast<TextureWrapMode>(w));
                      }, "0 repeat, 1 clamp")
            .Method("GetPixel", [](Texture2D& t, int x, int y) {
                // The coordinates go through unchanged, counted from the top-left. The source
                // rectangle of ReadPixels is counted from the bottom-left, so a script that uses
                // both has to convert the row itself.
                const Rgba32 c = t.GetPixel(x, y);
                // Maps channels of 0 to 255 onto the 0 to 1 range of Color: 255 becomes 1.0, 51
                // becomes 0.2 and 0 stays 0. The float divisor matters, since whole-number
                // division would turn every channel below 255 into 0.
                return Color{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
            }, "x, y", "The colour at (x, y), counted from the top-left")
            .Method("ReadPixels", [](Texture2D& t, Rect source, int x, int y) {
                // Receives the reason from ReadPixels through the pointer. It starts empty, so a
                // script gets an empty string when no reason was written.
                std::string why;
                // The call has its own statement so that it finishes before why is copied into the
                // tuple. Written as an argument of make_tuple next to why, the order of evaluation
                // would be unspecified and the reason could be copied while still empty.
                const bool ok = t.ReadPixels(source, x, y, &why);
                // A false result is handed to the script as a value instead of being raised, so
                // callers have to look at the first result: local ok, why = tex:ReadPixels(r, 0,
                // 0).
                return std::make_tuple(ok, why);
            }, "source, destX, destY",
                    "Copies a rectangle of the rendered screen (from the bottom-left); ok, reason (black without pictures)")
            .Method("Apply", &Texture2D::Apply, "", "Marks the pixels changed (they reach the GPU on the next draw)")
            .Method("LoadImage", [](Texture2D& t, ByteSpan b) { return t.LoadImage(b); }, "bytes",
                    "Decodes a PNG or JPEG into the texture, taking the image's size")
            .Method("EncodeToPNG", &Texture2D::EncodeToPNG, "", "The texture as PNG bytes");
        Class<Sprite>("Sprite", "A rectangle of a texture.")
            .Base<Asset>()
            .Property("texture", [](Sprite& s) { return s.texture(); }, nullptr, "Its texture")
            .Property("rect", &Sprite::rect, nullptr, "Its rectangle in the texture")
            .Property("pivot", &Sprite::pivot, nullptr, "Its pivot")
            .Property("atlasName", &Sprite::atlasName, nullptr, "The atlas it was packed into");
        Class<SpriteAtlas>("SpriteAtlas", "Sprites packed on atlas pages.")
            .Base<Asset>()
            .Property("spriteCount", &SpriteAtlas::spriteCount, nullptr, "Number of sprites")
            .Method("GetSprite", &SpriteAtlas::GetSprite, "name", "The sprite of that name, or nil")
            .Method("GetSpriteNames", &SpriteAtlas::spriteNames, "", "Names of its sprites");
        Class<AudioClip>("AudioClip", "A sound.")
            .Base<Asset>()
            .Property("length", &AudioClip::length, nullptr, "Length in seconds")
            .Property("channels", &AudioClip::channels, nullptr, "Number of channels")
            .Property("frequency", &AudioClip::frequency, nullptr, "Sample rate")
            .Property("samples", &AudioClip::samples, nullptr, "Samples per channel");
        Class<Material>("Material", "Shader name, properties, keywords and render queue.")
            .Base<Asset>()
            .Property("shader", &Material::shaderName, &Material::SetShaderName, "Shader name")
            .Property("renderQueue", &Material::renderQueue, &Material::SetRenderQueue, "Render queue")
            .Method("GetFloat", &Material::GetFloat, "name", "A float property")
            .Method("SetFloat", &Material::SetFloat, "name, value", "Sets a float property")
            .Method("GetColor", &Material::GetColor, "name", "A colour property")
            .Method("SetColor", &Material::SetColor, "name, value", "Sets a colour property")
            .Method("GetVector", &Material::GetVector, "name", "A vector property")
            .Method("SetVector", &Material::SetVector, "name, value", "Sets a vector property")
            .Method("GetTexture", &Material::GetTexture, "name", "A texture property")
            .Method("SetTexture", &Material::SetTexture, "name, texture", "Sets a texture property")
            .Method("HasProperty", &Material::HasProperty, "name", "Whether the property exists")
            .Method("EnableKeyword", &Material::EnableKeyword, "keyword", "Enables a shader keyword")
            .Method("DisableKeyword", &Material::DisableKeyword, "keyword", "Disables a shader keyword")
            .Method("IsKeywordEnabled", &Material::IsKeywordEnabled, "keyword", "Whether a keyword is on")
            .Static("Copy", [](Material& m) { return Material::Copy(m); }, "material", "A copy of a material");
        Class<TextAsset>("TextAsset", "Raw bytes from the resources.")
            .Base<Asset>()
            .Property("bytes", &TextAsset::bytes, nullptr, "Its bytes")
            .Property("text", &TextAsset::text, nullptr, "Its bytes as text");
        Class<Font>("Font", "A font file.").Base<Asset>().Property("bytes", &Font::bytes, nullptr, "The font file");
        Class<DataAsset>("DataAsset", "A typed data record.")
            .Base<Asset>()
            .Property("typeName", &DataAsset::typeName, nullptr, "The record type")
            .Method("Record", [](lua_State* L, DataAsset& d) {
                // Converts the record afresh on each call. Scripts may change the tables they get
                // without touching the asset, but a loop should keep the result in a local instead
                // of calling Record repeatedly.
                PushJson(L, d.record());
                // States how many values the lambda left on the stack itself. It is 1 because
                // PushJson pushes one value for any record, nil included.
                return lua::Pushed{1};
            }, "", "The record as Lua tables");
        Class<Bundle>("Bundle", "A loaded bundle.")
            .Base<Object>()
            .Method("AllAssetNames", &Bundle::AllAssetNames, "", "Resource paths of its assets")
            .Method("Contains", &Bundle::Contains, "shortName", "Whether it holds an asset of that short name")
            .Method("Unload", &Bundle::Unload, "unloadAllLoadedObjects", "Unloads it");
        Class<UITexture>("UITexture", "A texture as the UI toolkit shows it.")
            .Base<Object>()
            .Property("nativeTexture", &UITexture::nativeTexture, nullptr, "The texture")
            .Property("width", &UITexture::width, nullptr, "Width")
            .Property("height", &UITexture::height, nullptr, "Height");
        Class<SpriteRenderer>("SpriteRenderer", "Draws a sprite.")
            .Base<Component>()
            .Property("sprite", &SpriteRenderer::sprite, &SpriteRenderer::SetSprite, "The sprite")
            .Property("color", &SpriteRenderer::color, &SpriteRenderer::SetColor, "Tint colour")
            .Property("sortingOrder", &SpriteRenderer::sortingOrder, &SpriteRenderer::SetSortingOrder, "Sorting order");
    });
}

// Registers ResMgr, BundleRef and CoreUtil, with the asset kinds first, so one call covers
// everything in this unit. Entries made with Static are called on the class; those made with
// Method, such as LoadTemplateSync or GetSprite, need the object from ResMgr.Instance.
void DescribeResMgrLua() {
    // Comes first because the methods below return templates, sprites, textures and tasks, whose
    // descriptions are set up by this call. It has its own once guard, so an earlier direct call
    // does no harm.
    DescribeAssetsLua();
    // Some entries depend on one another. GetPbFile returns what doPreloadLua stored, and that
    // happens only when prefix plus entry name equals Lua/gen/net/protocol.pb, for example prefix
    // "Lua/" with entry "gen/net/protocol.pb". LoadBundleSync has a form with one argument and one
    // with three, none with two. ExistsBundle looks in the dynamic document folder alone, so it
    // can answer false for a bundle that LoadBundleBytes finds in cur/bundle or in the application
    // package.
    KEEL_LUA_ONCE({
        using lua::Class;
        Class<ResMgr>("ResMgr", "The resource manager: bundles by resource path, counted and cached.")
            .StaticProperty("Instance", [] { return &ResMgr::Instance(); }, nullptr, "The singleton")
            .StaticProperty("BundlePath", [] { return ResMgr::BundlePath; }, nullptr, "\"Assets/BundleResources/\"")
            .Method("Init", &ResMgr::Init, "", "Loads the platform bundle and its manifest")
            .Static("GetBundleName", &ResMgr::GetBundleName, "path", "The bundle name of a resource path")
            .Static("GetResPath", &ResMgr::GetResPath, "bundleName", "Where a bundle file is found, or \"\"")
            .Static("BundleOffset", &ResMgr::BundleOffset, "bundleName", "Filler length of a bundle file")
            .Static("LoadBundleBytes", &ResMgr::LoadBundleBytes, "path", "A whole file from the bundle trees, or nil")
            .Static("ReadFile", &ResMgr::ReadFile, "path", "Same as LoadBundleBytes")
            .Static("ExistsBundle", &ResMgr::ExistsBundle, "path", "Does the dynamic document file exist")
            .Static("ExistDynaBundle", &ResMgr::ExistDynaBundle, "path", "Does the dynamic document file exist")
            .Static("DynaResInApp", &ResMgr::DynaResInApp, "", "Always false")
            .Static("ReadDocFile", &ResMgr::ReadDocFile, "path", "A document-directory file, or nil")
            .Static("LoadInAppFileBytes", &ResMgr::LoadInAppFileBytes, "path", "A packed file, or nil")
            .Static("WriteDocFile", [](std::string_view p, ByteSpan b) { ResMgr::WriteDocFile(p, b); }, "path, bytes",
                    "Writes a document file, creating directories")
            .Static("DeleteDocDir", &ResMgr::DeleteDocDir, "path", "Deletes a document directory")
            .Static("MoveDocFile", &ResMgr::MoveDocFile, "relPath, toPath", "Moves a document file")
            .Static("CopyDocFile", &ResMgr::CopyDocFile, "relPath, toPath", "Copies a document file")
            .Static("CopyFileToDoc", &ResMgr::CopyFileToDoc, "relPath, toPath", "Copies a packed file into the documents")
            .Static("CopyFile", &ResMgr::CopyFile, "relPath", "Copies a packed file to the same document path")
            .Static("GetDocPath", &ResMgr::GetDocPath, "", "The document directory")
            .Static("GetBuildPlatformName", &ResMgr::GetBuildPlatformName, "", "\"Android\", \"iOS\", ...")
            .Static("IsReadDirect", &ResMgr::IsReadDirect, "", "True only inside the editor")
            .Static("IsFormal", &ResMgr::IsFormal, "", "The build stage is \"formal\"")
            .Static("GetBuildStage", &ResMgr::GetBuildStage, "", "The build stage")
            .Static("TySdkType", &ResMgr::TySdkType, "", "Publisher SDK variant (2)")
            .Static("IsCn", &ResMgr::IsCn, "", "Always false")
            .Static("HasGMLogin", &ResMgr::HasGMLogin, "", "Always false")
            .Static("testFormal", &ResMgr::testFormal, "", "Always false")
            .Static("LoadBundleSync", "bundleName, refBy, refByBundle", "Counted load with dependencies (refBy \"fixed\" when omitted)",
                    [](std::string_view n) { return ResMgr::LoadBundleSync(n); },
                    [](std::string_view n, std::string_view r, bool b) { return ResMgr::LoadBundleSync(n, r, b); })
            .Static("LoadBundleAsync", [](std::string n, std::string r, bool b) { return ResMgr::LoadBundleAsync(n, r, b); },
                    "bundleName, refBy, refByBundle", "Frame-spread counted load (a task)")
            .Static("LoadSingleBundleSync", &ResMgr::LoadSingleBundleSync, "bundleName", "Raw load of one file")
            .Static("GetDepBundles", &ResMgr::GetDepBundles, "bundleName", "All dependencies from the manifest")
            .Static("UnloadBundle", "bundleName, unloadObj", "Unloads a loaded bundle and releases its dependencies",
                    [](std::string_view n) { ResMgr::UnloadBundle(n); },
                    [](std::string_view n, bool u) { ResMgr::UnloadBundle(n, u); })
            .Static("UnloadAsset", &ResMgr::UnloadAsset, "path", "Releases the reference of an asset load")
            .Static("CheckExpiredBundle", &ResMgr::CheckExpiredBundle, "immediately", "Unloads up to 10 expired bundles")
            .Static("PrintBundleRef", &ResMgr::PrintBundleRef, "", "Logs the reference records")
            .Method("LoadTemplateSync", &ResMgr::LoadTemplateSync, "path", "An object template (cached)")
            .Method("GetTemplate", &ResMgr::GetTemplate, "path", "A cached object template (error when not cached)")
            .Method("LoadTemplate", [](ResMgr& r, std::string p) { return r.LoadTemplate(std::move(p)); }, "path",
                    "Frame-spread template load (a task)")
            .Static("LoadSpriteAtlasSync", &ResMgr::LoadSpriteAtlasSync, "path", "A sprite atlas (cached)")
            .Method("LoadSpriteAtlas", [](ResMgr& r, std::string p) { return r.LoadSpriteAtlas(std::move(p)); }, "path",
                    "Frame-spread atlas load (a task)")
            .Method("GetSprite", &ResMgr::GetSprite, "atlasPath, spriteName", "A sprite of an atlas (cached)")
            .Static("LoadSpriteSync", &ResMgr::LoadSpriteSync, "path", "A single sprite (cached)")
            .Static("LoadTextureSync", &ResMgr::LoadTextureSync, "path", "A texture (cached by lower-cased path)")
            .Static("GLoadSprite", &ResMgr::GLoadSprite, "path", "Always nil")
            .Static("LoadFontSync", &ResMgr::LoadFontSync, "path", "A font")
            .Static("LoadClipSync", &ResMgr::LoadClipSync, "path", "An audio clip (cached)")
            .Method("LoadMaterialSync", &ResMgr::LoadMaterialSync, "path", "A material (cached; errors raised)")
            .Method("LoadMaterial", [](ResMgr& r, std::string p) { return r.LoadMaterial(std::move(p)); }, "path",
                    "Frame-spread material load (a task)")
            .Static("LoadTextAsset", &ResMgr::LoadTextAsset, "path", "A text asset")
            .Static("LoadScriptObj", &ResMgr::LoadScriptObj, "path", "A data asset (cached)")
            .Static("GetTextureFromBytes", [](ByteSpan b) { return ResMgr::GetTextureFromBytes(b); }, "bytes",
                    "A texture decoded from PNG or JPEG bytes, or nil")
            .Method("DownloadImage", [](ResMgr& r, std::string u, std::string url) { return r.DownloadImage(u, url); },
                    "userId, url", "Downloads a user's picture once per process (a task)")
            .Method("GetImage", &ResMgr::GetImage, "userId", "The downloaded picture of a user")
            .Static("RemoveTemplateCache", &ResMgr::RemoveTemplateCache, "path", "Forgets a cached template")
            .Static("RemoveTextureCache", &ResMgr::RemoveTextureCache, "path", "Forgets a cached texture")
            .Static("DisposeAll", &ResMgr::DisposeAll, "", "Drops every cache and unloads every bundle")
            .Static("LoadTextBytes", &ResMgr::LoadTextBytes, "path", "Bytes of a text asset, or an empty string")
            .Static("LoadGameData", &ResMgr::LoadGameData, "path", "A data table under \"Data/\"")
            .Method("UpdateNet", &ResMgr::UpdateNet, "base64", "Stores a new protocol package")
            .Static("doPreloadLua", &ResMgr::doPreloadLua, "prefix, relPath", "Reads a package below \"Lua/\"")
            .Static("GetPbFile", &ResMgr::GetPbFile, "", "The protocol description, or nil")
            .Static("GetLuaFile", &ResMgr::GetLuaFile, "luaPath", "A Lua chunk's bytes, or an empty string");

        Class<BundleRef>("BundleRef", "Who uses each bundle.")
            .Static("Clear", &BundleRef::Clear, "", "Forgets every referenced bundle")
            .Static("RefByAsset", &BundleRef::RefByAsset, "bundleName, refBy", "Registers an asset reference")
            .Static("RefByBundle", &BundleRef::RefByBundle, "bundleName, refBy", "Registers a bundle reference")
            .Static("DelRefByAsset", &BundleRef::DelRefByAsset, "bundleName, refBy", "Releases an asset reference")
            .Static("DelRefByBundle", &BundleRef::DelRefByBundle, "bundleName, refBy", "Releases a bundle reference")
            .Static("PrintInfo", &BundleRef::PrintInfo, "", "Logs every referenced bundle")
            .Static("CheckExpiredBundle", &BundleRef::CheckExpiredBundle, "immediately", "The expiry check")
            .Static("GetRefCount", [](std::string_view n) {
                // Bound by reference, so a query neither copies the table nor works on a stale
                // snapshot.
                auto& t = BundleRef::BundleRefInfos();
                // A lookup with find leaves the table as it was. Indexing by name would insert an
                // empty record for an unknown bundle, and the query would then change what it
                // reports on.
                auto it = t.find(n);
                // The end test has to come first, as there is no record to follow for an unknown
                // name. A 0 does not tell whether the bundle is waiting for expiry; IsWaiting
                // answers that from a separate lookup.
                return it == t.end() ? 0 : it->second->refCount;
            }, "bundleName", "The reference count of a bundle (0 when not referenced)")
            .Static("IsWaiting", [](std::string_view n) { return BundleRef::FindWaiting(n) != nullptr; }, "bundleName",
                    "Whether the bundle waits for expiry");

        Class<CoreUtil>("CoreUtil", "File and gzip helpers of the resource manager.")
            .StaticProperty("DocumentPath", &CoreUtil::DocumentPath, nullptr, "The document directory")
            .Static("DeleteDir", &CoreUtil::DeleteDir, "path", "Deletes a directory with its content")
            .Static("WriteDocFile", [](std::string_view p, ByteSpan b) { CoreUtil::WriteDocFile(p, b); }, "path, bytes",
                    "Writes a document file")
            .Static("WriteFile", [](const std::string& p, ByteSpan b) { CoreUtil::WriteFile(p, b); }, "path, bytes",
                    "Writes a file, creating its directory")
            .Static("EnsureHaveDir", &CoreUtil::EnsureHaveDir, "path", "Creates the parent directory")
            .Static("UnzipBytes", [](ByteSpan b) { return CoreUtil::UnzipBytes(b); }, "bytes", "gzip decompression")
            .Static("Unzip", [](ByteSpan b) { return CoreUtil::Unzip(b); }, "bytes", "gzip decompression to text");
    });
}

}  // namespace keel
