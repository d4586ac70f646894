/*
 * Turns a JSON record describing sprite-sheet animations into an AnimationCollectionInfo, and
 * converts effect types to and from their names. FromJson works from the top down: it reads the
 * collection's own fields, hands each atlas page to ReadPage, and that hands each animation to
 * ReadLocation. These share Reader, which carries the JSON pointer of its object so that a bad
 * value is reported by its full path. The first bad value throws FormatError, so a caller gets a
 * whole collection or none. Lists that belong together by index are checked for equal length.
 */
#include "animation/AnimationCollectionInfo.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/assets/AssetRef.h"
#include "platform/assets/DataAsset.h"

namespace keel {

// Ties the record type string to this struct. Data files carry the same string in their "type"
// field, so changing kRecordType means changing the assets too.
KEEL_REGISTER_DATA_RECORD(AnimationCollectionInfo, AnimationCollectionInfo::kRecordType)

namespace {

using nlohmann::json;

// Searched in both directions by the two name functions below, so one entry per effect keeps
// reading and printing in step.
constexpr std::pair<EfficientAnimationShaderType, const char*> kTypeNames[] = {
    {EfficientAnimationShaderType::Base, "Base"},
    {EfficientAnimationShaderType::Gray, "Gray"},
    {EfficientAnimationShaderType::Dissipation, "Dissipation"},
    {EfficientAnimationShaderType::Flash, "Flash"},
    {EfficientAnimationShaderType::Scale, "Scale"},
    {EfficientAnimationShaderType::DissipationAndFlash, "DissipationAndFlash"},
    {EfficientAnimationShaderType::DissipationAndScale, "DissipationAndScale"},
    {EfficientAnimationShaderType::FlashAndScale, "FlashAndScale"},
    {EfficientAnimationShaderType::DissipationAndFlashAndScale, "DissipationAndFlashAndScale"},
};

// Reads fields of one JSON object, naming the pointer of a bad value.
class Reader {
public:
    // An empty path stands for the record itself, which is reported as "/" because an empty
    // pointer would be invisible in the message.
    Reader(const json& j, std::string at) : j_(j), at_(std::move(at)) {
        if (!j_.is_object()) Fail(at_.empty() ? "/" : at_, "must be an object");
    }

