#pragma once
// UI objects as Lua values, and the Lua peer tables the toolkit keeps with its components.
#include "lua/bind/LuaEnv.h"
#include "platform/ui/UIObject.h"

namespace keel {

// A UI object as a Lua value of its most derived described class (nil for null).
lua::LuaValue UIObjectValue(const Ref<UIObject>& o);
lua::LuaValue UIObjectValue(UIObject* o);

// A component's Lua peer table. When the component is disposed the peer's "OnDispose" is called
// with the component, then the table is let go.
class LuaPeer final : public UIPeer {
public:
    explicit LuaPeer(lua::LuaTable table) : table_(std::move(table)) {}
    const lua::LuaTable& table() const { return table_; }
    void OnDispose(UIObject& owner) override;

private:
    lua::LuaTable table_;
};

// The peer table of an object, or an empty handle.
lua::LuaTable LuaPeerOf(const UIObject& o);

}  // namespace keel
