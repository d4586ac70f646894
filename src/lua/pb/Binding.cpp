/*
 * Provides the common ground of the protobuf binding: growable byte buffers, the schema in use,
 * the userdata kinds and the reading of arguments. A context kept in the Lua registry holds the
 * current state, a cached reference to the process-wide schema and a spare encode buffer in its
 * user values. BeginCall starts from that context, pushes the state and the schema it selects, and
 * leaves both on the stack for the length of the call. LoadInto builds a new schema from the
 * selected one and installs it in the place it came from. The process-wide schema is shared
 * between Lua states under a mutex.
 */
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
    // Keeps size + n within half of SIZE_MAX, so neither the sum nor the doubling below can wrap
    // round.
    if (n > SIZE_MAX / 2 - size) return false;
    // Capacity starts at 256 and doubles until the free part is large enough. With cap 256, size
    // 200 and n 100, only 56 bytes are free, so want becomes 512 and leaves 312.
    std::size_t want = cap ? cap : 256;
    while (want - size < n) want *= 2;
    auto* p = static_cast<std::uint8_t*>(std::realloc(data, want));
    // When realloc fails, the old block is still valid and still owned by data, so the buffer
    // keeps its contents.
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
    // Blocks above 1 MiB (1048576 bytes) are given back, so one huge message does not hold its
    // memory for good. Smaller ones are kept for the next use.
    if (cap > (1u << 20)) Free();
    size = 0;
}

// Returns the position for the next write without advancing size; the caller does that. The block
// may move, so pointers taken into the buffer earlier no longer hold.
std::uint8_t* GrowSlow(lua_State* L, ByteBuf* buf, std::size_t n) {
    if (!buf->Reserve(n)) luaL_error(L, "not enough memory");
    return buf->data + buf->size;
}

// Puts a length prefix before bytes that were written first, because the length is not known until
// they are complete. With start 10 and size 310 the length is 300, which takes a two-byte varint:
// the body moves from 10 to 12 and size becomes 312. The addresses are computed after Grow because
// it may move the block.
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

// The pointer is returned after the lock is released and does not keep the schema alive. It serves
// for null tests and address comparison; code that reads the schema takes its own share through
// GlobalSchemaCopy.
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

// Its address is the registry key, so no string key set by other code can clash with it.
char contextKey;

int SchemaRefGc(lua_State* L) {
    auto* r = static_cast<SchemaRef*>(luaL_checkudata(L, 1, kSchemaRefMeta));
    // The object was built by placement new in memory that Lua owns, so only the destructor is run
    // here and Lua releases the block.
    r->~SchemaRef();
    return 0;
}

int EncodeBufferGc(lua_State* L) {
    auto* e = static_cast<EncodeBuffer*>(luaL_checkudata(L, 1, kEncodeBufferMeta));
    e->buf.Free();
    return 0;
}

// Runs when the to-be-closed slot set by AcquireEncodeBuffer goes out of scope, on a normal return
// as well as on an error. It makes the spare buffer ready again, while EncodeBufferGc frees the
// memory.
int EncodeBufferClose(lua_State* L) {
    auto* e = static_cast<EncodeBuffer*>(luaL_checkudata(L, 1, kEncodeBufferMeta));
    e->buf.Clear();
    e->busy = false;
    return 0;
}

int StateGc(lua_State*) { return 0; }

}  // namespace

// Turns an exception into false, so that the caller can raise the Lua error outside the try block.
bool MakeEmptySchema(SchemaRef* r) noexcept {
    try {
        r->schema = Schema::Empty();
        return true;
    } catch (...) {
        return false;
    }
}