    // Static, so the free functions here can report an element they checked without a Reader, and
    // noreturn, so code after a failed check may rely on the value.
    [[noreturn]] static void Fail(const std::string& where, const std::string& what) {
        throw FormatError("AnimationCollectionInfo " + where + ": " + what);
    }
    std::string Where(const char* key) const { return at_ + "/" + key; }
    // Returns null only for an absent optional key. A key holding JSON null counts as present and
    // comes back as a pointer to that null.
    const json* Find(const char* key, bool required) const {
        auto it = j_.find(key);
        if (it == j_.end()) {
            if (required) Fail(Where(key), "is missing");
            return nullptr;
        }
        return &*it;
    }
    // The default is returned without being checked against lo, which lets atlasId fall back to
    // -1.
    int Int(const char* key, bool required, int dflt = 0, int lo = std::numeric_limits<int>::min()) const {
        const json* v = Find(key, required);
        if (!v) return dflt;
        // The type is tested first because get on a non-number would throw the JSON library's own
        // error without the path. Comparing as long long catches a value such as 3000000000 before
        // it is narrowed to int.
        if (!v->is_number_integer() || v->get<long long>() < lo || v->get<long long>() > std::numeric_limits<int>::max())
            Fail(Where(key), lo > std::numeric_limits<int>::min() ? "must be an integer of at least " + std::to_string(lo)
                                                                   : "must be an integer");
        return v->get<int>();
    }
    float Float(const char* key, bool required, float dflt = 0) const {
        const json* v = Find(key, required);
        if (!v) return dflt;
        if (!v->is_number()) Fail(Where(key), "must be a number");
        return v->get<float>();
    }
    std::string String(const char* key, bool required) const {
        const json* v = Find(key, required);
        if (!v) return {};
        if (!v->is_string()) Fail(Where(key), "must be a string");
        return v->get<std::string>();
    }
    const json& Array(const char* key, bool required) const {
        // Static because the function returns a reference: an absent optional list must still
        // refer to an array that outlives the call.
        static const json empty = json::array();
        const json* v = Find(key, required);
        if (!v) return empty;
        if (!v->is_array()) Fail(Where(key), "must be an array");
        return *v;
    }
    template <class T>
    Ref<T> Asset(const char* key, bool required) const {
        const json* v = Find(key, required);
        // An explicit null passes even when the key is required, so "texture": null loads as an
        // empty reference while leaving the key out is an error.
        if (!v || v->is_null()) return nullptr;
        if (!IsAssetRef(*v)) Fail(Where(key), "must be an asset reference {\"$ref\": path}");
        return ResolveAssetRef<T>(*v);
    }

private:
    // Held by reference, so the JSON value must outlive the Reader.
    const json& j_;
    std::string at_;
};

// True only for an array of exactly n numbers, which makes indexing up to n - 1 and reading floats
// valid afterwards.
bool Numbers(const json& v, std::size_t n) {
    if (!v.is_array() || v.size() != n) return false;
    for (const auto& x : v)
        if (!x.is_number()) return false;
    return true;
}

EfficientAnimationShaderType ShaderType(const json& v, const std::string& where) {
    if (v.is_string()) {
        if (auto t = EfficientAnimationShaderTypeFromName(v.get<std::string>())) return *t;
        Reader::Fail(where, "\"" + v.get<std::string>() + "\" is not an EfficientAnimationShaderType");
    }
    if (!v.is_number_integer()) Reader::Fail(where, "must be an EfficientAnimationShaderType name or number");
    // A number need not be in the name table: 5 is kept as 5 and later prints as "5", whereas an
    // unknown name is refused.
    return static_cast<EfficientAnimationShaderType>(v.get<int>());
}

AnimationLocationInfo ReadLocation(const json& j, const std::string& at) {
    Reader r(j, at);
    AnimationLocationInfo l;
    l.AnimationID = r.Int("AnimationID", false);
    l.RoleName = r.String("RoleName", false);
    l.AnimationName = r.String("AnimationName", false);
    l.LocationMin = r.Int("LocationMin", true, 0, 0);
    l.LocationMax = r.Int("LocationMax", true, 0, 0);
    // Both ends are inclusive: 0 to 3 is four cells, and equal values make a one-cell animation.
    if (l.LocationMax < l.LocationMin) Reader::Fail(r.Where("LocationMax"), "is below LocationMin");
    l.FPS = r.Int("FPS", true, 0, 0);
    l.aspect = r.Float("aspect", false);
    const json& v = r.Array("vertices", true);
    if (v.size() != 4) Reader::Fail(r.Where("vertices"), "must hold four corners");
    for (std::size_t i = 0; i < 4; ++i) {
        if (!Numbers(v[i], 3)) Reader::Fail(r.Where("vertices") + "/" + std::to_string(i), "must be [x, y, z]");
        l.vertices[i] = {v[i][0].get<float>(), v[i][1].get<float>(), v[i][2].get<float>()};
    }
    return l;
}

AtlasInfo ReadPage(const json& j, const std::string& at) {
    Reader r(j, at);
    AtlasInfo p;
    p.id = r.Int("id", true);
    p.atlasId = r.Int("atlasId", false, -1);
    p.texture = r.Asset<Texture2D>("texture", true);
    const json* os = r.Find("offsetAndScale", true);
    // Dereferencing is valid because Find throws, and never returns null, for a required key.
    if (!Numbers(*os, 4)) Reader::Fail(r.Where("offsetAndScale"), "must be [x, y, z, w]");
    p.offsetAndScale = {(*os)[0].get<float>(), (*os)[1].get<float>(), (*os)[2].get<float>(), (*os)[3].get<float>()};
    // The minimum of 1 keeps the grid from having no cells.
    p.colNumber = r.Int("colNumber", true, 1, 1);
    p.rowNumber = r.Int("rowNumber", true, 1, 1);
    p.colBlank = r.Float("colBlank", false);
    p.rowBlank = r.Float("rowBlank", false);
    const json& list = r.Array("animationLocations", true);
    for (std::size_t i = 0; i < list.size(); ++i) {
        p.animationLocations.push_back(ReadLocation(list[i], r.Where("animationLocations") + "/" + std::to_string(i)));
        const auto& l = p.animationLocations.back();
        // Cells count from 0, so a 4 x 4 page accepts LocationMax up to 15 and refuses 16. The
        // product is taken in long long because two large int counts could overflow.
        if (l.LocationMax >= static_cast<long long>(p.colNumber) * p.rowNumber)
            Reader::Fail(r.Where("animationLocations") + "/" + std::to_string(i) + "/LocationMax",
                         "is outside the page's " + std::to_string(p.colNumber) + " x " + std::to_string(p.rowNumber) +
                             " cells");
    }
    return p;
}

}  // namespace

std::string EfficientAnimationShaderTypeName(EfficientAnimationShaderType t) {
    for (const auto& [v, n] : kTypeNames)
        if (v == t) return n;
    return std::to_string(static_cast<int>(t));
}

// The match is exact and case-sensitive; "gray" gives nullopt.
std::optional<EfficientAnimationShaderType> EfficientAnimationShaderTypeFromName(std::string_view name) {
    for (const auto& [v, n] : kTypeNames)
        if (name == n) return v;
    return std::nullopt;
}

AnimationCollectionInfo AnimationCollectionInfo::FromJson(const json& record) {
    Reader r(record, "");
    AnimationCollectionInfo c;
    c.firstId = r.Int("firstId", true);
    c.collectionName = r.String("collectionName", false);
    const json& names = r.Array("roleAndAnimationNames", true);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!names[i].is_string()) Reader::Fail("/roleAndAnimationNames/" + std::to_string(i), "must be a string");
        c.roleAndAnimationNames.push_back(names[i].get<std::string>());
    }
    const json& locs = r.Array("animationLoactions", true);
    // Entry i of one list locates name i of the other, so a length mismatch would leave names
    // without a place or places without a name.
    if (locs.size() != names.size())
        Reader::Fail("/animationLoactions", "must have one entry per name of roleAndAnimationNames (" +
                                                std::to_string(names.size()) + "), has " + std::to_string(locs.size()));
    for (std::size_t i = 0; i < locs.size(); ++i) {
        const json& l = locs[i];
        if (!l.is_array() || l.size() != 2 || !l[0].is_number_integer() || !l[1].is_number_integer())
            Reader::Fail("/animationLoactions/" + std::to_string(i), "must be [page index, animation index]");
        c.animationLoactions.emplace_back(l[0].get<int>(), l[1].get<int>());
    }
    const json& pages = r.Array("atlasInfos", true);
    for (std::size_t i = 0; i < pages.size(); ++i) c.atlasInfos.push_back(ReadPage(pages[i], "/atlasInfos/" + std::to_string(i)));
    if (const json* t = r.Find("initShaderType", false)) c.initShaderType = ShaderType(*t, "/initShaderType");
    c.defaultMaterial = r.Asset<Material>("defaultMaterial", true);
    const json& types = r.Array("effectShaderTypes", false);
    for (std::size_t i = 0; i < types.size(); ++i)
        c.effectShaderTypes.push_back(ShaderType(types[i], "/effectShaderTypes/" + std::to_string(i)));
    const json& mats = r.Array("effectMaterials", false);
    // Both lists are optional. Leaving out both compares 0 with 0 and passes, while giving only
    // one non-empty list fails.
    if (mats.size() != types.size())
        Reader::Fail("/effectMaterials", "must have one material per entry of effectShaderTypes (" +
                                             std::to_string(types.size()) + "), has " + std::to_string(mats.size()));
    for (std::size_t i = 0; i < mats.size(); ++i) {
        // Null is accepted as an element, so an effect can be listed without a material and the
        // two lists still line up by index.
        if (!IsAssetRef(mats[i]) && !mats[i].is_null())
            Reader::Fail("/effectMaterials/" + std::to_string(i), "must be an asset reference {\"$ref\": path}");
        c.effectMaterials.push_back(ResolveAssetRef<Material>(mats[i]));
    }
    return c;
}

}  // namespace keel
