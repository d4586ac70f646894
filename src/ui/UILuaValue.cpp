#include "ui/UILuaValue.h"

#include "lua/bind/Bind.h"

namespace keel {

lua::LuaValue UIObjectValue(UIObject* o) {
    if (!o) return {};
    return UIObjectValue(std::static_pointer_cast<UIObject>(o->shared_from_this()));
}

lua::LuaValue UIObjectValue(const Ref<UIObject>& o) {
    if (!o) return {};
    // The class the scripts know for its dynamic type, else the nearest described base.
    const lua::ClassInfo* c = lua::FindClass(typeid(*o));
    if (!c || !c->fromObject) {
        // Bases are described before what derives from them: the last described class the
        // object converts to is the most derived one.
        const lua::ClassInfo* ui = &lua::ClassOf<UIObject>();
        c = ui;
        auto& all = lua::AllClasses();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((*it)->fromObject && (*it)->IsA(ui) && (*it)->fromObject(o.get())) {
                c = *it;
                break;
            }
    }
    void* raw = c->fromObject ? c->fromObject(o.get()) : o.get();
    return lua::LuaValue(lua::LuaObject{std::shared_ptr<void>(o, raw), c->name});
}

void LuaPeer::OnDispose(UIObject& owner) {
    lua::LuaTable t = std::move(table_);
    table_ = {};
    if (t.empty()) return;
    lua::LuaValue fn = t.Get("OnDispose");
    if (fn.isFunction()) fn.asFunction().Call({UIObjectValue(&owner)});
}

lua::LuaTable LuaPeerOf(const UIObject& o) {
    if (auto* p = dynamic_cast<LuaPeer*>(o.peer())) return p->table();
    return {};
}

}  // namespace keel
