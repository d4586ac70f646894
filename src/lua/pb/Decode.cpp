// Wire format to Lua tables. The input comes from the network: every read is bounds-checked,
// nesting is bounded, and nothing but the returned values is allocated (names come from the
// schema reference's anchor table, defaults are filled in after the fields that came).
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "lua/pb/Binding.h"

namespace keel::pb {

namespace {

struct Dec {
    lua_State* L;
    Context* c;
    int ctxIdx;
    int refIdx;
    int names;  // the anchor table
    const std::uint8_t* base;
    int depth;
    const Type* chain[kMaxDepth + 2];  // the message types being decoded, outermost first
};

[[noreturn]] void Fail(Dec& d, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    lua_pushvfstring(d.L, fmt, ap);
    va_end(ap);
    lua_error(d.L);
    std::abort();  // not reached
}

lua_Integer Offset(const Dec& d, const std::uint8_t* at) { return static_cast<lua_Integer>(at - d.base) + 1; }

void PushName(Dec& d, const Field& f) { lua_rawgeti(d.L, d.names, f.anchor); }

[[noreturn]] void Mismatch(Dec& d, const Field& f, std::uint32_t wt, const std::uint8_t* at) {
    Fail(d, "type mismatch for field '%s' at offset %I, %s expected for type %s, got %s", f.name.c_str(),
         Offset(d, at), WireTypeName(f.wire), FieldTypeName(f.type), WireTypeName(wt));
}

// Reads a length-delimited payload into sub.
void ReadLength(Dec& d, Reader& r, Reader& sub) {
    const std::uint8_t* at = r.p;
    std::uint64_t len;
    if (!r.Varint(len)) Fail(d, "invalid bytes length at offset %I", Offset(d, at));
    if (len > r.left())
        Fail(d, "un-finished bytes (len %I at offset %I)",
             static_cast<lua_Integer>(len > LUA_MAXINTEGER ? LUA_MAXINTEGER : len), Offset(d, r.p));
    sub.p = r.p;
    sub.end = r.p + len;
    r.p = sub.end;
}

// The decode hook of t on the value at the top; a non-nil result replaces it.
void ApplyHook(Dec& d, const Type* t) {
    if (!d.c->opt.hooks) return;
    lua_State* L = d.L;
    lua_getiuservalue(L, d.ctxIdx, kSlotHooks);
    lua_rawgeti(L, d.names, t->anchor);
    if (lua_rawget(L, -2) != LUA_TFUNCTION) {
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

void PushEnum(Dec& d, const Type* e, std::int32_t n) {
    if (!d.c->opt.enumAsValue) {
        if (const EnumValue* v = e->ValueByNumber(n)) {
            lua_rawgeti(d.L, d.names, v->anchor);
            return;
        }
    }
    lua_pushinteger(d.L, n);
}

void SkipValue(Dec& d, Reader& r, std::uint32_t wt, std::uint64_t number, const std::uint8_t* at);

// Pushes one scalar or enum value of f read from r; false when nothing is pushed (an unknown
// value of a closed enum, which is dropped like an unknown field).
bool PushValue(Dec& d, const Field& f, Reader& r) {
    lua_State* L = d.L;
    const std::uint8_t* at = r.p;
    std::uint64_t v = 0;
    switch (f.wire) {
        case kVarint:
            if (!r.Varint(v)) Fail(d, "invalid varint value at offset %I", Offset(d, at));
            break;
        case kFixed32: {
            std::uint32_t v32;
            if (!r.Fixed32(v32)) Fail(d, "invalid fixed32 value at offset %I", Offset(d, at));
            v = v32;
            break;
        }
        case kFixed64:
            if (!r.Fixed64(v)) Fail(d, "invalid fixed64 value at offset %I", Offset(d, at));
            break;
        case kBytes: {
            Reader s{nullptr, nullptr};
            ReadLength(d, r, s);
            lua_pushlstring(L, reinterpret_cast<const char*>(s.p), s.left());
            return true;
        }
        default: Fail(d, "invalid field '%s'", f.name.c_str());
    }
    const Int64Mode mode = d.c->opt.int64;
    switch (f.type) {
        case FieldType::Int32:
        case FieldType::Sfixed32: lua_pushinteger(L, static_cast<std::int32_t>(static_cast<std::uint32_t>(v))); break;
        case FieldType::Uint32:
        case FieldType::Fixed32: lua_pushinteger(L, static_cast<std::uint32_t>(v)); break;
        case FieldType::Sint32: lua_pushinteger(L, UnZigZag32(static_cast<std::uint32_t>(v))); break;
        case FieldType::Int64:
        case FieldType::Sfixed64: PushInt64(L, v, false, mode); break;
        case FieldType::Uint64:
        case FieldType::Fixed64: PushInt64(L, v, true, mode); break;
        case FieldType::Sint64: PushInt64(L, static_cast<std::uint64_t>(UnZigZag64(v)), false, mode); break;
        case FieldType::Float: lua_pushnumber(L, BitsFloat(static_cast<std::uint32_t>(v))); break;
        case FieldType::Double: lua_pushnumber(L, BitsDouble(v)); break;
        case FieldType::Bool: lua_pushboolean(L, v != 0); break;
        case FieldType::Enum: {
            const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
            if (f.sub->closedEnum && !f.sub->ValueByNumber(n)) return false;
            PushEnum(d, f.sub, n);
            ApplyHook(d, f.sub);
            break;
        }
        default: Fail(d, "invalid field '%s'", f.name.c_str());
    }
    return true;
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

// How many fields with this tag follow one another from r on, to size an array or map; stops
// early at anything it does not understand (the decode proper reports that).
int RunCount(Reader r, std::uint64_t tag) {
    int n = 0;
    std::uint64_t t, v;
    std::uint32_t v32;
    const std::uint8_t* data;
    while (n < (1 << 20) && r.Varint(t) && t == tag) {
        switch (tag & 7) {
            case kVarint:
                if (!r.Varint(v)) return n;
                break;
            case kFixed64:
                if (!r.Fixed64(v)) return n;
                break;
            case kFixed32:
                if (!r.Fixed32(v32)) return n;
                break;
            case kBytes:
                if (!r.Varint(v) || v > r.left() || !r.Take(static_cast<std::size_t>(v), data)) return n;
                break;
            default: return n + 1;
        }
        ++n;
    }
    return n;
}

// Pushes the array (or map) table of f in the message at tidx, creating it when absent.
void PushContainer(Dec& d, const Field& f, int tidx, bool mayExist, int narr) {
    lua_State* L = d.L;
    if (mayExist) {
        PushName(d, f);
        if (lua_rawget(L, tidx) == LUA_TTABLE) return;
        lua_pop(L, 1);
    }
    if (f.isMap)
        lua_createtable(L, 0, narr);
    else
        lua_createtable(L, narr, 0);
    if (f.isMap ? d.c->mapMeta : d.c->arrayMeta) {
        lua_getiuservalue(L, d.ctxIdx, kSlotDefaults);
        if (lua_getfield(L, -1, f.isMap ? "*map" : "*array") == LUA_TTABLE)
            lua_setmetatable(L, -3);
        else
            lua_pop(L, 1);
        lua_pop(L, 1);
    }
    PushName(d, f);
    lua_pushvalue(L, -2);
    lua_rawset(L, tidx);
}

void DecodeBody(Dec& d, const Type* t, Reader& r, int tidx, bool fresh, std::uint64_t group);

// Pushes a new (or, merging, the existing one in the table at tidx) table for a message field
// and decodes into it.
void DecodeSubmessage(Dec& d, const Field& f, Reader& r, int tidx) {
    lua_State* L = d.L;
    bool fresh = true;
    if (tidx) {
        PushName(d, f);
        if (lua_rawget(L, tidx) == LUA_TTABLE)
            fresh = false;
        else
            lua_pop(L, 1);
    }
    if (fresh) lua_createtable(L, 0, static_cast<int>(f.sub->fields.size()));
    const int sub = lua_gettop(L);
    if (f.type == FieldType::Group) {
        DecodeBody(d, f.sub, r, sub, fresh, static_cast<std::uint64_t>(f.number));
    } else {
        Reader body{nullptr, nullptr};
        ReadLength(d, r, body);
        DecodeBody(d, f.sub, body, sub, fresh, 0);
    }
    ApplyHook(d, f.sub);
}

void DecodeMapEntry(Dec& d, const Field& f, Reader& r, int mapIdx) {
    lua_State* L = d.L;
    const Field& kf = *f.sub->mapKey();
    const Field& vf = *f.sub->mapValue();
    Reader e{nullptr, nullptr};
    ReadLength(d, r, e);
    if ((vf.type == FieldType::Message || vf.type == FieldType::Enum) && !vf.sub) return;  // type not loaded
    const int top = lua_gettop(L);
    lua_pushnil(L);
    lua_pushnil(L);
    const int key = top + 1, val = top + 2;
    bool dropped = false;
    while (e.p < e.end) {
        const std::uint8_t* at = e.p;
        std::uint64_t tag;
        if (!e.Varint(tag)) Fail(d, "invalid varint value at offset %I", Offset(d, at));
        const auto wt = static_cast<std::uint32_t>(tag & 7);
        const std::uint64_t number = tag >> 3;
        const Field* g = number == 1 ? &kf : number == 2 ? &vf : nullptr;
        if (!g) {
            SkipValue(d, e, wt, number, at);
            continue;
        }
        if (wt != g->wire) Mismatch(d, *g, wt, at);
        if (g->type == FieldType::Message) {
            DecodeSubmessage(d, *g, e, 0);
        } else if (!PushValue(d, *g, e)) {
            dropped = true;
            continue;
        } else if (g == &vf) {
            dropped = false;
        }
        lua_replace(L, g == &kf ? key : val);
    }
    if (dropped) {
        lua_settop(L, top);
        return;
    }
    if (lua_isnil(L, key)) {
        PushFieldDefault(L, d.c->opt, kf);
        lua_replace(L, key);
    }
    if (lua_isnil(L, val)) {
        if (vf.type == FieldType::Message) {
            lua_createtable(L, 0, static_cast<int>(vf.sub->fields.size()));
            Reader none{e.end, e.end};
            DecodeBody(d, vf.sub, none, lua_gettop(L), true, 0);
            ApplyHook(d, vf.sub);
        } else if (!PushFieldDefault(L, d.c->opt, vf)) {
            lua_pushboolean(L, false);
        }
        lua_replace(L, val);
    }
    lua_rawset(L, mapIdx);
    lua_settop(L, top);
}

void SkipGroup(Dec& d, Reader& r, std::uint64_t number, const std::uint8_t* start) {
    if (++d.depth > kMaxDepth) Fail(d, "message nesting too deep at offset %I", Offset(d, start));
    for (;;) {
        const std::uint8_t* at = r.p;
        if (r.left() == 0) Fail(d, "unfinished group at offset %I", Offset(d, start));
        std::uint64_t tag;
        if (!r.Varint(tag)) Fail(d, "invalid varint value at offset %I", Offset(d, at));
        const auto wt = static_cast<std::uint32_t>(tag & 7);
        if (wt == kGroupEnd) {
            if ((tag >> 3) != number) Fail(d, "unmatched group end at offset %I", Offset(d, at));
            break;
        }
        SkipValue(d, r, wt, tag >> 3, at);
    }
    --d.depth;
}

void SkipValue(Dec& d, Reader& r, std::uint32_t wt, std::uint64_t number, const std::uint8_t* at) {
    std::uint64_t v;
    std::uint32_t v32;
    Reader s{nullptr, nullptr};
    switch (wt) {
        case kVarint:
            if (!r.Varint(v)) Fail(d, "invalid varint value at offset %I", Offset(d, r.p));
            break;
        case kFixed64:
            if (!r.Fixed64(v)) Fail(d, "invalid fixed64 value at offset %I", Offset(d, r.p));
            break;
        case kFixed32:
            if (!r.Fixed32(v32)) Fail(d, "invalid fixed32 value at offset %I", Offset(d, r.p));
            break;
        case kBytes: ReadLength(d, r, s); break;
        case kGroupStart: SkipGroup(d, r, number, at); break;
        default: Fail(d, "invalid wire type %d at offset %I", static_cast<int>(wt), Offset(d, at));
    }
}

// Clears the other members of f's oneof, so the last member on the wire wins.
void ClearOneof(Dec& d, const Type* t, const Field& f, int tidx) {
    const Oneof& o = t->oneofs[static_cast<std::size_t>(f.oneof)];
    if (o.synthetic) return;
    for (std::size_t i : o.members) {
        const Field& g = t->fields[i];
        if (&g == &f) continue;
        PushName(d, g);
        lua_pushnil(d.L);
        lua_rawset(d.L, tidx);
    }
}

bool TakesDefault(const Field& f) {
    return !f.repeated && f.oneof < 0 && f.type != FieldType::Message && f.type != FieldType::Group;
}

DefaultsMode ModeFor(const Dec& d, const Type* t) {
    const DefaultsMode mode = d.c->opt.defaults;
    if (mode != DefaultsMode::Auto) return mode;
    return t->proto3 ? DefaultsMode::Copy : DefaultsMode::None;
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

bool InChain(const Dec& d, const Type* t) {
    for (int i = 1; i <= d.depth; ++i)
        if (d.chain[i] == t) return true;
    return false;
}

// After the fields: default values, empty arrays and maps, and (decode_default_message) empty
// messages for absent message fields, one level per type on the way down so recursion ends.
void FillDefaults(Dec& d, const Type* t, int tidx, bool fresh, std::uint64_t seen) {
    lua_State* L = d.L;
    const DefaultsMode mode = ModeFor(d, t);
    const std::size_t n = t->fields.size();
    if (mode == DefaultsMode::Copy) {
        bool own = false;  // a default table set by the scripts, at the top
        if (d.c->typeDefaults) {
            lua_getiuservalue(L, d.ctxIdx, kSlotDefaults);
            lua_rawgeti(L, d.names, t->anchor);
            own = lua_rawget(L, -2) == LUA_TTABLE;
            if (!own) lua_pop(L, 2);
        }
        if (own) {
            lua_pushnil(L);
            while (lua_next(L, -2)) {  // [..., defaults, key, value]
                // "__index" is there when the table also serves as a metatable.
                bool skip = lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "__index") == 0;
                if (!skip) {
                    lua_pushvalue(L, -2);
                    skip = lua_rawget(L, tidx) != LUA_TNIL;
                    lua_pop(L, 1);
                }
                if (skip) {
                    lua_pop(L, 1);
                    continue;
                }
                lua_pushvalue(L, -2);
                lua_insert(L, -2);
                lua_rawset(L, tidx);
            }
            lua_pop(L, 2);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const Field& f = t->fields[i];
                if (!TakesDefault(f) || !Missing(d, t, i, tidx, fresh, seen)) continue;
                PushName(d, f);
                if (PushFieldDefault(L, d.c->opt, f))
                    lua_rawset(L, tidx);
                else
                    lua_pop(L, 1);
            }
        }
    }
    if (mode == DefaultsMode::Copy || d.c->opt.decodeDefaultArray) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!t->fields[i].repeated || !Missing(d, t, i, tidx, fresh, seen)) continue;
            PushContainer(d, t->fields[i], tidx, false, 0);
            lua_pop(L, 1);
        }
    }
    if (!d.c->opt.decodeDefaultMessage) return;
    for (std::size_t i = 0; i < n; ++i) {
        const Field& f = t->fields[i];
        if (f.repeated || f.oneof >= 0 || f.type != FieldType::Message || !f.sub) continue;
        if (d.depth + 1 >= kMaxDepth || InChain(d, f.sub) || !Missing(d, t, i, tidx, fresh, seen)) continue;
        lua_createtable(L, 0, static_cast<int>(f.sub->fields.size()));
        Reader none{d.base, d.base};
        DecodeBody(d, f.sub, none, lua_gettop(L), true, 0);
        ApplyHook(d, f.sub);
        PushName(d, f);
        lua_insert(L, -2);
        lua_rawset(L, tidx);
    }
}

// Decodes fields from r into the table at tidx until r ends (or, for a group, until its end tag).
void DecodeBody(Dec& d, const Type* t, Reader& r, int tidx, bool fresh, std::uint64_t group) {
    lua_State* L = d.L;
    if (d.depth >= kMaxDepth) Fail(d, "message nesting too deep at offset %I", Offset(d, r.p));
    d.chain[++d.depth] = t;
    luaL_checkstack(L, 16, "message nesting too deep");
    const int top = lua_gettop(L);
    if (ModeFor(d, t) == DefaultsMode::Metatable) {
        PushDefaultTable(L, d.ctxIdx, d.refIdx, t);
        lua_pushliteral(L, "__index");
        if (lua_rawget(L, -2) == LUA_TNIL) {
            lua_pushliteral(L, "__index");
            lua_pushvalue(L, -3);
            lua_rawset(L, -4);
        }
        lua_pop(L, 1);
        lua_setmetatable(L, tidx);
    }

    const Field* rep = nullptr;  // the repeated field whose table sits at top + 1
    lua_Integer repLen = 0;
    const int repIdx = top + 1;
    std::uint64_t seen = 0;
    bool ended = false;
    while (r.p < r.end) {
        const std::uint8_t* at = r.p;
        std::uint64_t tag;
        if (!r.Varint(tag)) Fail(d, "invalid varint value at offset %I", Offset(d, at));
        const auto wt = static_cast<std::uint32_t>(tag & 7);
        const std::uint64_t number = tag >> 3;
        if (number == 0 || number > kMaxFieldNumber) Fail(d, "invalid tag at offset %I", Offset(d, at));
        if (wt == kGroupEnd) {
            if (group && number == group) {
                ended = true;
                break;
            }
            Fail(d, "unmatched group end at offset %I", Offset(d, at));
        }
        const Field* f = t->FieldByNumber(static_cast<std::uint32_t>(number));
        if (!f || (!f->sub && (f->type == FieldType::Message || f->type == FieldType::Group ||
                               f->type == FieldType::Enum))) {
            SkipValue(d, r, wt, number, at);
            continue;
        }
        const auto index = static_cast<std::size_t>(f - t->fields.data());
        const std::uint64_t bit = index < 64 ? std::uint64_t{1} << index : 0;
        if (f->repeated) {
            seen |= bit;
            const bool packed = wt == kBytes && IsPackable(f->type);
            if (f != rep) {
                lua_settop(L, top);
                PushContainer(d, *f, tidx, true, packed ? PackedCount(*f, r) : RunCount(Reader{at, r.end}, tag));
                rep = f;
                repLen = static_cast<lua_Integer>(lua_rawlen(L, repIdx));
            }
            if (f->isMap) {
                if (wt != kBytes) Mismatch(d, *f, wt, at);
                DecodeMapEntry(d, *f, r, repIdx);
            } else if (packed) {
                Reader body{nullptr, nullptr};
                ReadLength(d, r, body);
                while (body.p < body.end)
                    if (PushValue(d, *f, body)) lua_rawseti(L, repIdx, ++repLen);
            } else if (wt == f->wire) {
                if (f->type == FieldType::Message || f->type == FieldType::Group) {
                    DecodeSubmessage(d, *f, r, 0);
                    lua_rawseti(L, repIdx, ++repLen);
                } else if (PushValue(d, *f, r)) {
                    lua_rawseti(L, repIdx, ++repLen);
                }
            } else {
                Mismatch(d, *f, wt, at);
            }
            continue;
        }
        if (wt != f->wire) Mismatch(d, *f, wt, at);
        PushName(d, *f);
        if (f->type == FieldType::Message || f->type == FieldType::Group) {
            if (f->oneof >= 0) ClearOneof(d, t, *f, tidx);
            // Only a table that was there before, or an earlier copy of the field, can merge.
            DecodeSubmessage(d, *f, r, fresh && !(seen & bit) && index < 64 ? 0 : tidx);
        } else if (!PushValue(d, *f, r)) {
            lua_pop(L, 1);
            continue;
        } else if (f->oneof >= 0) {
            ClearOneof(d, t, *f, tidx);
        }
        lua_rawset(L, tidx);
        seen |= bit;
    }
    if (group && !ended) Fail(d, "unfinished group at offset %I", Offset(d, r.p));
    lua_settop(L, top);
    FillDefaults(d, t, tidx, fresh, seen);
    --d.depth;
}

}  // namespace

