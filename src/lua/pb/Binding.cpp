#include "lua/pb/Binding.h"

#include <cerrno>
#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/Statics.h"

namespace keel::pb {

// ---- ByteBuf ----

bool ByteBuf::Reserve(std::size_t n) {
    if (cap - size >= n) return true;
    if (n > SIZE_MAX / 2 - size) return false;
    std::size_t want = cap ? cap : 256;
    while (want - size < n) want *= 2;
    auto* p = static_cast<std::uint8_t*>(std::realloc(data, want));
    if (!p) return false;
    data = p;
    cap = want;
    return true;
}

void ByteBuf::Free() {
    std::free(data);
    data = nullptr;
    size = cap = 0;
}

void ByteBuf::Clear() {
    if (cap > (1u << 20)) Free();
    size = 0;
}

std::uint8_t* GrowSlow(lua_State* L, ByteBuf* buf, std::size_t n) {
    if (!buf->Reserve(n)) luaL_error(L, "not enough memory");
    return buf->data + buf->size;
}

void InsertLength(lua_State* L, ByteBuf* buf, std::size_t start) {
    const std::size_t len = buf->size - start;
    const int k = VarintSize(len);
    Grow(L, buf, static_cast<std::size_t>(k));
    std::memmove(buf->data + start + k, buf->data + start, len);
    PutVarint(buf->data + start, len);
    buf->size += static_cast<std::size_t>(k);
}

// ---- the process-wide schema ----

namespace {
struct GlobalSchemaState {
    std::mutex mutex;
    std::shared_ptr<const Schema> schema;
};
GlobalSchemaState& Global() { return Statics::Get<GlobalSchemaState>(); }
}  // namespace

bool GlobalSchemaExists() noexcept { return GlobalSchemaPeek() != nullptr; }

void GlobalSchemaPublish(const SchemaRef* ref) noexcept {
    auto& g = Global();
    std::lock_guard lock(g.mutex);
    g.schema = ref->schema;
}

const Schema* GlobalSchemaPeek() noexcept {
    auto& g = Global();
    std::lock_guard lock(g.mutex);
    return g.schema.get();
}

void GlobalSchemaCopy(SchemaRef* into) noexcept {
    auto& g = Global();
    std::lock_guard lock(g.mutex);
    into->schema = g.schema;
}

// ---- userdata kinds ----

namespace {

char contextKey;

int SchemaRefGc(lua_State* L) {
    auto* r = static_cast<SchemaRef*>(luaL_checkudata(L, 1, kSchemaRefMeta));
    r->~SchemaRef();
    return 0;
}

int EncodeBufferGc(lua_State* L) {
    auto* e = static_cast<EncodeBuffer*>(luaL_checkudata(L, 1, kEncodeBufferMeta));
    e->buf.Free();
    return 0;
}

int EncodeBufferClose(lua_State* L) {
    auto* e = static_cast<EncodeBuffer*>(luaL_checkudata(L, 1, kEncodeBufferMeta));
    e->buf.Clear();
    e->busy = false;
    return 0;
}

int StateToString(lua_State* L) {
    lua_pushfstring(L, "pb.State: %p", lua_touserdata(L, 1));
    return 1;
}

bool MakeEmpty(SchemaRef* r) noexcept {
    try {
        r->schema = Schema::Empty();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void RegisterBufferType(lua_State* L);  // Buffer.cpp
void RegisterSliceType(lua_State* L);   // Slice.cpp

int PushFileContent(lua_State* L, FILE* f, const char* name, bool close) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (;;) {
        char* p = luaL_prepbuffer(&b);
        const std::size_t got = std::fread(p, 1, LUAL_BUFFERSIZE, f);
        luaL_addsize(&b, got);
        if (got < LUAL_BUFFERSIZE) break;
    }
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    if (close) std::fclose(f);
    if (failed) {
        errno = err;
        return luaL_fileresult(L, 0, name);
    }
    luaL_pushresult(&b);
    return 1;
}

void RegisterUserdataType(lua_State* L, const char* meta, const luaL_Reg* methods, lua_CFunction gc, lua_CFunction len,
                          lua_CFunction tostring) {
    if (luaL_newmetatable(L, meta)) {
        lua_newtable(L);
        luaL_setfuncs(L, methods, 0);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, gc);
        lua_setfield(L, -2, "__gc");
        lua_pushcfunction(L, len);
        lua_setfield(L, -2, "__len");
        lua_pushcfunction(L, tostring);
        lua_setfield(L, -2, "__tostring");
    }
    lua_pop(L, 1);
}

int OpenUserdataModule(lua_State* L, const char* meta, lua_CFunction ctor) {
    luaL_checkversion(L);
    RegisterTypes(L);
    luaL_getmetatable(L, meta);
    lua_getfield(L, -1, "__index");
    lua_newtable(L);
    lua_pushcfunction(L, ctor);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
    return 1;
}

void RegisterTypes(lua_State* L) {
    if (luaL_newmetatable(L, kSchemaRefMeta)) {
        lua_pushcfunction(L, SchemaRefGc);
        lua_setfield(L, -2, "__gc");
    }
    lua_pop(L, 1);
    if (luaL_newmetatable(L, kEncodeBufferMeta)) {
        lua_pushcfunction(L, EncodeBufferGc);
        lua_setfield(L, -2, "__gc");
        lua_pushcfunction(L, EncodeBufferClose);
        lua_setfield(L, -2, "__close");
    }
    lua_pop(L, 1);
    if (luaL_newmetatable(L, kStateMeta)) {
        lua_pushcfunction(L, StateToString);
        lua_setfield(L, -2, "__tostring");
    }
    lua_pop(L, 1);
    luaL_newmetatable(L, kContextMeta);
    lua_pop(L, 1);
    RegisterBufferType(L);
    RegisterSliceType(L);
}

Context* PushContext(lua_State* L) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &contextKey) == LUA_TUSERDATA)
        return static_cast<Context*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    RegisterTypes(L);
    void* mem = lua_newuserdatauv(L, sizeof(Context), kContextSlots);
    auto* c = new (mem) Context();
    luaL_setmetatable(L, kContextMeta);
    for (int slot : {kSlotHooks, kSlotEncodeHooks, kSlotDefaults}) {
        lua_newtable(L);
        lua_setiuservalue(L, -2, slot);
    }
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &contextKey);
    return c;
}