// Returns the current state and, when an argument was given, makes that argument current. An
// explicit nil empties the slot, so the next PushCurrentState creates a fresh state. The argument
// count is read before lua_settop, since afterwards a missing argument and a nil look alike.
int LuaState(lua_State* L) {
    const int n = lua_gettop(L);
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    const int ctxIdx = lua_gettop(L);
    if (n >= 1 && !lua_isnil(L, 1)) luaL_checkudata(L, 1, kStateMeta);
    PushCurrentState(L, ctxIdx);
    if (n >= 1) {
        lua_pushvalue(L, 1);
        lua_setiuservalue(L, ctxIdx, kSlotState);
    }
    return 1;
}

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
    // Saved before fclose, which may change errno; luaL_fileresult builds its message from errno.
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
    // luaL_newmetatable pushes the metatable whether or not it existed, so the final pop fits both
    // cases and a repeated registration changes nothing.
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

// The module it returns is the method table that instances use as __index, with a metatable of its
// own whose __call runs ctor. Calling the module thus creates an object, and ctor receives the
// module table as its first argument.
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
    // The library's state metatable is its own __index, with setdefault (set with the context).
    if (luaL_newmetatable(L, kStateMeta)) {
        lua_pushcfunction(L, StateGc);
        lua_setfield(L, -2, "__gc");
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
    }
    lua_pop(L, 1);
    luaL_newmetatable(L, kContextMeta);
    lua_pop(L, 1);
    RegisterBufferType(L);
    RegisterSliceType(L);
}

Context* PushContext(lua_State* L) {
    // Both paths leave the context on the stack; on a hit it is the value just read from the
    // registry.
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &contextKey) == LUA_TUSERDATA)
        return static_cast<Context*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    RegisterTypes(L);
    void* mem = lua_newuserdatauv(L, sizeof(Context), kContextSlots);
    auto* c = new (mem) Context();
    luaL_setmetatable(L, kContextMeta);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &contextKey);
    luaL_getmetatable(L, kStateMeta);
    lua_pushvalue(L, -2);
    // The closure carries the context as its upvalue, which is where LuaState finds it.
    lua_pushcclosure(L, LuaState, 1);
    lua_setfield(L, -2, "setdefault");
    lua_pop(L, 1);
    return c;
}

SchemaRef* NewSchemaRef(lua_State* L) {
    void* mem = lua_newuserdatauv(L, sizeof(SchemaRef), 1);
    // The object is constructed before the metatable is set, so __gc cannot run on raw memory.
    auto* r = new (mem) SchemaRef();
    luaL_setmetatable(L, kSchemaRefMeta);
    return r;
}

// Stores each type and field name as a Lua string at the index its anchor gives, in the
// reference's user value. The strings stay alive as long as that reference does.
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
        }
    }
    lua_setiuservalue(L, idx, 1);
}

// Leaves the current state on top of the stack and returns its data. A missing state is created
// with an empty schema, so callers always have a schema to search.
StateData* PushCurrentState(lua_State* L, int ctxIdx) {
    if (lua_getiuservalue(L, ctxIdx, kSlotState) == LUA_TUSERDATA) return static_cast<StateData*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    void* mem = lua_newuserdatauv(L, sizeof(StateData), kStateSlots);
    auto* st = new (mem) StateData();
    luaL_setmetatable(L, kStateMeta);
    SchemaRef* r = NewSchemaRef(L);
    if (!MakeEmptySchema(r)) luaL_error(L, "not enough memory");
    AnchorNames(L, -1);
    lua_setiuservalue(L, -2, kStateSchema);
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, ctxIdx, kSlotState);
    return st;
}

bool PushStateTable(lua_State* L, int stIdx, int slot, bool create) {
    if (lua_getiuservalue(L, stIdx, slot) == LUA_TTABLE) return true;
    // The value that is not a table stays on the stack, so one value is pushed whatever the result
    // and the caller pops one.
    if (!create) return false;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, stIdx, slot);
    return true;
}

void PushTypeKey(lua_State* L, const Type* t, const char* key) {
    if (t)
        lua_pushlstring(L, t->name.data(), t->name.size());
    else
        lua_pushstring(L, key);
}