bool PushFieldDefault(lua_State* L, const Options& o, const Field& f) {
    const std::uint64_t bits = f.hasDefault ? f.defBits : 0;
    switch (f.type) {
        case FieldType::Int32:
        case FieldType::Sint32:
        case FieldType::Sfixed32: lua_pushinteger(L, static_cast<std::int32_t>(static_cast<std::uint32_t>(bits))); break;
        case FieldType::Uint32:
        case FieldType::Fixed32: lua_pushinteger(L, static_cast<std::uint32_t>(bits)); break;
        case FieldType::Int64:
        case FieldType::Sint64:
        case FieldType::Sfixed64: PushInt64(L, bits, false, o.int64); break;
        case FieldType::Uint64:
        case FieldType::Fixed64: PushInt64(L, bits, true, o.int64); break;
        case FieldType::Float:
        case FieldType::Double: lua_pushnumber(L, f.hasDefault ? f.defDouble : 0.0); break;
        case FieldType::Bool: lua_pushboolean(L, bits != 0); break;
        case FieldType::String:
        case FieldType::Bytes: lua_pushlstring(L, f.defBytes.data(), f.hasDefault ? f.defBytes.size() : 0); break;
        case FieldType::Enum: {
            if (!f.sub) return false;
            // Without an explicit default an enum field holds its first declared value.
            std::int32_t n = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
            if (!f.hasDefault && !f.sub->values.empty()) n = f.sub->values.front().number;
            const EnumValue* v = o.enumAsValue ? nullptr : f.sub->ValueByNumber(n);
            if (v)
                lua_pushlstring(L, v->name.data(), v->name.size());
            else
                lua_pushinteger(L, n);
            break;
        }
        default: return false;
    }
    return true;
}