SchemaRef* NewSchemaRef(lua_State* L) {
    void* mem = lua_newuserdatauv(L, sizeof(SchemaRef), 1);
    auto* r = new (mem) SchemaRef();
    luaL_setmetatable(L, kSchemaRefMeta);
    return r;
}

void AnchorNames(lua_State* L, int idx) {
    idx = lua_absindex(L, idx);
    const Schema* s = static_cast<SchemaRef*>(lua_touserdata(L, idx))->schema.get();
    lua_createtable(L, s ? static_cast<int>(s->anchorCount()) : 0, 0);
    if (s) {
        auto put = [L](const std::string& name, std::uint32_t at) {
            lua_pushlstring(L, name.data(), name.size());
            lua_rawseti(L, -2, at);
        };
        for (const auto& t : s->types()) {
            put(t->name, t->anchor);
            for (const auto& f : t->fields) put(f.name, f.anchor);
            for (const auto& v : t->values) put(v.name, v.anchor);
        }
    }
    lua_setiuservalue(L, idx, 1);
}

void NewState(lua_State* L, int refIdx) {
    refIdx = lua_absindex(L, refIdx);
    lua_newuserdatauv(L, 1, 1);
    luaL_setmetatable(L, kStateMeta);
    lua_pushvalue(L, refIdx);
    lua_setiuservalue(L, -2, 1);
}

void PushCurrentState(lua_State* L, int ctxIdx) {
    if (lua_getiuservalue(L, ctxIdx, kSlotState) == LUA_TUSERDATA) return;
    lua_pop(L, 1);
    SchemaRef* r = NewSchemaRef(L);
    if (!MakeEmpty(r)) luaL_error(L, "not enough memory");
    AnchorNames(L, -1);
    NewState(L, -1);
    lua_remove(L, -2);
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, ctxIdx, kSlotState);
    ResetDefaultCache(ToContext(L, ctxIdx));
}

