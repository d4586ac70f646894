/*
 * Gives scripts the screen's safe area, package and font handling, a captured log, Lua-extended
 * components and the soft keyboard's height. The safe area is worked out in pixels, scaled to UI
 * units and cached until it is forgotten; one marker tells whether both the inset and the width
 * are valid. Log lines go into a locked, bounded list. Extensions are registered as factories that
 * later create a component and attach the Lua table made for it. The keyboard height is read per
 * platform and scaled to a design height.
 */
#include "ui/UIUtils.h"

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/DeviceInfo.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/JavaBridge.h"
#include "platform/Screen.h"
#include "platform/Statics.h"
#include "platform/UIRoot.h"
#include "platform/assets/Bundle.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIFonts.h"
#include "platform/ui/UIPackage.h"
#include "platform/ui/UIWindow.h"
#include "resources/ResMgr.h"
#include "ui/UILuaValue.h"

namespace keel {

namespace {

// The mutex guards lines, which are written by the log handler and copied out by GetConsole; hold
// it for any other access.
struct Console {
    std::mutex mutex;
    std::list<std::string> lines;
};

struct UIUtilsState {
    // A negative value means not computed yet, so a stored result must be zero or more. It covers
    // safeAreaWidth too, which holds plain screen pixels until the first computation replaces it
    // with UI units.
    float safeAreaX = -1;
    float safeAreaWidth = 0;
    std::vector<std::pair<std::string, Rect>> mobileMap;
    std::shared_ptr<Console> console = std::make_shared<Console>();
    std::vector<std::uint64_t> subscriptions;