void PushDefaultTable(lua_State* L, int ctxIdx, int refIdx, const Type* t) {
    Context* c = ToContext(L, ctxIdx);
    lua_getiuservalue(L, ctxIdx, kSlotDefaults);
    lua_pushlstring(L, t->name.data(), t->name.size());
    if (lua_rawget(L, -2) == LUA_TTABLE) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 2);
    const Schema* s = static_cast<SchemaRef*>(lua_touserdata(L, refIdx))->schema.get();
    bool cached = false;
    if (c->cacheSchema == s) {
        cached = lua_getiuservalue(L, ctxIdx, kSlotDefaultCache) == LUA_TTABLE;
        if (!cached) lua_pop(L, 1);
    }
    if (!cached) {
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setiuservalue(L, ctxIdx, kSlotDefaultCache);
        lua_pushvalue(L, refIdx);
        lua_setiuservalue(L, ctxIdx, kSlotCachePin);
        c->cacheSchema = s;
    }
    lua_pushlstring(L, t->name.data(), t->name.size());
    if (lua_rawget(L, -2) == LUA_TTABLE) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    lua_createtable(L, 0, static_cast<int>(t->fields.size()));
    for (const Field& f : t->fields) {
        if (!TakesDefault(f)) continue;
        lua_pushlstring(L, f.name.data(), f.name.size());
        if (PushFieldDefault(L, c->opt, f))
            lua_rawset(L, -3);
        else
            lua_pop(L, 1);
    }
    lua_pushlstring(L, t->name.data(), t->name.size());
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_remove(L, -2);
}

void DecodeMessage(lua_State* L, int ctxIdx, int refIdx, const Type* t, const std::uint8_t* p, std::size_t n,
                   int tableIdx) {
    Dec d;
    d.L = L;
    d.c = ToContext(L, ctxIdx);
    d.ctxIdx = ctxIdx;
    d.refIdx = refIdx;
    d.base = p;
    d.depth = 0;
    if (t->kind == TypeKind::Enum) Fail(d, "message type expected, got enum '%s'", t->name.c_str());
    lua_getiuservalue(L, refIdx, 1);
    d.names = lua_gettop(L);
    Reader r{p, p + n};
    if (tableIdx)
        lua_pushvalue(L, tableIdx);
    else
        lua_createtable(L, 0, static_cast<int>(t->fields.size()));
    DecodeBody(d, t, r, lua_gettop(L), tableIdx == 0, 0);
    ApplyHook(d, t);
}

}  // namespace keel::pb