const Schema* PushSchema(lua_State* L, int ctxIdx) {
    Context* c = ToContext(L, ctxIdx);
    if (c->useGlobal) {
        const Schema* g = GlobalSchemaPeek();
        if (g && g == c->globalSeen) {
            lua_getiuservalue(L, ctxIdx, kSlotGlobalRef);
            return static_cast<SchemaRef*>(lua_touserdata(L, -1))->schema.get();
        }
        if (g) {
            SchemaRef* r = NewSchemaRef(L);
            GlobalSchemaCopy(r);
            if (r->schema) {
                AnchorNames(L, -1);
                lua_pushvalue(L, -1);
                lua_setiuservalue(L, ctxIdx, kSlotGlobalRef);
                c->globalSeen = r->schema.get();
                return r->schema.get();
            }
            lua_pop(L, 1);
        }
    }
    PushCurrentState(L, ctxIdx);
    lua_getiuservalue(L, -1, 1);
    lua_remove(L, -2);
    return static_cast<SchemaRef*>(lua_touserdata(L, -1))->schema.get();
}

void InstallSchema(lua_State* L, int ctxIdx, int refIdx) {
    refIdx = lua_absindex(L, refIdx);
    Context* c = ToContext(L, ctxIdx);
    if (c->useGlobal && GlobalSchemaExists()) {
        auto* r = static_cast<SchemaRef*>(lua_touserdata(L, refIdx));
        GlobalSchemaPublish(r);
        lua_pushvalue(L, refIdx);
        lua_setiuservalue(L, ctxIdx, kSlotGlobalRef);
        c->globalSeen = r->schema.get();
    } else {
        PushCurrentState(L, ctxIdx);
        lua_pushvalue(L, refIdx);
        lua_setiuservalue(L, -2, 1);
        lua_pop(L, 1);
    }
    ResetDefaultCache(c);
}

void ResetDefaultCache(Context* c) { c->cacheSchema = nullptr; }

ByteBuf* AcquireEncodeBuffer(lua_State* L, int ctxIdx) {
    Context* c = ToContext(L, ctxIdx);
    if (!c->spare) {
        auto* e = static_cast<EncodeBuffer*>(lua_newuserdatauv(L, sizeof(EncodeBuffer), 0));
        new (e) EncodeBuffer{ByteBuf{}, false};
        luaL_setmetatable(L, kEncodeBufferMeta);
        lua_setiuservalue(L, ctxIdx, kSlotSpare);
        c->spare = e;
    }
    if (!c->spare->busy) {
        lua_getiuservalue(L, ctxIdx, kSlotSpare);
        c->spare->busy = true;
        lua_toclose(L, -1);
        return &c->spare->buf;
    }
    // A nested call (from a hook): a buffer of its own, freed by the collector.
    auto* e = static_cast<EncodeBuffer*>(lua_newuserdatauv(L, sizeof(EncodeBuffer), 0));
    new (e) EncodeBuffer{ByteBuf{}, true};
    luaL_setmetatable(L, kEncodeBufferMeta);
    return &e->buf;
}

// ---- argument helpers ----

const Type* FindType(lua_State* L, const Schema* s, int arg) {
    std::size_t n;
    const char* name = lua_tolstring(L, arg, &n);
    if (!name || lua_type(L, arg) != LUA_TSTRING) return nullptr;
    return s->Find(std::string_view(name, n));
}

const Type* CheckType(lua_State* L, const Schema* s, int arg) {
    const char* name = luaL_checkstring(L, arg);
    const Type* t = FindType(L, s, arg);
    if (!t) luaL_error(L, "type '%s' does not exists", name);
    return t;
}

bool ToBytes(lua_State* L, int idx, Bytes* out) {
    switch (lua_type(L, idx)) {
        case LUA_TSTRING: {
            std::size_t n;
            out->p = reinterpret_cast<const std::uint8_t*>(lua_tolstring(L, idx, &n));
            out->n = n;
            return true;
        }
        case LUA_TUSERDATA:
            if (auto* b = static_cast<Buffer*>(luaL_testudata(L, idx, kBufferMeta))) {
                out->p = b->buf.data;
                out->n = b->buf.size;
                return true;
            }
            if (auto* s = static_cast<Slice*>(luaL_testudata(L, idx, kSliceMeta))) {
                out->p = s->base ? s->base + s->cur.pos : nullptr;
                out->n = s->cur.end - s->cur.pos;
                return true;
            }
            return false;
        default: return false;
    }
}

