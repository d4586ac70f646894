// Wire format to Lua tables, read as lua-protobuf reads it: a tag that does not read ends the
// message, an unknown field that does not skip is stepped over by its tag alone, and only a
// known field whose value is cut short or of another wire type raises an error. The input comes
// from the network: every read is bounds-checked and nesting is bounded; names come from the
// schema reference's anchor table, so nothing but the returned values is allocated.
#include <bit>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "lua/pb/Binding.h"

namespace keel::pb {

namespace {

// luaL_error's message: the caller's position, then the text.
[[noreturn]] void Fail(lua_State* L, const char* fmt, ...) {
    luaL_where(L, 1);
    va_list ap;
    va_start(ap, fmt);
    lua_pushvfstring(L, fmt, ap);
    va_end(ap);
    lua_concat(L, 2);
    lua_error(L);
    std::abort();  // not reached
}

int Offset(const std::uint8_t* start, const std::uint8_t* at) { return static_cast<int>(at - start) + 1; }

// C's cut of a 64-bit length to int, as the library prints it.
int AsInt(std::uint64_t v) { return static_cast<int>(static_cast<std::uint32_t>(v)); }

// The largest length the library reads.
constexpr std::uint64_t kMaxLength = 0xFFFFFFFFu - 100;

// Reads a length-delimited value into sub.
void ReadLength(lua_State* L, Reader& r, Reader& sub, const std::uint8_t* start) {
    std::uint64_t len = 0;
    if (!r.Varint(len) || len > kMaxLength) Fail(L, "invalid bytes length: %d (at offset %d)", AsInt(len), Offset(start, r.p));
    if (len > r.left()) Fail(L, "unfinished bytes (len %d at offset %d)", AsInt(len), Offset(start, r.p));
    sub.p = r.p;
    sub.end = r.p + len;
    r.p = sub.end;
}

}  // namespace

void PushScalar(lua_State* L, const Options& o, FieldType type, Reader& r, const std::uint8_t* start) {
    std::uint64_t v = 0;
    std::uint32_t v32 = 0;
    switch (type) {
        case FieldType::Bool:
        case FieldType::Int32:
        case FieldType::Uint32:
        case FieldType::Sint32:
        case FieldType::Int64:
        case FieldType::Uint64:
        case FieldType::Sint64:
            if (!r.Varint(v)) Fail(L, "invalid varint value at offset %d", Offset(start, r.p));
            break;
        case FieldType::Float:
        case FieldType::Fixed32:
        case FieldType::Sfixed32:
            if (!r.Fixed32(v32)) Fail(L, "invalid fixed32 value at offset %d", Offset(start, r.p));
            break;
        case FieldType::Double:
        case FieldType::Fixed64:
        case FieldType::Sfixed64:
            if (!r.Fixed64(v)) Fail(L, "invalid fixed64 value at offset %d", Offset(start, r.p));
            break;
        case FieldType::String:
        case FieldType::Bytes:
        case FieldType::Message: {
            Reader s{nullptr, nullptr};
            ReadLength(L, r, s, start);
            lua_pushlstring(L, reinterpret_cast<const char*>(s.p), s.left());
            return;
        }
        default:
            Fail(L, "unknown type %s (%d)", FieldTypeName(type) ? FieldTypeName(type) : "<unknown>",
                 static_cast<int>(type));
    }
    const Int64Mode mode = o.int64;
    switch (type) {
        case FieldType::Bool: lua_pushboolean(L, v != 0); break;
        case FieldType::Int32: lua_pushinteger(L, static_cast<std::int32_t>(static_cast<std::uint32_t>(v))); break;
        case FieldType::Uint32: lua_pushinteger(L, static_cast<std::uint32_t>(v)); break;
        case FieldType::Sint32: lua_pushinteger(L, UnZigZag32(static_cast<std::uint32_t>(v))); break;
        case FieldType::Int64: PushInt64(L, v, false, mode); break;
        case FieldType::Uint64: PushInt64(L, v, true, mode); break;
        case FieldType::Sint64: PushInt64(L, static_cast<std::uint64_t>(UnZigZag64(v)), false, mode); break;
        case FieldType::Float: lua_pushnumber(L, BitsFloat(v32)); break;
        case FieldType::Fixed32: lua_pushinteger(L, v32); break;
        case FieldType::Sfixed32: lua_pushinteger(L, static_cast<std::int32_t>(v32)); break;
        case FieldType::Double: lua_pushnumber(L, BitsDouble(v)); break;
        case FieldType::Fixed64: PushInt64(L, v, true, mode); break;
        default: PushInt64(L, v, false, mode); break;  // sfixed64
    }
}

namespace {

struct Dec {
    lua_State* L;
    const Call* call;
    const Options* opt;
    const StateData* st;
    int names;  // the anchor table
    const std::uint8_t* start;
    int levels;
};

// The types whose default tables are being built, innermost first: a recursive type stops.
struct Chain {
    const Type* t;
    const Chain* up;
};

void PushName(Dec& d, const Field& f) { lua_rawgeti(d.L, d.names, f.anchor); }

DefaultsMode ModeFor(const Dec& d, const Type* t) {
    const DefaultsMode mode = d.opt->defaults;
    return mode == DefaultsMode::Auto && t->proto3 ? DefaultsMode::Copy : mode;
}

void CheckWire(Dec& d, const Field& f, std::uint32_t wt, const Reader& r) {
    if (f.wire == wt) return;
    Fail(d.L, "type mismatch for %s%sfield '%s' at offset %d, %s expected for type %s, got %s", f.packed ? "packed " : "",
         f.repeated ? "repeated " : "", f.name.c_str(), Offset(d.start, r.p), WireTypeName(f.wire),
         FieldTypeName(f.type) ? FieldTypeName(f.type) : "<unknown>", WireTypeName(wt));
}

// The decode hook of t on the value at the top; a non-nil result replaces it.
void ApplyHook(Dec& d, const Type* t) {
    if (!d.opt->hooks) return;
    lua_State* L = d.L;
    if (!PushStateTable(L, d.call->st, kStateHooks, false)) {
        lua_pop(L, 1);
        return;
    }
    lua_rawgeti(L, d.names, t->anchor);
    if (lua_rawget(L, -2) == LUA_TNIL) {
        lua_pop(L, 2);
        return;
    }
    lua_pushvalue(L, -3);
    lua_call(L, 1, 1);
    if (!lua_isnil(L, -1))
        lua_replace(L, -3);
    else
        lua_pop(L, 1);
    lua_pop(L, 1);
}

// A new table for a message of type t, with the default metatable in that mode.
void NewTypeTable(Dec& d, const Type* t) {
    lua_createtable(d.L, 0, static_cast<int>(t->fields.size()));
    if (ModeFor(d, t) == DefaultsMode::Metatable) {
        PushDefaultTable(d.L, *d.call, t);
        lua_setmetatable(d.L, -2);
    }
}

// Pushes the array (or map) table of f in the message at tidx, creating it when absent; it
// gets the "*array" / "*map" default metatable when that is in use and it has none.
void PushContainer(Dec& d, const Field& f, int tidx, bool mayExist, int narr) {
    lua_State* L = d.L;
    bool fresh = true;
    if (mayExist) {
        PushName(d, f);
        if (lua_rawget(L, tidx) == LUA_TTABLE)
            fresh = false;
        else
            lua_pop(L, 1);
    }
    if (fresh) {
        if (f.isMap)
            lua_createtable(L, 0, narr);
        else
            lua_createtable(L, narr, 0);
        PushName(d, f);
        lua_pushvalue(L, -2);
        lua_rawset(L, tidx);
    }
    if (f.isMap ? d.st->mapMeta : d.st->arrayMeta) {
        if (!lua_getmetatable(L, -1)) {
            PushDefaultTable(L, *d.call, nullptr, f.isMap ? "*map" : "*array");
            lua_setmetatable(L, -2);
        } else {
            lua_pop(L, 1);
        }
    }
}

void DecodeInto(Dec& d, const Type* t, Reader& r, int tidx, bool fresh, std::uint32_t group);
void FillDefaults(Dec& d, const Type* t, int tidx, bool fresh, std::uint64_t seen, const Chain* up);

// Pushes a table holding only the defaults of t (an absent message).
void PushDefaultMessage(Dec& d, const Type* t, const Chain* up) {
    luaL_checkstack(d.L, 8, "too many levels");
    NewTypeTable(d, t);
    FillDefaults(d, t, lua_gettop(d.L), true, 0, up);
}

// Pushes the default of an absent field as the library gives it: messages as default tables,
// the rest as PushFieldDefault does. False (nothing pushed) when there is none.
bool PushAbsent(Dec& d, const Field& f, bool proto3, const Chain* up) {
    if (f.type == FieldType::Message) {
        if (!f.sub) return false;
        PushDefaultMessage(d, f.sub, up);
        return true;
    }
    return PushFieldDefault(d.L, *d.opt, f, proto3);
}

// lpbD_field: one value of f read from r.
void PushValue(Dec& d, const Field& f, Reader& r) {
    lua_State* L = d.L;
    switch (f.type) {
        case FieldType::Enum: {
            std::uint64_t v;
            if (!r.Varint(v)) Fail(L, "invalid varint value at offset %d", Offset(d.start, r.p));
            const Field* name = d.opt->enumAsValue || !f.sub
                                    ? nullptr
                                    : f.sub->FieldByNumber(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
            if (name)
                lua_rawgeti(L, d.names, name->anchor);
            else
                PushInt64(L, v, true, d.opt->int64);
            if (f.sub) ApplyHook(d, f.sub);
            return;
        }
        case FieldType::Message: {
            Reader body{nullptr, nullptr};
            ReadLength(L, r, body, d.start);
            if (!f.sub || f.sub->dead) {
                lua_pushnil(L);
                return;
            }
            if (--d.levels == 0) Fail(L, "message too complex");
            NewTypeTable(d, f.sub);
            DecodeInto(d, f.sub, body, lua_gettop(L), true, 0);
            ++d.levels;
            return;
        }
        case FieldType::Group: {
            if (!f.sub || f.sub->dead) Fail(L, "type '%s' does not exists", f.typeName.c_str());
            if (--d.levels == 0) Fail(L, "message too complex");
            NewTypeTable(d, f.sub);
            DecodeInto(d, f.sub, r, lua_gettop(L), true, static_cast<std::uint32_t>(f.number));
            ++d.levels;
            return;
        }
        default: PushScalar(L, *d.opt, f.type, r, d.start);
    }
}

// The element count of a packed payload that starts at r, to size its array.
int PackedCount(const Field& f, Reader r) {
    std::uint64_t len;
    if (!r.Varint(len) || len > r.left()) return 0;
    std::size_t n = 0;
    switch (f.wire) {
        case kFixed32: n = static_cast<std::size_t>(len) / 4; break;
        case kFixed64: n = static_cast<std::size_t>(len) / 8; break;
        default:
            for (std::size_t i = 0; i < len; ++i) n += r.p[i] < 0x80;
    }
    return n > 1u << 24 ? 1 << 24 : static_cast<int>(n);
}

// How many fields with this tag follow one another, counting the one whose value starts at r,
// to size an array or map; stops early at anything that does not skip (the decode proper
// deals with that).
int RunCount(Reader r, std::uint32_t tag) {
    int n = 1;
    if (!SkipValue(r, tag)) return n;
    std::uint32_t t;
    while (n < (1 << 20) && ReadTag(r, &t) && t == tag && SkipValue(r, tag)) ++n;
    return n;
}

void DecodeMapEntry(Dec& d, const Field& f, Reader& r, int mapIdx) {
    lua_State* L = d.L;
    Reader e{nullptr, nullptr};
    ReadLength(L, r, e, d.start);
    const Type* entry = f.sub;
    const int top = lua_gettop(L);
    lua_pushnil(L);
    lua_pushnil(L);
    int mask = 0;
    std::uint32_t tag;
    // Only fields 1 and 2 are read; what follows anything else is read as the next tag.
    while (ReadTag(e, &tag)) {
        const std::uint32_t n = tag >> 3;
        if (n != 1 && n != 2) continue;
        const Field* g = entry->FieldByNumber(static_cast<std::int32_t>(n));
        if (!g) continue;
        mask |= static_cast<int>(n);
        CheckWire(d, *g, tag & 7, e);
        PushValue(d, *g, e);
        lua_replace(L, top + static_cast<int>(n));
    }
    // A missing key or value takes its proto3 default, whatever the syntax.
    for (int n = 1; n <= 2; ++n) {
        if (mask & n) continue;
        const Field* g = entry->FieldByNumber(n);
        if (g && PushAbsent(d, *g, true, nullptr)) {
            lua_replace(L, top + n);
            mask |= n;
        }
    }
    if (mask == 3) lua_rawset(L, mapIdx);
    lua_settop(L, top);
}

// Whether field i of t is missing from the table: known from `seen` for the first 64 fields
// of a table this decode made, looked up otherwise.
bool Missing(Dec& d, const Type* t, std::size_t i, int tidx, bool fresh, std::uint64_t seen) {
    if (fresh && i < 64) return !(seen >> i & 1);
    PushName(d, t->fields[i]);
    const bool missing = lua_rawget(d.L, tidx) == LUA_TNIL;
    lua_pop(d.L, 1);
    return missing;
}

// What an absent field gets, after the fields that came: in copy mode default values, empty
// arrays and maps (proto3, or decode_default_array) and, with decode_default_message, default
// tables for message fields. Oneof members get nothing.
void FillDefaults(Dec& d, const Type* t, int tidx, bool fresh, std::uint64_t seen, const Chain* up) {
    lua_State* L = d.L;
    const DefaultsMode mode = ModeFor(d, t);
    const bool arrays = t->proto3 || d.opt->decodeDefaultArray;
    const bool values = mode == DefaultsMode::Copy;
    bool others = mode == DefaultsMode::Copy || mode == DefaultsMode::Metatable || d.opt->decodeDefaultArray ||
                  d.opt->decodeDefaultMessage;
    if (!others || (!values && !arrays && !d.opt->decodeDefaultMessage)) return;
    const Chain here{t, up};
    auto fill = [&](std::size_t i) {
        const Field& f = t->fields[i];
        if (!f.byNumber) return;
        if (f.repeated) {
            if (!arrays || !Missing(d, t, i, tidx, fresh, seen)) return;
            PushContainer(d, f, tidx, false, 0);
            lua_pop(L, 1);
            return;
        }
        if (f.oneof >= 0) return;
        if (f.type == FieldType::Message) {
            if (!d.opt->decodeDefaultMessage || !f.sub) return;
            bool loop = false;
            for (const Chain* c = &here; c; c = c->up) loop |= c->t == f.sub;
            if (loop || !Missing(d, t, i, tidx, fresh, seen)) return;
            PushName(d, f);
            PushDefaultMessage(d, f.sub, &here);
            lua_rawset(L, tidx);
            return;
        }
        if (!values || !Missing(d, t, i, tidx, fresh, seen)) return;
        PushName(d, f);
        if (PushFieldDefault(L, *d.opt, f, t->proto3))
            lua_rawset(L, tidx);
        else
            lua_pop(L, 1);
    };
    std::size_t i = 0;
    if (fresh) {
        // The first 64 fields: only those that can take something and did not come.
        std::uint64_t left = ((arrays ? t->repeatedMask : 0) | (values ? t->valueMask : 0) |
                              (d.opt->decodeDefaultMessage ? t->messageMask : 0)) &
                             ~seen;
        for (; left; left &= left - 1) fill(static_cast<std::size_t>(std::countr_zero(left)));
        i = 64;
    }
    for (; i < t->fields.size(); ++i) fill(i);
}

// Decodes fields from r into the table at tidx until r ends (or, for a group, until its end
// tag), then fills in the defaults of a table this decode made and runs the decode hook.
void DecodeInto(Dec& d, const Type* t, Reader& r, int tidx, bool fresh, std::uint32_t group) {
    lua_State* L = d.L;
    luaL_checkstack(L, 16, "not enough stack space for fields");
    const int top = lua_gettop(L);
    const Field* rep = nullptr;  // the repeated field whose table sits at top + 1
    lua_Integer repLen = 0;
    const int repIdx = top + 1;
    std::uint64_t seen = 0;
    std::uint32_t tag;
    while (ReadTag(r, &tag)) {
        const std::uint32_t wt = tag & 7;
        const auto number = static_cast<std::int32_t>(tag >> 3);
        if (group && wt == kGroupEnd && static_cast<std::uint32_t>(number) == group) break;
        const Field* f = t->FieldByNumber(number);
        if (!f) {
            SkipValue(r, tag);  // what does not skip is read on as the next tag
            continue;
        }
        const auto index = static_cast<std::size_t>(f - t->fields.data());
        seen |= index < 64 ? std::uint64_t{1} << index : 0;
        if (f->isMap || f->repeated) {
            const bool packed = !f->isMap && wt == kBytes && f->type != FieldType::Group &&
                                (f->packed || f->wire != kBytes);
            if (f != rep) {
                lua_settop(L, top);
                PushContainer(d, *f, tidx, true, packed ? PackedCount(*f, r) : RunCount(r, tag));
                rep = f;
                repLen = static_cast<lua_Integer>(lua_rawlen(L, repIdx));
            }
            if (f->isMap) {
                CheckWire(d, *f, wt, r);
                DecodeMapEntry(d, *f, r, repIdx);
            } else if (packed) {
                Reader body{nullptr, nullptr};
                ReadLength(L, r, body, d.start);
                while (body.p < body.end) {
                    PushValue(d, *f, body);
                    lua_rawseti(L, repIdx, ++repLen);
                }
            } else {
                CheckWire(d, *f, wt, r);
                PushValue(d, *f, r);
                lua_rawseti(L, repIdx, ++repLen);
            }
            continue;
        }
        PushName(d, *f);
        if (f->oneof >= 0) {
            const Oneof& o = t->oneofs[static_cast<std::size_t>(f->oneof)];
            if (o.named) {
                lua_pushlstring(L, o.name.data(), o.name.size());
                lua_pushvalue(L, -2);
                lua_rawset(L, tidx);
            }
        }
        CheckWire(d, *f, wt, r);
        PushValue(d, *f, r);
        lua_rawset(L, tidx);
    }
    lua_settop(L, top);
    if (fresh) FillDefaults(d, t, tidx, true, seen, nullptr);
    ApplyHook(d, t);
}

Dec Start(lua_State* L, const Call& call, const std::uint8_t* start) {
    lua_getiuservalue(L, call.ref, 1);
    return Dec{L, &call, &call.state->opt, call.state, lua_gettop(L), start, kMaxLevels};
}

}  // namespace

bool PushFieldDefault(lua_State* L, const Options& o, const Field& f, bool proto3) {
    switch (f.type) {
        case FieldType::Enum: {
            if (!f.sub) return false;
            const Field* v = f.defEnum;
            if (!v) {
                if (!proto3) return false;
                v = f.sub->FieldByNumber(0);
                if (!v || o.enumAsValue) {
                    lua_pushinteger(L, 0);
                    return true;
                }
            }
            if (o.enumAsValue)
                PushInt64(L, static_cast<std::uint64_t>(static_cast<std::int64_t>(v->number)), true, o.int64);
            else
                lua_pushlstring(L, v->name.data(), v->name.size());
            return true;
        }
        case FieldType::Message: return false;
        case FieldType::String:
        case FieldType::Bytes:
            if (f.hasDefaultText)
                lua_pushlstring(L, f.defBytes.data(), f.defBytes.size());
            else if (proto3)
                lua_pushliteral(L, "");
            else
                return false;
            return true;
        case FieldType::Bool:
            if (f.hasDefaultText) {
                if (!f.hasDefault) return false;
                lua_pushboolean(L, f.defBits != 0);
            } else if (proto3) {
                lua_pushboolean(L, 0);
            } else {
                return false;
            }
            return true;
        case FieldType::Double:
        case FieldType::Float:
            if (f.hasDefaultText) {
                if (!f.hasDefault) return false;
                lua_pushnumber(L, f.defDouble);
            } else if (proto3) {
                lua_pushnumber(L, 0.0);
            } else {
                return false;
            }
            return true;
        default:
            if (f.hasDefaultText) {
                if (!f.hasDefault) return false;
                PushInt64(L, f.defBits, IsUnsigned(f.type), o.int64);
            } else if (proto3) {
                lua_pushinteger(L, 0);
            } else {
                return false;
            }
            return true;
    }
}

void PushDefaultTable(lua_State* L, const Call& call, const Type* t, const char* key) {
    PushStateTable(L, call.st, kStateDefaults, true);
    PushTypeKey(L, t, key);
    lua_pushvalue(L, -1);
    if (lua_rawget(L, -3) == LUA_TTABLE) {
        lua_replace(L, -3);
        lua_pop(L, 1);
        return;
    }
    lua_pop(L, 1);
    // Built once per state and kept until the type is cleared: the field defaults (scalars and
    // enums outside oneofs), with the table as its own __index.
    lua_createtable(L, 0, t ? static_cast<int>(t->fields.size()) : 1);
    if (t) {
        for (const Field& f : t->fields) {
            if (!f.byNumber || f.repeated || f.oneof >= 0 || f.type == FieldType::Message) continue;
            lua_pushlstring(L, f.name.data(), f.name.size());
            if (PushFieldDefault(L, call.state->opt, f, t->proto3))
                lua_rawset(L, -3);
            else
                lua_pop(L, 1);
        }
    }
    lua_pushliteral(L, "__index");
    lua_pushvalue(L, -2);
    lua_rawset(L, -3);
    lua_pushvalue(L, -1);
    lua_insert(L, -4);  // [result, defaults, key, table]
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void DecodeMessage(lua_State* L, const Call& call, const Type* t, const std::uint8_t* p, std::size_t n,
                   const std::uint8_t* start, int tableIdx) {
    Dec d = Start(L, call, start);
    Reader r{p, p + n};
    if (tableIdx) {
        // The caller's table gets the fields that come, and no defaults.
        lua_pushvalue(L, tableIdx);
        DecodeInto(d, t, r, lua_gettop(L), false, 0);
    } else {
        NewTypeTable(d, t);
        DecodeInto(d, t, r, lua_gettop(L), true, 0);
    }
    lua_remove(L, -2);  // the anchor table
}

int DecodeFlat(lua_State* L, const Call& call, const Type* t, const std::uint8_t* p, std::size_t n) {
    Dec d = Start(L, call, p);
    Reader r{p, p + n};
    int count = 0;
    for (const Field& f : t->fields) count += f.byNumber;
    luaL_checkstack(L, count * 2 + 8, "not enough stack space for fields");
    const int top = lua_gettop(L);
    lua_settop(L, top + count);
    // Slots follow field-number order; a run of one repeated field fills one table.
    int last = 0;
    std::uint32_t tag;
    while (ReadTag(r, &tag)) {
        const Field* f = t->FieldByNumber(static_cast<std::int32_t>(tag >> 3));
        if (!f) {
            last = 0;
            SkipValue(r, tag);
            continue;
        }
        const int slot = top + 1 + static_cast<int>(f->slot);
        const std::uint32_t wt = tag & 7;
        if (f->isMap || f->repeated) {
            if (last != slot) {
                lua_newtable(L);
                lua_replace(L, slot);
            }
            last = slot;
            if (f->isMap) {
                CheckWire(d, *f, wt, r);
                DecodeMapEntry(d, *f, r, slot);
            } else if (wt == kBytes && f->type != FieldType::Group && (f->packed || f->wire != kBytes)) {
                Reader body{nullptr, nullptr};
                ReadLength(L, r, body, d.start);
                while (body.p < body.end) {
                    PushValue(d, *f, body);
                    lua_rawseti(L, slot, static_cast<lua_Integer>(lua_rawlen(L, slot)) + 1);
                }
            } else {
                CheckWire(d, *f, wt, r);
                PushValue(d, *f, r);
                lua_rawseti(L, slot, static_cast<lua_Integer>(lua_rawlen(L, slot)) + 1);
            }
            continue;
        }
        last = 0;
        CheckWire(d, *f, wt, r);
        PushValue(d, *f, r);
        lua_replace(L, slot);
    }
    // Absent fields get their defaults in copy and metatable modes; repeated ones an empty table.
    const DefaultsMode mode = ModeFor(d, t);
    if (mode == DefaultsMode::Copy || mode == DefaultsMode::Metatable) {
        for (const Field& f : t->fields) {
            if (!f.byNumber) continue;
            const int slot = top + 1 + static_cast<int>(f.slot);
            if (!lua_isnil(L, slot)) continue;
            if (f.repeated || f.isMap) {
                lua_newtable(L);
                lua_replace(L, slot);
            } else if (PushAbsent(d, f, t->proto3, nullptr)) {
                lua_replace(L, slot);
            }
        }
    }
    lua_remove(L, top);  // the anchor table
    return count;
}

}  // namespace keel::pb
