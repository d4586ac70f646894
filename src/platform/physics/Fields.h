/*
 * Each Read overload looks its key up through Find, checks the whole value and only then assigns,
 * so a throw leaves the caller's variable untouched. The type of the out argument picks the
 * overload, and kind serves only to word the error. Write is the counterpart for vectors and
 * produces the three-number array that Read accepts.
 */
#pragma once
// Reading and writing the serialised fields of the physics components. A field that is present
// with the wrong shape is a FormatError naming it; a missing field keeps its current value.
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/Math.h"

namespace keel::physics_fields {

// The result points into fields and is valid only while that object lives unchanged. Anything but
// a JSON object counts as having no fields.
inline const nlohmann::json* Find(const nlohmann::json& fields, const char* name) {
    if (!fields.is_object()) return nullptr;
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &*it;
}

inline void Read(const nlohmann::json& fields, const char* kind, const char* name, Vector3& out) {
    const nlohmann::json* j = Find(fields, name);
    if (!j) return;
    // The size test must precede the indexing, because operator[] on a const JSON array does not
    // check its bounds. An explicit null is a present value and is rejected here.
    if (!j->is_array() || j->size() != 3 || !(*j)[0].is_number() || !(*j)[1].is_number() || !(*j)[2].is_number())
        throw FormatError(std::string(kind) + " field '" + name + "' must be an array of three numbers");
    out = {(*j)[0].get<float>(), (*j)[1].get<float>(), (*j)[2].get<float>()};
}

inline void Read(const nlohmann::json& fields, const char* kind, const char* name, Color& out) {
    const nlohmann::json* j = Find(fields, name);
    if (!j) return;
    if (!j->is_array() || j->size() != 4 || !(*j)[0].is_number() || !(*j)[1].is_number() || !(*j)[2].is_number() ||
        !(*j)[3].is_number())
        throw FormatError(std::string(kind) + " field '" + name + "' must be an array of four numbers");
    out = {(*j)[0].get<float>(), (*j)[1].get<float>(), (*j)[2].get<float>(), (*j)[3].get<float>()};
}

inline void Read(const nlohmann::json& fields, const char* kind, const char* name, float& out) {
    const nlohmann::json* j = Find(fields, name);
    if (!j) return;
    // Integers pass as well as fractions, so both 2 and 2.5 are accepted.
    if (!j->is_number()) throw FormatError(std::string(kind) + " field '" + name + "' must be a number");
    out = j->get<float>();
}

inline void Read(const nlohmann::json& fields, const char* kind, const char* name, bool& out) {
    const nlohmann::json* j = Find(fields, name);
    if (!j) return;
    if (!j->is_boolean()) throw FormatError(std::string(kind) + " field '" + name + "' must be true or false");
    out = j->get<bool>();
}

inline nlohmann::json Write(Vector3 v) { return nlohmann::json::array({v.x, v.y, v.z}); }

}  // namespace keel::physics_fields
