// The "pb" module: schema loading, encode/decode, type information, options and states, with
// lua-protobuf's arguments, results and error texts.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lua/pb/Binding.h"

namespace keel::pb {

namespace {

// Every function of the module has the context as its first upvalue; a copy on the stack gives
// it an ordinary index.
int PushCtx(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    // The index is absolute, so it stays right while later calls push more values. The copy also
    // raises the top by one, which is why a function that counts its arguments must do so before
    // calling this.
    return lua_gettop(L);
}

int Load(lua_State* L) {
    // PushCtx adds its copy above the argument, so the value that b was taken from stays on the
    // stack while LoadInto reads the bytes.
    const Bytes b = CheckBytes(L, 1);
    return LoadInto(L, PushCtx(L), b.p, b.n);
}

int LoadFile(lua_State* L) {
    lua_settop(L, 1);
    const char* name = luaL_checkstring(L, 1);
    FILE* f = std::fopen(name, "rb");
    // luaL_fileresult pushes nil, a message with the file name, and the errno value, so a file
    // that cannot be opened is reported to the caller instead of raising an error.
    if (!f) return luaL_fileresult(L, 0, name);
    // Any result but 1 is handed on as the three values of a failed file call. With 1, the content
    // is the string on top of the stack.
    if (PushFileContent(L, f, name, true) != 1) return 3;
    std::size_t n;
    // The pointer leads into that Lua string, which has to stay on the stack until LoadInto is
    // done. Pushing the context on top of it leaves it in place.
    const char* data = lua_tolstring(L, -1, &n);
    return LoadInto(L, PushCtx(L), reinterpret_cast<const std::uint8_t*>(data), n);
}

// Drops the default table built for one type name.
void ForgetDefaults(lua_State* L, int stIdx, const std::string& name) {
    // The pop at the end runs in both cases: without a table there is still one value from
    // PushStateTable to remove.
    if (PushStateTable(L, stIdx, kStateDefaults, false)) {
        lua_pushlstring(L, name.data(), name.size());
        lua_pushnil(L);
        // Storing nil removes the key, and the raw set bypasses any metamethod of the table.
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

// pb.clear(): every type of the state goes, with its hooks and default tables (the options
// stay). pb.clear(type): that type is cleared. pb.clear(type, field): that field goes.
int Clear(lua_State* L) {
    // Missing arguments become nil, so the nil tests below cover short calls as well, and whatever
    // is pushed later starts at index 3.
    lua_settop(L, 2);
    const int ctxIdx = PushCtx(L);
    PushCurrentState(L, ctxIdx);
    const int stIdx = lua_gettop(L);
    if (lua_isnoneornil(L, 1)) {
        // The empty schema is finished before it takes the slot, so the "not enough memory" error
        // leaves the state with the types it had.
        SchemaRef* ref = NewSchemaRef(L);
        if (!MakeEmptySchema(ref)) return luaL_error(L, "not enough memory");
        AnchorNames(L, -1);
        lua_setiuservalue(L, stIdx, kStateSchema);
        for (int slot : {kStateHooks, kStateEncodeHooks, kStateDefaults}) {
            lua_pushnil(L);
            lua_setiuservalue(L, stIdx, slot);
        }
        return 0;
    }
    // The state's own types: under pb.unsafe.use "global" the shared ones are left alone.
    lua_getiuservalue(L, stIdx, kStateSchema);
    // The userdata read here stays on the stack. It keeps the old schema alive, and with it base,
    // t and f, after the new schema has replaced it in the state.
    const Schema* base = static_cast<SchemaRef*>(lua_touserdata(L, -1))->schema.get();
    CheckBytes(L, 1);
    const Type* t = FindType(L, base, 1);
    const bool oneField = !lua_isnoneornil(L, 2);
    const Field* f = oneField ? FieldArg(L, t, 2) : nullptr;
    if (!t) return 0;
    // The name is copied into a Lua string, so the last step no longer depends on the type it came
    // from.
    lua_pushlstring(L, t->name.data(), t->name.size());
    const int nameIdx = lua_gettop(L);
    // When a field was asked for and f is null, no new schema is made, but the default table of
    // the type is still dropped at the end.
    if (!oneField || f) {
        SchemaRef* ref = NewSchemaRef(L);
        const bool changed = f ? Schema::WithoutField(*base, t->name, *f, &ref->schema)
                               : Schema::WithoutType(*base, t->name, &ref->schema);
        if (!changed) return luaL_error(L, "not enough memory");
        AnchorNames(L, -1);
        lua_setiuservalue(L, stIdx, kStateSchema);
    }
    std::size_t n;
    const char* name = lua_tolstring(L, nameIdx, &n);
    ForgetDefaults(L, stIdx, std::string(name, n));
    return 0;
}

int Encode(lua_State* L) {
    lua_settop(L, 3);
    const Call call = BeginCall(L, PushCtx(L));
    const Type* t = CheckType(L, call.schema, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    Buffer* into = static_cast<Buffer*>(luaL_testudata(L, 3, kBufferMeta));
    // Encoding goes to the buffer obtained from the context and reaches the caller's buffer in one
    // append afterwards. An error raised while encoding therefore adds nothing to the caller's
    // buffer.
    ByteBuf* out = AcquireEncodeBuffer(L, call.ctx);
    EncodeMessage(L, call, t, 2, out);
    if (into) {
        Append(L, &into->buf, out->data, out->size);
        lua_pushvalue(L, 3);
    } else {
        // The data pointer may be null when nothing was written; the empty literal then stands in
        // for it.
        lua_pushlstring(L, out->data ? reinterpret_cast<const char*>(out->data) : "", out->size);
    }
    return 1;
}

// The bytes to decode at arg, kept alive on the stack for the whole call: a buffer is copied
// (a hook could change it), a slice's source is pinned. `start` is where error offsets count
// from: the start of the data, or of a slice's view.
struct Pinned {
    Bytes b;
    const std::uint8_t* start;
};
Pinned PinnedBytes(lua_State* L, int arg) {
    // Absent data is given as length 0 at a real address, so the decoder receives a non-null
    // pointer even for a nil argument.
    static const std::uint8_t kEmpty = 0;
    Pinned out{{&kEmpty, 0}, &kEmpty};
    if (lua_isnoneornil(L, arg)) return out;
    if (auto* buf = static_cast<Buffer*>(luaL_testudata(L, arg, kBufferMeta))) {
        lua_pushlstring(L, buf->buf.data ? reinterpret_cast<const char*>(buf->buf.data) : "", buf->buf.size);
        out.b = CheckBytes(L, -1);
        out.start = out.b.p;
        return out;
    }
    if (auto* s = static_cast<Slice*>(luaL_testudata(L, arg, kSliceMeta))) {
        lua_getiuservalue(L, arg, 1);
        out.b = CheckBytes(L, arg);
        // Offsets count from where the view starts, whatever position b begins at. With cur.start
        // at 4, start is the fifth byte of the base. A slice without a base counts from its first
        // byte.
        out.start = s->base ? s->base + s->cur.start : out.b.p;
        return out;
    }
    out.b = CheckBytes(L, arg);
    out.start = out.b.p;
    return out;
}

int Decode(lua_State* L) {
    lua_settop(L, 3);
    const Pinned data = PinnedBytes(L, 2);
    const Call call = BeginCall(L, PushCtx(L));
    const Type* t = CheckType(L, call.schema, 1);
    // Index 3 goes along when the caller passed a table to fill; 0 says that there is none.
    // Anything else in that place is ignored.
    DecodeMessage(L, call, t, data.b.p, data.b.n, data.start, lua_istable(L, 3) ? 3 : 0);
    return 1;
}

// pb.pack(type, [buffer,] ...): the arguments are the fields in field-number order.
int Pack(lua_State* L) {
    // The count is taken before PushCtx and BeginCall, which would otherwise be able to add their
    // own values to the arguments.
    const int n = lua_gettop(L);
    const Call call = BeginCall(L, PushCtx(L));
    const Type* t = CheckType(L, call.schema, 1);
    Buffer* into = n >= 2 ? static_cast<Buffer*>(luaL_testudata(L, 2, kBufferMeta)) : nullptr;
    ByteBuf* out = AcquireEncodeBuffer(L, call.ctx);
    // The values start after the type and the optional buffer. pack(type, buffer, 7, "x") has n =
    // 4 and encodes indexes 3 to 4; without the buffer n is 3 and the range is 2 to 3.
    EncodeFlat(L, call, t, into ? 3 : 2, n, out);
    if (into) {
        Append(L, &into->buf, out->data, out->size);
        lua_pushvalue(L, 2);
    } else {
        lua_pushlstring(L, out->data ? reinterpret_cast<const char*>(out->data) : "", out->size);
    }
    return 1;
}

// pb.unpack(type, data): every field as a value, in field-number order.
int Unpack(lua_State* L) {
    lua_settop(L, 2);
    // PinnedBytes alone would take a nil second argument as empty data, so both arguments go
    // through CheckBytes first.
    CheckBytes(L, 1);
    CheckBytes(L, 2);
    const Pinned data = PinnedBytes(L, 2);
    const Call call = BeginCall(L, PushCtx(L));
    const Type* t = CheckType(L, call.schema, 1);
    return DecodeFlat(L, call, t, data.b.p, data.b.n);
}

int PushTypeInfo(lua_State* L, const Type* t) {
    lua_pushlstring(L, t->name.data(), t->name.size());
    lua_pushlstring(L, t->basename.data(), t->basename.size());
    lua_pushstring(L, t->kindName());
    return 3;
}

// for name, basename, kind in pb.types(): the control value is the previous type's name.
int TypesNext(lua_State* L) {
    const Call call = BeginCall(L, PushCtx(L));
    const auto& types = call.schema->types();
    std::size_t i = 0;
    // No position is kept between steps: the previous name is looked up again. If the loop body
    // clears that type, the lookup fails and the loop ends early.
    if (!lua_isnoneornil(L, 2)) {
        const Type* prev = FindType(L, call.schema, 2);
        if (!prev) return 0;
        i = prev->index + 1;
    }
    // Cleared types keep their place in the list, so that index still matches the position, and
    // are passed over here.
    for (; i < types.size(); ++i)
        if (!types[i]->dead) return PushTypeInfo(L, types[i].get());
    return 0;
}

int Types(lua_State* L) {
    // TypesNext calls PushCtx, so its closure needs the context as first upvalue too. The two nils
    // are the loop's state and its first control value.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushcclosure(L, TypesNext, 1);
    lua_pushnil(L);
    lua_pushnil(L);
    return 3;
}

int TypeInfo(lua_State* L) {
    const Call call = BeginCall(L, PushCtx(L));
    CheckBytes(L, 1);
    const Type* t = FindType(L, call.schema, 1);
    return t ? PushTypeInfo(L, t) : 0;
}

// Pushes five values, or seven for a member of a oneof. A proto3 field "repeated int32 scores = 4"
// gives "scores", 4, "int32", nil and "packed".
int PushFieldInfo(lua_State* L, const Type* t, const Field& f) {
    lua_pushlstring(L, f.name.data(), f.name.size());
    lua_pushinteger(L, f.number);
    // Message and enum fields show the name of the type they refer to, a group field just the word
    // "group". FieldTypeName returns null for a field without a known type, hence the fallback.
    if (f.sub && f.type != FieldType::Group)
        lua_pushlstring(L, f.sub->name.data(), f.sub->name.size());
    else
        lua_pushstring(L, FieldTypeName(f.type) ? FieldTypeName(f.type) : "<unknown>");
    if (f.hasDefaultText)
        lua_pushlstring(L, f.defaultText.data(), f.defaultText.size());
    else
        lua_pushnil(L);
    lua_pushstring(L, f.repeated ? (f.packed ? "packed" : "repeated") : "optional");
    if (f.oneof < 0) return 5;
    // The index is 0-based, both for this lookup and in the value handed to Lua. A oneof without a
    // name still yields seven values, with nil in place of the name.
    const Oneof& o = t->oneofs[static_cast<std::size_t>(f.oneof)];
    if (o.named)
        lua_pushlstring(L, o.name.data(), o.name.size());
    else
        lua_pushnil(L);
    lua_pushinteger(L, f.oneof);
    return 7;
}

// for name, number, type, default, label[, oneof, index] in pb.fields(type): the fields found
// by number, in number order; the control value is the previous field's name.
int FieldsNext(lua_State* L) {
    const Call call = BeginCall(L, PushCtx(L));
    CheckBytes(L, 1);
    const Type* t = FindType(L, call.schema, 1);
    if (!t) return 0;
    std::size_t i = 0;
    if (!lua_isnoneornil(L, 2)) {
        Bytes name;
        const Field* prev = ToBytes(L, 2, &name)
                                ? t->FieldByName(std::string_view(reinterpret_cast<const char*>(name.p), name.n))
                                : nullptr;
        // A field can be left reachable by name alone once another field has taken its number. The
        // walk then goes on from the field that holds the number now.
        if (prev && !prev->byNumber) prev = t->FieldByNumber(prev->number);
        if (!prev) return 0;
        // The fields lie in one array sorted by number, so the distance from its start is the
        // position of the previous field.
        i = static_cast<std::size_t>(prev - t->fields.data()) + 1;
    }
    for (; i < t->fields.size(); ++i)
        if (t->fields[i].byNumber) return PushFieldInfo(L, t, t->fields[i]);
    return 0;
}

int Fields(lua_State* L) {
    // The type argument becomes the loop's state and reaches FieldsNext as argument 1 at each
    // step. It is checked there, so a bad argument shows up when the loop first runs.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushcclosure(L, FieldsNext, 1);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

int FieldInfo(lua_State* L) {
    lua_settop(L, 2);
    const Call call = BeginCall(L, PushCtx(L));
    CheckBytes(L, 1);
    const Type* t = FindType(L, call.schema, 1);
    const Field* f = FieldArg(L, t, 2);
    return f ? PushFieldInfo(L, t, *f) : 0;
}

// pb.typefmt(s): a format character's type name and number, a type's format character and
// wire type, or a wire type's format character.
int TypeFmt(lua_State* L) {
    const Bytes s = CheckBytes(L, 1);
    const std::string_view name(reinterpret_cast<const char*>(s.p), s.n);
    const Call call = BeginCall(L, PushCtx(L));
    char fmt[2] = {0, 0};
    // One character is read as a format before any type lookup, so a type with a one-letter name
    // is not found here. 'i' gives "int32" and 5; an unassigned character gives "!" and -1.
    if (s.n == 1) {
        const FieldType type = FieldTypeOfFormat(name[0]);
        lua_pushstring(L, type == FieldType::None ? "!" : FieldTypeName(type));
        lua_pushinteger(L, type == FieldType::None ? -1 : static_cast<int>(type));
        return 2;
    }
    // Any name the schema knows is reported as a message, enum types included.
    if (FindType(L, call.schema, 1)) {
        lua_pushliteral(L, "message");
        lua_pushinteger(L, kBytes);
        return 2;
    }
    const FieldType type = FieldTypeFromName(name);
    // The word "message" falls through to the last return, which gives "!" and 11. A group gets
    // kWireTypeCount instead of the wire type of its start tag.
    if (type != FieldType::None && type != FieldType::Message) {
        fmt[0] = FieldTypeFormat(type);
        lua_pushstring(L, fmt);
        lua_pushinteger(L, type == FieldType::Group ? kWireTypeCount : WireTypeOf(type));
        return 2;
    }
    static constexpr struct {
        const char* name;
        char fmt;
    } kWires[] = {{"varint", 'v'}, {"64bit", 'q'}, {"bytes", 's'}, {"gstart", '!'}, {"gend", '!'}, {"32bit", 'd'}};
    // The position in kWires is the protobuf wire type number, so the order of the table matters:
    // "32bit" sits at index 5 and gives "d" and 5.
    for (std::size_t i = 0; i < std::size(kWires); ++i) {
        if (name == kWires[i].name) {
            fmt[0] = kWires[i].fmt;
            lua_pushstring(L, fmt);
            lua_pushinteger(L, static_cast<lua_Integer>(i));
            return 2;
        }
    }
    lua_pushliteral(L, "!");
    lua_pushinteger(L, static_cast<int>(FieldType::Message));
    return 2;
}

// pb.enum(type, name) is the number of that value (or field); pb.enum(type, number) its name.
int Enum(lua_State* L) {
    lua_settop(L, 2);
    const Call call = BeginCall(L, PushCtx(L));
    CheckBytes(L, 1);
    const Type* t = FindType(L, call.schema, 1);
    const Field* f = FieldArg(L, t, 2);
    if (!f) return 0;
    // The argument's actual Lua type decides, so a string of digits takes the branch that returns
    // a number.
    if (lua_type(L, 2) == LUA_TNUMBER)
        lua_pushlstring(L, f->name.data(), f->name.size());
    else
        PushInt64(L, static_cast<std::uint64_t>(static_cast<std::int64_t>(f->number)), true, call.state->opt.int64);
    return 1;
}

// pb.defaults(type): the type's default table; pb.defaults(type, value): sets it, returning the
// old one. "*array" and "*map" name the metatables of decoded arrays and maps: asking for one
// or setting a true value puts it in use, setting nil or false stops it.
int Defaults(lua_State* L) {
    // This has to come before lua_settop, which turns a missing argument into nil. defaults(type)
    // asks for the table, while defaults(type, nil) stores nil.
    const bool set = !lua_isnone(L, 2);
    lua_settop(L, 2);
    const Call call = BeginCall(L, PushCtx(L));
    const Bytes name = CheckBytes(L, 1);
    const char* special = nullptr;
    const Type* t = nullptr;
    if (name.n >= 2 && name.p[0] == '*') {
        // Only the letter after the star counts, and 0x20 folds it to lower case: "*A" means
        // "*array" and "*m" means "*map". Another letter leaves special null and ends in the "type
        // not found" error.
        const char c = static_cast<char>(name.p[1] | 0x20);
        special = c == 'a' ? "*array" : c == 'm' ? "*map" : nullptr;
        if (special) (c == 'a' ? call.state->arrayMeta : call.state->mapMeta) = !set || lua_toboolean(L, 2);
    } else {
        t = FindType(L, call.schema, 1);
    }
    if (!t && !special) return luaL_argerror(L, 1, "type not found");
    if (!set) {
        PushDefaultTable(L, call, t, special);
        return 1;
    }
    return SwapStateEntry(L, call.st, kStateDefaults, t, special, 2);
}

int HookOf(lua_State* L, int slot) {
    // Read before lua_settop for the same reason as in Defaults: a missing argument asks for the
    // hook, passed on as index 0, while an explicit nil is a new value at index 2.
    const int type = lua_type(L, 2);
    lua_settop(L, 2);
    const Call call = BeginCall(L, PushCtx(L));
    CheckBytes(L, 1);
    const Type* t = FindType(L, call.schema, 1);
    if (!t) return luaL_argerror(L, 1, "type not found");
    if (type != LUA_TNONE && type != LUA_TNIL && type != LUA_TFUNCTION) luaL_typeerror(L, 2, "function");
    return SwapStateEntry(L, call.st, slot, t, nullptr, type != LUA_TNONE ? 2 : 0);
}

int Hook(lua_State* L) { return HookOf(L, kStateHooks); }
int EncodeHook(lua_State* L) { return HookOf(L, kStateEncodeHooks); }

int Option(lua_State* L) {
    static const char* const names[] = {
        "enum_as_name", "enum_as_value", "int64_as_number", "int64_as_string", "int64_as_hexstring",
        "encode_order", "no_encode_order", "encode_default_values", "no_encode_default_values",
        "auto_default_values", "no_default_values", "use_default_values", "use_default_metatable",
        "decode_default_array", "no_decode_default_array", "decode_default_message", "no_decode_default_message",
        "enable_hooks", "disable_hooks", "enable_enchooks", "disable_enchooks", nullptr,
    };
    // The result is the position in names, and an unknown word raises an argument error. The case
    // numbers below depend on that order, so a new word in the middle of the list shifts the later
    // ones; the default branch is position 20, "disable_enchooks".
    const int which = luaL_checkoption(L, 1, nullptr, names);
    const int ctxIdx = PushCtx(L);
    Options& o = PushCurrentState(L, ctxIdx)->opt;
    switch (which) {
        case 0: o.enumAsValue = false; break;
        case 1: o.enumAsValue = true; break;
        case 2: o.int64 = Int64Mode::Number; break;
        case 3: o.int64 = Int64Mode::String; break;
        case 4: o.int64 = Int64Mode::HexString; break;
        case 5: o.encodeOrder = true; break;
        case 6: o.encodeOrder = false; break;
        case 7: o.encodeDefaults = true; break;
        case 8: o.encodeDefaults = false; break;
        case 9: o.defaults = DefaultsMode::Auto; break;
        case 10: o.defaults = DefaultsMode::None; break;
        case 11: o.defaults = DefaultsMode::Copy; break;
        case 12: o.defaults = DefaultsMode::Metatable; break;
        case 13: o.decodeDefaultArray = true; break;
        case 14: o.decodeDefaultArray = false; break;
        case 15: o.decodeDefaultMessage = true; break;
        case 16: o.decodeDefaultMessage = false; break;
        case 17: o.hooks = true; break;
        case 18: o.hooks = false; break;
        case 19: o.encodeHooks = true; break;
        default: o.encodeHooks = false; break;
    }
    return 0;
}

const luaL_Reg kFunctions[] = {
    {"clear", Clear},
    {"load", Load},
    {"loadfile", LoadFile},
    {"encode", Encode},
    {"decode", Decode},
    {"types", Types},
    {"fields", Fields},
    {"type", TypeInfo},
    {"field", FieldInfo},
    {"typefmt", TypeFmt},
    {"enum", Enum},
    {"defaults", Defaults},
    {"hook", Hook},
    {"encode_hook", EncodeHook},
    {"tohex", LuaToHex},
    {"fromhex", LuaFromHex},
    {"result", LuaResult},
    {"option", Option},
    {"state", LuaState},
    {"pack", Pack},
    {"unpack", Unpack},
    {nullptr, nullptr},
};

}  // namespace

int OpenPb(lua_State* L) {
    luaL_checkversion(L);
    luaL_newlibtable(L, kFunctions);
    // luaL_setfuncs takes this value off the stack and makes it the first upvalue of each function
    // in the table, where PushCtx finds it.
    PushContext(L);
    luaL_setfuncs(L, kFunctions, 1);
    return 1;
}

}  // namespace keel::pb