    UIUtilsState() {
        const Screen& s = Engine::Get().service<Screen>();
        const float w = static_cast<float>(s.width()), h = static_cast<float>(s.height());
        safeAreaWidth = w;
        // For a key with inset 89 on a 2248 by 1080 screen, the rectangle starts at 89 and is 2159
        // wide and 1080 high. The screen size is the one found when this state is first used.
        for (const auto& [key, x] : UIUtils::MobileKeys()) mobileMap.emplace_back(key, Rect{x, 0, w - x, h});
    }
    ~UIUtilsState() {
        for (std::uint64_t id : subscriptions) Log::Unsubscribe(id);
    }
};

UIUtilsState& State() { return Statics::Get<UIUtilsState>(); }

// The newest line first; the oldest goes past the limit.
void Append(Console& c, const std::string& line) {
    std::lock_guard lock(c.mutex);
    c.lines.push_front(line);
    // Each call adds one line, so removing one is enough to keep the limit.
    if (c.lines.size() > static_cast<std::size_t>(UIUtils::logMaxCount)) c.lines.pop_back();
}

// Component classes a Lua-defined kind may be built on.
Ref<UIComponent> NewComponentOfClass(const std::string& cls) {
    static const std::map<std::string, std::function<Ref<UIComponent>()>, std::less<>> kinds = {
        {"UIComponent", [] { return std::make_shared<UIComponent>(); }},
        {"UILabel", [] { return std::make_shared<UILabel>(); }},
        {"UIButton", [] { return std::make_shared<UIButton>(); }},
        {"UIList", [] { return std::make_shared<UIList>(); }},
        {"UIWindow", [] { return std::make_shared<UIWindow>(); }},
    };
    auto it = kinds.find(cls);
    if (it == kinds.end())
        throw InvalidCastError("Unable to cast an object of class " + (cls.empty() ? std::string("nil") : cls) +
                               " to UIComponent: it is not a UI component class.");
    return it->second();
}

// Accepts a class name, a table with a string "__name", or an object, whose class name is taken.
// Anything else gives an empty name, which NewComponentOfClass refuses and reports as nil.
std::string ClassNameOf(const lua::LuaValue& v) {
    if (v.isString()) return v.asString();
    if (v.isTable()) {
        lua::LuaValue n = v.asTable().Get("__name");
        if (n.isString()) return n.asString();
    }
    if (v.isObject()) return v.asObject().className;
    return {};
}

}  // namespace

const std::vector<std::pair<std::string, float>>& UIUtils::MobileKeys() {
    static const std::vector<std::pair<std::string, float>> keys = {
        {"MI 8", 89}, {"MI 8 SE", 85}, {"MI8 Explorer Edition", 89}, {"Redmi 6 Pro", 89}, {"Oppo 6 Pro", 80}, {"OPPO PBAM00", 52},
    };
    return keys;
}

Rect UIUtils::GetSpecialSafeArea() {
    Engine& e = Engine::Get();
    const Screen& s = e.service<Screen>();
    const Rect r = s.safeArea();
    const DeviceInfo& d = e.service<DeviceInfo>();
    const std::string& os = d.operatingSystem();
    // Android has its own display cut-out query only from API 28, so for 26 and 27 the model table
    // supplies the inset. It applies when the reported safe area is as high as the screen to
    // within a pixel; an unlisted model keeps the reported area.
    if (std::fabs(static_cast<float>(s.height()) - r.height) < 1 &&
        (os.find("API-26") != std::string::npos || os.find("API-27") != std::string::npos)) {
        const std::string& model = d.deviceModel();
        for (const auto& [key, rect] : State().mobileMap)
            if (model.find(key) != std::string::npos) return rect;
    }
    return r;
}

float UIUtils::GetSafeAreaX() {
    UIUtilsState& st = State();
    if (st.safeAreaX >= 0) return st.safeAreaX;
    Engine& e = Engine::Get();
    const Screen& s = e.service<Screen>();
    const float sw = static_cast<float>(s.width()), sh = static_cast<float>(s.height());
    Rect rect = GetSpecialSafeArea();
    // UI units per pixel: a root height of 750 on a 1125 pixel high screen gives about 0.667.
    const float scale = e.service<UIRoot>().height() / sh;
    float c = 0;
    if (rect.x > 0) {
        // A cut-out on the left.
        if (e.platform() == PlatformKind::IPhonePlayer) {
            // On a 2436 by 1125 screen with a left inset of 132, this leaves 117 pixels, or 78 UI
            // units at that scale; the width becomes 0.667 times 2436 - 234, or 1468.
            rect.x -= 15;
            Log::Info("iOS的刘海 -- GameVersion  新:" + detail::ToText(rect.x));
            // Screens less elongated than this get no inset: 1536 / 2048 is 0.75, while 1125 /
            // 2436 is about 0.46.
            if (sh / sw > 0.6f) rect.x = 0;
        }
        c = rect.x;
    } else {
        // Without a left inset the right one counts: a 2300 wide area at 0 on a 2400 wide screen
        // gives 100. The result is applied to both sides, which keeps the content centred.
        c = std::max(rect.x, sw - rect.width - rect.x);
    }
    st.safeAreaX = scale * c;
    st.safeAreaWidth = scale * (sw - 2 * c);
    // A negative inset would read as not computed and be worked out again at each call.
    if (st.safeAreaX < 0) st.safeAreaX = 0;
    return st.safeAreaX;
}

// Resetting the inset is enough, since GetSafeAreaWidth tests the same marker and recomputes both.
void UIUtils::ForgetSafeArea() { State().safeAreaX = -1; }

float UIUtils::GetSafeAreaWidth() {
    if (State().safeAreaX < 0) GetSafeAreaX();
    return State().safeAreaWidth;
}

void UIUtils::AddPackage(const std::string& desc, const std::string& res, const std::string& refName) {
    Ref<Bundle> d = ResMgr::LoadBundleSync(desc, refName, false);
    Ref<Bundle> r = ResMgr::LoadBundleSync(res, refName, false);
    // The resource bundle is optional; without it the package is registered from the description
    // bundle alone.
    if (!r)
        UIPackage::AddPackage(d);
    else
        UIPackage::AddPackage(d, r);
}

void UIUtils::RemovePackage(const std::string& pkgName, const std::string& desc, const std::string& res, bool isDisposeAB) {
    // The package goes before its bundles are unloaded, so it is not left registered with its
    // assets gone.
    if (UIPackage::GetByName(pkgName)) UIPackage::RemovePackage(pkgName);
    if (isDisposeAB) {
        ResMgr::UnloadBundle(desc, true);
        ResMgr::UnloadBundle(res, true);
        Engine::Get().service<Bundles>().UnloadUnusedAssets();
    }
}

void UIUtils::ReplaceFont(const std::string& oldname, const std::string& newname) {
    UIFontManager& fonts = Engine::Get().service<UIFontManager>();
    // The old name is freed first, then given to the system font, so lookups by the old name find
    // the new font.
    fonts.UnregisterFont(oldname);
    fonts.RegisterFont(DynamicFont::System(newname), oldname);
}

void UIUtils::StartLogConsole() {
    // The state unsubscribes when it goes (with the engine).
    State().subscriptions.push_back(Log::Subscribe(&UIUtils::HandleLog));
}

// Only the text is kept; the other two arguments are ignored.
void UIUtils::HandleLog(const std::string& logString, const std::string&, LogType) { Append(*State().console, logString); }

std::list<std::string> UIUtils::GetConsole() {
    Console& c = *State().console;
    std::lock_guard lock(c.mutex);
    return c.lines;
}

void UIUtils::QuitGame() { Engine::Get().Quit(); }

void UIUtils::SetExtension(const std::string& url, const lua::LuaValue& baseType, const lua::LuaTable& table) {
    // The base class is reduced to a name now but checked when an item is created, so a wrong one
    // shows up only then.
    const std::string cls = ClassNameOf(baseType);
    lua::LuaTable ext = table;
    // The name and the table handle are captured by value because the factory runs long after this
    // call has returned.
    UIObjectFactory::Get().SetPackageItemExtension(url, [cls, ext]() -> Ref<UIComponent> {
        Ref<UIComponent> c = NewComponentOfClass(cls);
        if (!ext.empty()) {
            // Looked up at each creation, so a later replacement of Extend applies to components
            // created from then on.
            lua::LuaValue fn = ext.GetPath("Extend");
            if (!fn.isFunction()) throw NullReferenceError("UIUtils.SetExtension: the extension table has no function Extend.");
            lua::LuaValues r = fn.asFunction().Call({UIObjectValue(c)});
            // A returned table becomes the component's peer, whose OnDispose is called at
            // disposal; any other result leaves the component without a peer.
            if (!r.empty() && r[0].isTable())
                c->SetPeer(std::make_unique<LuaPeer>(r[0].asTable()));
            else
                c->SetPeer(nullptr);
        }
        return c;
    });
}

// ---------------------------------------------------------------- ChatViewAdaptMobileKeyBoard

namespace {
struct KeyboardState {
    float resolutionHeight = 1334;
};

// Both a value that is not an object and a null Java reference end in an error naming the step
// that failed.
JavaObject ObjectOf(const JavaValue& v, const std::string& what) {
    const auto* o = std::get_if<JavaObject>(&v);
    if (!o || o->isNull()) throw NullReferenceError("ChatViewAdaptMobileKeyBoard: " + what + " is null.");
    return *o;
}
}  // namespace

// Returned by reference so that scripts can set another design height through it.
float& ChatViewAdaptMobileKeyBoard::RESOULUTION_HEIGHT() { return Statics::Get<KeyboardState>().resolutionHeight; }

float ChatViewAdaptMobileKeyBoard::GetKeyBoardHeight() {
    Engine& e = Engine::Get();
    const float h = static_cast<float>(e.service<Screen>().height());
    switch (e.platform()) {
        // With a design height of 1334, a 900 pixel keyboard on a 2400 pixel high screen gives
        // 500.25.
        case PlatformKind::Android: return RESOULUTION_HEIGHT() * static_cast<float>(AndroidGetKeyboardHeight()) / h;
        case PlatformKind::IPhonePlayer: return IOSGetKeyboardHeight() * RESOULUTION_HEIGHT() / h;
        default: return 0;
    }
}

int ChatViewAdaptMobileKeyBoard::AndroidGetKeyboardHeight() {
    Engine& e = Engine::Get();
    JavaBridge& java = e.service<JavaBridge>();
    const JavaObject activity = ObjectOf(
        java.GetStatic(JavaBridge::kPlayerClass, "currentActivity", JavaType::ObjectOf(JavaBridge::kActivityClass)),
        "currentActivity");
    const JavaObject holder =
        ObjectOf(java.GetField(activity, kPlayerViewHolderField, JavaType::ObjectOf(kPlayerViewHolderClass)), kPlayerViewHolderField);
    const JavaObject view = ObjectOf(java.Call(holder, "getView", JavaType::ObjectOf(kViewClass), {}), "getView()");
    const JavaObject rect = java.NewObject(kRectClass, {});
    // Java fills the rectangle passed in, so the same object is read afterwards.
    java.Call(view, "getWindowVisibleDisplayFrame", JavaType::Of(JavaType::Void), {rect});
    const JavaValue height = java.Call(rect, "height", JavaType::Of(JavaType::Int), {});
    const auto* px = std::get_if<std::int32_t>(&height);
    // The variant is checked because any type other than a 32-bit integer cannot be used in the
    // subtraction: 2400 minus a visible height of 1500 gives 900.
    if (!px) throw InvalidOperationError("ChatViewAdaptMobileKeyBoard: Rect.height() answered " + DescribeJavaValue(height) + ".");
    // The handles release their Java references as they go out of scope.
    return e.service<Screen>().height() - *px;
}

float ChatViewAdaptMobileKeyBoard::IOSGetKeyboardHeight() { return Engine::Get().service<Screen>().keyboardArea().height; }

}  // namespace keel