Bytes CheckBytes(lua_State* L, int idx) {
    Bytes b{nullptr, 0};
    if (!ToBytes(L, idx, &b)) luaL_typeerror(L, idx, "string/buffer/slice");
    if (!b.p) b.p = reinterpret_cast<const std::uint8_t*>("");
    return b;
}

namespace {
// "#"-style integer text: optional sign, then decimal digits or 0x and hex digits.
bool ParseIntegerText(const char* s, std::size_t n, std::uint64_t* out) {
    std::size_t i = 0;
    bool neg = false;
    if (i < n && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    int base = 10;
    if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= n) return false;
    std::uint64_t v = 0;
    for (; i < n; ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))
            d = (c | 0x20) - 'a' + 10;
        else
            return false;
        if (v > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return false;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    if (neg && v > (1ull << 63)) return false;
    *out = neg ? ~v + 1 : v;
    return true;
}
}  // namespace

bool ToInt64(lua_State* L, int idx, std::uint64_t* out) {
    // Integers, integral floats and numeric strings in one call; the rest below.
    int isnum = 0;
    const lua_Integer fast = lua_tointegerx(L, idx, &isnum);
    if (isnum) {
        *out = static_cast<std::uint64_t>(fast);
        return true;
    }
    const int type = lua_type(L, idx);
    if (type == LUA_TNUMBER) {
        // Past the signed range, floats can still hold unsigned 64-bit values.
        const lua_Number d = lua_tonumber(L, idx);
        if (d >= 9223372036854775808.0 && d < 18446744073709551616.0) {
            *out = static_cast<std::uint64_t>(d);
            return true;
        }
        return false;
    }
    if (type != LUA_TSTRING) return false;
    std::size_t n;
    const char* s = lua_tolstring(L, idx, &n);
    if (n > 0 && s[0] == '#') return ParseIntegerText(s + 1, n - 1, out);
    return ParseIntegerText(s, n, out);
}

void PushInt64(lua_State* L, std::uint64_t v, bool isUnsigned, Int64Mode mode) {
    const auto sv = static_cast<std::int64_t>(v);
    const bool fits = isUnsigned ? v <= UINT32_MAX : (sv >= INT32_MIN && sv <= static_cast<std::int64_t>(UINT32_MAX));
    if (mode == Int64Mode::Number || fits) {
        lua_pushinteger(L, static_cast<lua_Integer>(v));
        return;
    }
    char buf[32];
    char* p = buf + sizeof buf;
    const bool neg = !isUnsigned && sv < 0;
    std::uint64_t m = neg ? ~v + 1 : v;
    if (mode == Int64Mode::HexString) {
        do {
            *--p = "0123456789ABCDEF"[m & 15];
            m >>= 4;
        } while (m);
        *--p = 'x';
        *--p = '0';
    } else {
        do {
            *--p = static_cast<char>('0' + m % 10);
            m /= 10;
        } while (m);
    }
    if (neg) *--p = '-';
    *--p = '#';
    lua_pushlstring(L, p, static_cast<std::size_t>(buf + sizeof buf - p));
}

bool Range(lua_State* L, int iArg, int jArg, std::size_t len, std::size_t* from, std::size_t* to,
           lua_Integer iDefault) {
    lua_Integer i = luaL_optinteger(L, iArg, iDefault);
    lua_Integer j = luaL_optinteger(L, jArg, -1);
    const auto n = static_cast<lua_Integer>(len);
    if (i < 0) i = i < -n ? 1 : n + i + 1;
    if (i == 0) i = 1;
    if (j < 0) j = j < -n ? 0 : n + j + 1;
    if (j > n) j = n;
    if (i > j) {
        *from = *to = 0;
        return false;
    }
    *from = static_cast<std::size_t>(i - 1);
    *to = static_cast<std::size_t>(j);
    return true;
}

void PushHex(lua_State* L, const std::uint8_t* p, std::size_t n) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) luaL_addchar(&b, ' ');
        luaL_addchar(&b, "0123456789ABCDEF"[p[i] >> 4]);
        luaL_addchar(&b, "0123456789ABCDEF"[p[i] & 15]);
    }
    luaL_pushresult(&b);
}

}  // namespace keel::pb