// Leaves the previous entry on the stack as the single result. A valueIdx of 0 only reads, while
// an index that holds nil removes the entry. The index is made absolute first because the pushes
// below would shift a relative one.
int SwapStateEntry(lua_State* L, int stIdx, int slot, const Type* t, const char* key, int valueIdx) {
    valueIdx = valueIdx ? lua_absindex(L, valueIdx) : 0;
    PushStateTable(L, stIdx, slot, true);
    PushTypeKey(L, t, key);
    lua_pushvalue(L, -1);
    lua_rawget(L, -3);
    lua_insert(L, -3);  // [old, table, key]
    if (valueIdx) {
        lua_pushvalue(L, valueIdx);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    } else {
        lua_pop(L, 2);
    }
    return 1;
}

const Schema* PushSchema(lua_State* L, int ctxIdx, int stIdx) {
    Context* c = ToContext(L, ctxIdx);
    const auto* st = static_cast<StateData*>(lua_touserdata(L, stIdx));
    if (st->useGlobal) {
        const Schema* g = GlobalSchemaPeek();
        // Comparing addresses is enough here: the reference in kSlotGlobalRef keeps the schema
        // seen last alive, so a newer schema cannot take its address. On a match the names need
        // not be anchored again.
        if (g && g == c->globalSeen) {
            lua_getiuservalue(L, ctxIdx, kSlotGlobalRef);
            return static_cast<SchemaRef*>(lua_touserdata(L, -1))->schema.get();
        }
        if (g) {
            SchemaRef* r = NewSchemaRef(L);
            GlobalSchemaCopy(r);
            // The copy is tested again because the lock was released after the peek. The schema
            // taken here may be newer than g, so globalSeen is set from the copy.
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
    lua_getiuservalue(L, stIdx, kStateSchema);
    return static_cast<SchemaRef*>(lua_touserdata(L, -1))->schema.get();
}

// Records the stack positions of the state and the schema reference. Both must stay there during
// the call, since the reference is what keeps call.schema alive.
Call BeginCall(lua_State* L, int ctxIdx) {
    Call call;
    call.ctx = ctxIdx;
    call.c = ToContext(L, ctxIdx);
    call.state = PushCurrentState(L, ctxIdx);
    call.st = lua_gettop(L);
    call.schema = PushSchema(L, ctxIdx, call.st);
    call.ref = lua_gettop(L);
    return call;
}

void InstallSchema(lua_State* L, int ctxIdx, int stIdx, int refIdx) {
    refIdx = lua_absindex(L, refIdx);
    Context* c = ToContext(L, ctxIdx);
    const auto* st = static_cast<StateData*>(lua_touserdata(L, stIdx));
    // Follows the choice made by PushSchema. The process-wide schema is replaced only if one has
    // been published already; otherwise the new schema goes to the state, even with useGlobal set.
    if (st->useGlobal && GlobalSchemaExists()) {
        auto* r = static_cast<SchemaRef*>(lua_touserdata(L, refIdx));
        GlobalSchemaPublish(r);
        lua_pushvalue(L, refIdx);
        lua_setiuservalue(L, ctxIdx, kSlotGlobalRef);
        c->globalSeen = r->schema.get();
    } else {
        lua_pushvalue(L, refIdx);
        lua_setiuservalue(L, stIdx, kStateSchema);
    }
}

int LoadInto(lua_State* L, int ctxIdx, const std::uint8_t* p, std::size_t n) {
    const Call call = BeginCall(L, ctxIdx);
    SchemaRef* ref = NewSchemaRef(L);
    const Schema::LoadStatus st = Schema::Load(call.schema, p, n, &ref->schema);
    // A failed load installs nothing, so the earlier schema stays in use. The script receives the
    // success flag and the position in both cases.
    if (st.ok) {
        AnchorNames(L, -1);
        InstallSchema(L, ctxIdx, call.st, -1);
    }
    lua_pushboolean(L, st.ok);
    lua_pushinteger(L, static_cast<lua_Integer>(st.pos));
    return 2;
}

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
        // Set before the slot is marked, so a hook that encodes during this call sees the spare as
        // taken and gets a buffer of its own. lua_toclose then makes sure that EncodeBufferClose
        // resets the flag. The buffer must stay on the stack while it is in use.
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
    Bytes b;
    if (!ToBytes(L, arg, &b)) return nullptr;
    return s->Find(std::string_view(reinterpret_cast<const char*>(b.p), b.n));
}

const Type* CheckType(lua_State* L, const Schema* s, int arg) {
    CheckBytes(L, arg);
    const Type* t = FindType(L, s, arg);
    if (!t) luaL_argerror(L, arg, lua_pushfstring(L, "type '%s' does not exists", lua_tostring(L, arg)));
    return t;
}

const Field* FieldArg(lua_State* L, const Type* t, int arg) {
    int isint = 0;
    const lua_Integer n = lua_tointegerx(L, arg, &isint);
    // lua_tointegerx also accepts strings that read as integers, so the argument "1" is looked up
    // as field number 1 and not as a name.
    if (isint) return t ? t->FieldByNumber(static_cast<std::int32_t>(n)) : nullptr;
    const Bytes b = CheckBytes(L, arg);
    return t ? t->FieldByName(std::string_view(reinterpret_cast<const char*>(b.p), b.n)) : nullptr;
}

// Gives a view of the bytes without copying them. It holds while the value stays alive and, for a
// buffer, until its block is moved or freed. Empty buffers and slices point at kEmpty, so p is not
// null on success.
bool ToBytes(lua_State* L, int idx, Bytes* out) {
    static const std::uint8_t kEmpty = 0;
    switch (lua_type(L, idx)) {
        case LUA_TSTRING: {
            std::size_t n;
            out->p = reinterpret_cast<const std::uint8_t*>(lua_tolstring(L, idx, &n));
            out->n = n;
            return true;
        }
        case LUA_TUSERDATA:
            if (auto* b = static_cast<Buffer*>(luaL_testudata(L, idx, kBufferMeta))) {
                out->p = b->buf.data ? b->buf.data : &kEmpty;
                out->n = b->buf.size;
                return true;
            }
            if (auto* s = static_cast<Slice*>(luaL_testudata(L, idx, kSliceMeta))) {
                out->p = s->base ? s->base + s->cur.pos : &kEmpty;
                out->n = s->base ? s->cur.end - s->cur.pos : 0;
                return true;
            }
            return false;
        default: return false;
    }
}

Bytes CheckBytes(lua_State* L, int idx) {
    Bytes b{nullptr, 0};
    if (!ToBytes(L, idx, &b)) luaL_typeerror(L, idx, "string/buffer/slice");
    return b;
}

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Setting bit 0x20 folds capitals to small letters: 'A' (0x41) becomes 'a' (0x61) and gives
    // 10.
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The string part of lua-protobuf's integer reading, up to the string's first NUL.
bool ParseIntegerText(const char* s, std::uint64_t* out) {
    // Each minus sign flips the flag, so "#-12" is negative and "--5" is 5. The value is built
    // unsigned and negated by two's complement.
    bool neg = false;
    while (*s == '#' || *s == '+' || *s == '-') neg ^= *s++ == '-';
    std::uint64_t v = 0;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        for (s += 2; *s; ++s) {
            const int d = HexValue(*s);
            if (d < 0) break;
            v = v << 4 | static_cast<std::uint64_t>(d);
        }
    } else {
        for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + static_cast<std::uint64_t>(*s - '0');
    }
    if (*s != '\0') return false;
    *out = neg ? ~v + 1 : v;
    return true;
}
}  // namespace

bool ToInteger(lua_State* L, int idx, std::uint64_t* out) {
    int isnum = 0;
    const lua_Integer fast = lua_tointegerx(L, idx, &isnum);
    if (isnum) {
        *out = static_cast<std::uint64_t>(fast);
        return true;
    }
    // Floats without an integer value print with a point, an exponent or letters: never digits only.
    if (lua_type(L, idx) != LUA_TSTRING) return false;
    // Covers text that Lua does not read as an integer, such as "#12" or "18446744073709551615".
    // The latter exceeds lua_Integer, but here it gives a value with all 64 bits set.
    return ParseIntegerText(lua_tostring(L, idx), out);
}

std::uint64_t CheckInteger(lua_State* L, int idx) {
    std::uint64_t v = 0;
    if (ToInteger(L, idx, &v)) return v;
    if (lua_type(L, idx) == LUA_TSTRING) luaL_error(L, "integer format error: '%s'", lua_tostring(L, idx));
    luaL_typeerror(L, idx, "number/string");
    return 0;
}

void PushInt64(lua_State* L, std::uint64_t v, bool isUnsigned, Int64Mode mode) {
    const auto sv = static_cast<std::int64_t>(v);
    // Values a 32-bit field can hold stay plain integers in every mode. For signed values the
    // range runs from -2147483648 to 4294967295.
    const bool fits = isUnsigned ? v <= UINT32_MAX : (sv >= INT32_MIN && sv <= static_cast<std::int64_t>(UINT32_MAX));
    if (mode == Int64Mode::Number || fits) {
        lua_pushinteger(L, static_cast<lua_Integer>(v));
        return;
    }
    char buf[32];
    char* p = buf + sizeof buf;
    // The digits are written backwards from the end of buf. 5000000000 becomes "#5000000000", or
    // "#0x12A05F200" in hex mode. The leading # keeps Lua from reading the text as a number, and
    // ParseIntegerText skips it on the way back. Negating as unsigned also works for the smallest
    // 64-bit value.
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

// Turns Lua's one-based inclusive positions into a zero-based range that excludes its end. With
// len 5, i 2 and j -2, j becomes 4, and the result is from 1 to 4, the second to fourth bytes.
// Positions past the ends are clamped, and an empty range gives 0 and 0 with false.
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

int LuaToHex(lua_State* L) {
    const Bytes b = CheckBytes(L, 1);
    std::size_t from, to;
    // The result can be ignored, since an empty range sets both ends to 0 and leads to an empty
    // string.
    Range(L, 2, 3, b.n, &from, &to);
    PushHex(L, b.p + from, to - from);
    return 1;
}

// Hex digits in any case; everything else between them is skipped, and an odd last digit is
// dropped.
int LuaFromHex(lua_State* L) {
    const Bytes b = CheckBytes(L, 1);
    std::size_t from, to;
    Range(L, 2, 3, b.n, &from, &to);
    luaL_Buffer out;
    luaL_buffinit(L, &out);
    // Holds the first digit of a pair, or -1 when none is waiting. For "4 1F" the 4 waits across
    // the space, joins the 1 to give byte 0x41, and the F is left without a partner.
    int high = -1;
    for (std::size_t i = from; i < to; ++i) {
        const int d = HexValue(static_cast<char>(b.p[i]));
        if (d < 0) continue;
        if (high < 0) {
            high = d;
        } else {
            luaL_addchar(&out, static_cast<char>(high << 4 | d));
            high = -1;
        }
    }
    luaL_pushresult(&out);
    return 1;
}

// Copies the chosen bytes into a new Lua string, which no longer depends on the buffer or slice
// they came from.
int LuaResult(lua_State* L) {
    const Bytes b = CheckBytes(L, 1);
    std::size_t from, to;
    Range(L, 2, 3, b.n, &from, &to);
    lua_pushlstring(L, reinterpret_cast<const char*>(b.p) + from, to - from);
    return 1;
}

}  // namespace keel::pb
