// The UI toolkit's classes as scripts see them: objects and their events, packages, windows,
// text, tweens, drag and drop, the stage. Indexes of children are 0-based, as in the toolkit.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <lua.hpp>

#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"
#include "platform/AnimationCurve.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIConfig.h"
#include "platform/ui/UIDragDrop.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILoader.h"
#include "platform/ui/UIPackage.h"
#include "platform/ui/UIRichText.h"
#include "platform/ui/UIStage.h"
#include "platform/ui/UIText.h"
#include "platform/ui/UITween.h"
#include "platform/ui/UIWindow.h"
#include "resources/ResMgrLua.h"
#include "ui/UILua.h"
#include "ui/UILuaValue.h"

namespace keel {

namespace {

using lua::Class;
using lua::LuaFunction;
using lua::LuaValue;
using lua::LuaValues;

// What a script's callback sees of an event: a copy that stays valid after the callback.
struct LuaEventContext {
    // Owned strings, filled in by Wrap before the script runs. A script may store the context and
    // read type or text later, when the toolkit's own event is long over.
    std::string type;
    // Weak, so that a stored context does not keep UI objects in memory. Each read of the sender
    // or initiator property goes through ObjectValue again, so the answer can change from an
    // object to an empty value between two reads of the same context.
    std::weak_ptr<Object> sender, initiator;
    // The pointer as it was when the callback was called. Later moves do not show here; a script
    // that wants the present position reads UIStage.touchPosition.
    Vector2 position{};
    int touchId = 0;
    std::string text;
    // Holds the value given to StartDrag or, for events that carry an item, that item. It stays an
    // empty value for events that have neither.
    LuaValue data;
    // Set by the script's StopPropagation and read once by Wrap, directly after the callback
    // returns. Calling StopPropagation later on a stored context therefore does nothing.
    bool stopped = false;
};

// The class that holds the EaseType constants.
struct EaseTypeConstants {};

// A drag's payload from a script.
struct LuaUserData final : UIUserData {
    // Travels through the drag manager as plain UIUserData, which knows nothing of Lua. Its
    // distinct type is what lets Wrap tell a script's payload from a native one when the drop
    // arrives.
    LuaValue value;
};

// The tag that lets UIEventListener:Remove find a script's function.
struct LuaTag {
    // The function as the script passed it. What the listener runs is a C++ lambda made by Wrap,
    // and std::function objects cannot be compared with each other, so the function is kept beside
    // it for Remove to compare.
    LuaFunction fn;
};

// Turns a stored weak reference into a script value at the moment of reading. The reference must
// be to a UIObject, since the cast below is not checked at run time.
LuaValue ObjectValue(const std::weak_ptr<Object>& w) {
    auto p = w.lock();
    // Two separate tests: lock fails once the object's memory is gone, while IsAlive rejects an
    // object that some other pointer still holds but that has ended its life. Either way the
    // script gets an empty value, not a dead object.
    return p && p->IsAlive() ? UIObjectValue(std::static_pointer_cast<UIObject>(p)) : LuaValue();
}

// Adapts a script function to the toolkit's callback type. The event is copied into a new
// LuaEventContext, the function is called with that as its only argument, and afterwards the stop
// flag alone is carried back to the toolkit. Add and Set both go through here, so a field added to
// the context must also be filled in here to reach scripts.
UIEventListener::Callback Wrap(LuaFunction fn) {
    // The lambda keeps its own copy of fn, because the listener runs it long after the Add or Set
    // call that supplied the function has returned.
    return [fn](UIEventContext& ctx) {
        // Made anew for each callback, not once per event: two callbacks of one listener get
        // separate contexts, and neither sees the other's stopped flag. It is a shared_ptr because
        // the script may hold on to the context after the call.
        auto lc = std::make_shared<LuaEventContext>();
        lc->type = ctx.type;
        // With no sender the weak pointer stays empty, which ObjectValue later reports as no
        // object. weak_from_this is used instead of shared_from_this because it does not throw for
        // an object that no shared_ptr owns; it gives an empty reference.
        if (ctx.sender) lc->sender = ctx.sender->weak_from_this();
        // Differs from the sender once an event has moved up the tree: for a press on an image
        // inside a button, the button's listener sees the button as sender and the image as
        // initiator.
        if (ctx.initiator) lc->initiator = ctx.initiator->weak_from_this();
        lc->position = ctx.position;
        lc->touchId = ctx.touchId;
        lc->text = ctx.text;
        // A script's payload wins over an item. The cast gives null both when there is no data and
        // when native code attached user data of another type, so native payloads are not shown to
        // scripts; in both cases the item, if there is one, is used instead.
        if (auto* d = dynamic_cast<LuaUserData*>(ctx.data.get())) lc->data = d->value;
        else if (ctx.item) lc->data = UIObjectValue(std::static_pointer_cast<UIObject>(ctx.item));
        // The name is the one under which DescribeToolkitLua registers LuaEventContext, and the
        // two have to stay equal for the script to find the context's properties and
        // StopPropagation.
        fn.Call({LuaValue(lua::LuaObject{lc, "UIEventContext"})});
        // The script only ever touches the copy, so this step is what makes its StopPropagation
        // reach the real event. It has to follow the call, and it is not reached when the call
        // throws.
        if (lc->stopped) ctx.StopPropagation();
    };
}

// A listener of an object, kept alive with it while a script holds it.
std::shared_ptr<UIEventListener> ListenerOf(UIObject& o, const char* type) {
    // Looks the listener up by the event's name, such as "onClick". The object owns what is found;
    // l is a plain pointer that is good only as long as the object lives.
    UIEventListener* l = o.FindListener(type);
    // Needed before the line below: the aliasing constructor would otherwise build a pointer that
    // is null and yet still owns the object.
    if (!l) return nullptr;
    // The aliasing constructor: the result points to the listener but shares the object's
    // reference count, so the listener is never deleted through it. A script that stores
    // button.onClick in a variable thereby keeps the whole button in memory, not just the
    // listener.
    return std::shared_ptr<UIEventListener>(o.shared_from_this(), l);
}

// Adds an event to a script class as a property that yields its listener, so that a script writes
// object.onClick:Add(callback). It takes the Class by reference, which is why classes with events
// are held in named variables below instead of being described in one chained expression.
template <class C>
void Event(Class<C>& c, const char* name, const char* doc) {
    // The name serves both as the property and as the key that FindListener is asked for, so it
    // must match the toolkit's spelling exactly. The lambda keeps the bare pointer and uses it at
    // each later read, so name must live as long as the registration; the callers pass string
    // literals. There is no setter: callbacks are changed through the listener's own methods, not
    // by assignment.
    c.Property(name, [name](C& o) { return ListenerOf(o, name); }, nullptr, doc);
}

// These words are what UILoader.state returns, and scripts compare against them, so changing one
// breaks such scripts without any error.
std::string StateName(UILoader::State s) {
    // Without a default case a compiler can warn when a state is added to the enum. Until it gets
    // a case of its own, the new state would read as "empty".
    switch (s) {
        case UILoader::State::Loaded: return "loaded";
        case UILoader::State::Failed: return "failed";
        case UILoader::State::Empty: break;
    }
    return "empty";
}

// The tween's setters return a plain reference; this turns it into an owning pointer that a script
// can hold, which makes chains such as tween:SetDelay(1):SetPaused(true) work. The tween must
// already be owned by a shared_ptr, or shared_from_this throws std::bad_weak_ptr.
Ref<UITweener> Self(UITweener& t) { return t.shared_from_this(); }

// Serves OnStart, OnUpdate and OnComplete alike. Unlike Wrap it passes the live tween and not a
// copy, so a callback can read the current value or call Kill on the tween that is running it.
UITweener::Callback TweenCallback(LuaFunction fn) {
    // For a nil function the toolkit gets an empty callback. Wrapping it would give a callback
    // that looks set and then tries to call nothing, for OnUpdate again and again.
    if (fn.empty()) return {};
    // The tween is taken from the argument and not captured. A lambda that held a shared_ptr to
    // the tween it is stored in would form a cycle, and the tween would never be freed.
    return [fn](UITweener& t) { fn.Call({LuaValue(lua::LuaObject{t.shared_from_this(), "UITweener"})}); };
}

// Turns the parser's elements into one string-keyed map each, in the order of the text, for
// UBBParser.Parse to return to scripts. A script should look at kind first, since it decides which
// of url and text is there.
std::vector<std::map<std::string, LuaValue>> ElementsAsLuaTables(const std::vector<RichElement>& elements) {
    std::vector<std::map<std::string, LuaValue>> out;
    for (const RichElement& e : elements) {
        std::map<std::string, LuaValue> m;
        // Anything that is not an image is reported as "text", so a new element kind would show up
        // under that word until it is handled here.
        m["kind"] = LuaValue(e.kind == RichElement::Kind::Image ? "image" : "text");
        // Exactly one of the two keys is written. For the other the table has no entry at all, so
        // a script reads nil and not an empty string.
        if (e.kind == RichElement::Kind::Image) m["url"] = LuaValue(e.imageUrl);
        else m["text"] = LuaValue(e.text);
        // From here on the keys are written for both kinds, so a script can read the format of an
        // image element in the same way as that of a text element.
        m["fontSize"] = LuaValue(e.format.fontSize);
        m["font"] = LuaValue(e.format.font);
        m["bold"] = LuaValue(e.format.bold);
        m["italic"] = LuaValue(e.format.italic);
        m["underline"] = LuaValue(e.format.underline);
        // Written for every element, whether or not it lies inside a link.
        m["link"] = LuaValue(e.link);
        // "#rrggbb" and its terminator take 8 characters. The clamp below keeps each component to
        // two hexadecimal digits, so the text always has this length and the buffer is large
        // enough.
        char hex[10];
        // Clamping comes first: a component above 1 would otherwise need a third digit, and a
        // negative one would wrap to a huge unsigned number. lround rounds to the nearest step, so
        // 0.5 gives 127.5, then 128, printed as "80"; cutting off the fraction would give "7f".
        auto byte = [](float f) { return static_cast<unsigned>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255)); };
        // Alpha is left out, so an opaque red and a half-transparent one both read "#ff0000".
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", byte(e.format.color.r), byte(e.format.color.g), byte(e.format.color.b));
        // The explicit std::string copies the characters, since hex is a local buffer that ends
        // with this pass of the loop.
        m["color"] = LuaValue(std::string(hex));
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace

// Describes the toolkit to the Lua binding, one Class chain per script class. Members that fit are
// bound straight to the toolkit's methods; lambdas stand where the script's view differs, such as
// optional arguments with a default, enums passed as integers and clamped to their range, or
// results that need an owning pointer. A base class described here comes before the classes that
// name it, for example UIObject, UIComponent, UILabel, UIButton; keep to that order when adding
// one.
void DescribeToolkitLua() {
    // Stands outside the block below, so it runs at each call of this function, ahead of the
    // toolkit's own classes.
    DescribeResMgrLua();
    // Inside the block, a class gets a named variable (obj, rich, input, button, list, ease) where
    // members are added after its chain, by Event or by the loop over the ease types. The other
    // classes are described by temporaries that end with their statement.
    KEEL_LUA_ONCE({
        Class<LuaEventContext>("UIEventContext", "What an event's callback gets.")
            .Property("type", [](LuaEventContext& c) { return c.type; }, nullptr, "\"onClick\", \"onTouchBegin\", ...")
            .Property("sender", [](LuaEventContext& c) { return ObjectValue(c.sender); }, nullptr, "The object whose listener runs")
            .Property("initiator", [](LuaEventContext& c) { return ObjectValue(c.initiator); }, nullptr,
                      "The object the event started at")
            .Property("position", [](LuaEventContext& c) { return c.position; }, nullptr, "The pointer in root units")
            .Property("touchId", [](LuaEventContext& c) { return c.touchId; }, nullptr, "The touch")
            .Property("text", [](LuaEventContext& c) { return c.text; }, nullptr, "The link of onClickLink, the text of onChanged")
            .Property("data", [](LuaEventContext& c) { return c.data; }, nullptr, "The drop's payload, the clicked item")
            .Method("StopPropagation", [](LuaEventContext& c) { c.stopped = true; }, "", "The event goes no further up");

        Class<UIEventListener>("UIEventListener", "The callbacks of one event of a UI object.")
            .Method("Add", [](UIEventListener& l, LuaFunction fn) {
                // Raised at once, so the error points to the script line that passed nil and not
                // to some later moment when the event fires. Set, in contrast, accepts nil.
                if (fn.empty()) throw NullReferenceError("UIEventListener.Add: the callback is nil.");
                // Two things are stored: the wrapper that will run, and a tag with the function
                // itself, by which Remove finds the entry. No test is made here for a function
                // that was added before.
                l.Add(Wrap(fn), std::make_shared<LuaTag>(LuaTag{fn}));
            }, "callback", "Adds callback(context)")
            .Method("Set", [](UIEventListener& l, LuaFunction fn) {
                // Comes first and without condition, so Set(nil) is a way to empty the listener,
                // and after Set(callback) that callback is the only one. Callbacks that others
                // added to the same listener go as well; a script that shares the object with
                // other code should use Add.
                l.Clear();
                // Tagged in the same way as in Add, so that Remove also finds a callback put in by
                // Set.
                if (!fn.empty()) l.Add(Wrap(fn), std::make_shared<LuaTag>(LuaTag{fn}));
            }, "callback", "Replaces every callback by this one")
            .Method("Remove", [](UIEventListener& l, LuaFunction fn) {
                // The toolkit knows nothing of Lua and hands each tag over as an untyped pointer;
                // the comparison of functions is done here. A script has to keep the function it
                // added and pass that one: writing the same function expression again generally
                // makes a new function in Lua, which does not match.
                l.RemoveIf([&](const std::shared_ptr<const void>& tag) {
                    return static_cast<const LuaTag*>(tag.get())->fn.SameAs(fn);
                });
            }, "callback", "Removes the callback")
            .Method("Clear", &UIEventListener::Clear, "", "Removes every callback")
            .Property("isEmpty", &UIEventListener::empty, nullptr, "No callback");

        Class<UIObject> obj("UIObject", "An object of the UI toolkit: a rectangle in its parent's units.");
        obj.Base<Object>()
            .Property("x", &UIObject::x, &UIObject::SetX, "Left edge in the parent")
            .Property("y", &UIObject::y, &UIObject::SetY, "Top edge in the parent")
            .Property("width", &UIObject::width, &UIObject::SetWidth, "Width")
            .Property("height", &UIObject::height, &UIObject::SetHeight, "Height")
            .Property("xy", &UIObject::xy, [](UIObject& o, Vector2 p) { o.SetXY(p.x, p.y); }, "Position")
            .Property("size", &UIObject::size, [](UIObject& o, Vector2 s) { o.SetSize(s.x, s.y); }, "Size")
            .Property("pivot", &UIObject::pivot, [](UIObject& o, Vector2 p) { o.SetPivot(p.x, p.y); },
                      "The point scaling keeps in place, as fractions of the size")
            .Property("scaleX", &UIObject::scaleX, [](UIObject& o, float s) { o.SetScale(s, o.scaleY()); }, "Horizontal scale")
            .Property("scaleY", &UIObject::scaleY, [](UIObject& o, float s) { o.SetScale(o.scaleX(), s); }, "Vertical scale")
            .Property("alpha", &UIObject::alpha, &UIObject::SetAlpha, "Opacity, 0..1")
            .Property("visible", &UIObject::visible, &UIObject::SetVisible, "Shown")
            .Property("touchable", &UIObject::touchable, &UIObject::SetTouchable, "Takes touches")
            .Property("grayed", &UIObject::grayed, &UIObject::SetGrayed, "Drawn grey")
            .Property("sortingOrder", &UIObject::sortingOrder, &UIObject::SetSortingOrder, "Drawing order among its siblings")
            .Property("parent", [](UIObject& o) { return o.parent(); }, nullptr, "The component that holds it")
            .Property("onStage", &UIObject::onStage, nullptr, "Connected to the stage")
            .Property("resourceURL", &UIObject::resourceURL, nullptr, "The package item it was built from")
            .Property("isDisposed", &UIObject::isDisposed, nullptr, "Disposed")
            .Property("luaPeer", [](UIObject& o) { return LuaPeerOf(o); }, nullptr, "The Lua peer table of an extension")
            .Method("GetLuaPeer", [](UIObject& o) { return LuaPeerOf(o); }, "", "The Lua peer table of an extension")
            .Method("SetXY", &UIObject::SetXY, "x, y", "Moves it")
            .Method("SetSize", &UIObject::SetSize, "width, height", "Resizes it")
            .Method("SetScale", &UIObject::SetScale, "sx, sy", "Scales it")
            .Method("SetPivot", &UIObject::SetPivot, "px, py", "Sets the pivot")
            .Method("LocalToRoot", &UIObject::LocalToRoot, "point", "A point of the object in root units")
            .Method("RootToLocal", &UIObject::RootToLocal, "point", "A root point in the object's units")
            .Method("RemoveFromParent", &UIObject::RemoveFromParent, "", "Takes it off its parent")
            .Method("Dispose", &UIObject::Dispose, "", "Disposes it (and its children)");
        Event(obj, "onClick", "Pressed and released on it");
        Event(obj, "onTouchBegin", "Pressed on it");
        Event(obj, "onTouchMove", "The pointer moved while pressed on it");
        Event(obj, "onTouchEnd", "Released after a press on it");
        Event(obj, "onDrop", "A drag ended on it; context.data is the drag's data");
        Event(obj, "onAddedToStage", "Connected to the stage");
        Event(obj, "onRemovedFromStage", "Disconnected from the stage");
        Event(obj, "onSizeChanged", "Its size changed");

        Class<UIComponent>("UIComponent", "A UI object with children.")
            .Base<UIObject>()
            .Static("New", [] { return std::make_shared<UIComponent>(); }, "", "An empty component")
            .Property("numChildren", &UIComponent::numChildren, nullptr, "Number of children")
            .Property("clip", &UIComponent::clip, &UIComponent::SetClip, "Children are cut to its rectangle")
            .Property("opaque", &UIComponent::opaque, &UIComponent::SetOpaque, "The empty area takes touches")
            .Method("AddChild", [](UIComponent& c, const Ref<UIObject>& child) { return &c.AddChild(child); }, "child",
                    "Adds the child on top; returns it")
            .Method("AddChildAt", [](UIComponent& c, const Ref<UIObject>& child, int i) { return &c.AddChildAt(child, i); },
                    "child, index", "Adds the child at an index; returns it")
            .Method("RemoveChild",
                    [](UIComponent& c, UIObject& child, std::optional<bool> dispose) { return c.RemoveChild(child, dispose.value_or(false)); },
                    "child, dispose", "Takes the child off (disposing it when asked)")
            .Method("RemoveChildAt",
                    [](UIComponent& c, int i, std::optional<bool> dispose) { return c.RemoveChildAt(i, dispose.value_or(false)); },
                    "index, dispose", "Takes the child at index off")
            .Method("RemoveChildren", [](UIComponent& c, std::optional<bool> dispose) { c.RemoveChildren(dispose.value_or(false)); },
                    "dispose", "Takes every child off")
            .Method("GetChild", &UIComponent::GetChild, "name", "The first child of that name")
            .Method("GetChildAt", [](UIComponent& c, int i) { return c.GetChildAt(i); }, "index", "The child at index")
            .Method("GetChildByPath", &UIComponent::GetChildByPath, "path", "A child of children by names joined with \".\"")
            .Method("GetChildIndex", [](UIComponent& c, UIObject& child) { return c.GetChildIndex(child); }, "child",
                    "The child's index, or -1")
            .Method("SetChildIndex", [](UIComponent& c, UIObject& child, int i) { c.SetChildIndex(child, i); }, "child, index",
                    "Moves a child");

        Class<UIImage>("UIImage", "A package image, optionally nine-sliced.")
            .Base<UIObject>()
            .Property("color", &UIImage::color, &UIImage::SetColor, "Multiplies the image")
            .Property("scale9", &UIImage::scale9, nullptr, "Drawn nine-sliced");
        Class<UIGraph>("UIGraph", "A filled rectangle.")
            .Base<UIObject>()
            .Static("New", [] { return std::make_shared<UIGraph>(); }, "", "A new rectangle")
            .Property("color", &UIGraph::color, &UIGraph::SetColor, "Its colour");

        Class<UILoader>("UILoader", "Shows a package item or an external image by URL.")
            .Base<UIComponent>()
            .Static("New", [] { return UIObjectFactory::Get().NewLoader(); }, "", "A loader of the installed loader class")
            .Property("url", &UILoader::url, &UILoader::SetURL, "What it shows")
            .Property("state", [](UILoader& l) { return StateName(l.state()); }, nullptr, "\"empty\", \"loaded\" or \"failed\"")
            .Property("autoSize", &UILoader::autoSize, &UILoader::SetAutoSize, "Takes the size of its content")
            .Property("color", &UILoader::color, &UILoader::SetColor, "Multiplies the image")
            .Property("fill", [](UILoader& l) { return static_cast<int>(l.fill()); },
                      [](UILoader& l, int f) { l.SetFill(static_cast<UIFillMode>(std::clamp(f, 0, 2))); },
                      "0 none, 1 scale keeping the aspect, 2 stretch")
            .Property("texture", &UILoader::texture, nullptr, "The external texture shown");

        Class<UITextField>("UITextField", "Text.")
            .Base<UIObject>()
            .Static("New", [] { return std::make_shared<UITextField>(); }, "", "A new text field")
            .Property("text", &UITextField::text, &UITextField::SetText, "The text")
            .Property("font", [](UITextField& t) { return t.textFormat().font; }, &UITextField::SetFont, "Font name")
            .Property("fontSize", [](UITextField& t) { return t.textFormat().fontSize; }, &UITextField::SetFontSize, "Font size")
            .Property("color", [](UITextField& t) { return t.textFormat().color; }, &UITextField::SetColor, "Text colour")
            .Property("align", [](UITextField& t) { return static_cast<int>(t.textFormat().align); },
                      [](UITextField& t, int a) { t.SetAlign(static_cast<UIAlign>(std::clamp(a, 0, 2))); },
                      "0 left, 1 centre, 2 right")
            .Property("autoSize", [](UITextField& t) { return static_cast<int>(t.autoSize()); },
                      [](UITextField& t, int a) { t.SetAutoSize(static_cast<UIAutoSize>(std::clamp(a, 0, 2))); },
                      "0 none, 1 both, 2 height")
            .Property("singleLine", &UITextField::singleLine, &UITextField::SetSingleLine, "No wrapping")
            .Property("ubbEnabled", &UITextField::ubbEnabled, &UITextField::SetUBBEnabled, "Reads UBB markup")
            .Property("textWidth", &UITextField::textWidth, nullptr, "Width of the laid-out text")
            .Property("textHeight", &UITextField::textHeight, nullptr, "Height of the laid-out text");
        Class<UIRichTextField> rich("UIRichTextField", "UBB text with emoji and links.");
        rich.Base<UITextField>().Static("New", [] { return std::make_shared<UIRichTextField>(); }, "", "A new rich text field");
        Event(rich, "onClickLink", "A [url] was clicked; context.text is the link");

        Class<UITextInput> input("UITextInput", "Editable text with a selection and the shared caret.");
        input.Base<UITextField>()
            .Static("New", [] { return std::make_shared<UITextInput>(); }, "", "A new text input")
            .Property("promptText", &UITextInput::promptText, &UITextInput::SetPromptText, "Shown while empty")
            .Property("maxLength", &UITextInput::maxLength, &UITextInput::SetMaxLength, "Most characters (0: no limit)")
            .Property("displayAsPassword", &UITextInput::displayAsPassword, &UITextInput::SetDisplayAsPassword, "Shown as *")
            .Property("editable", &UITextInput::editable, &UITextInput::SetEditable, "Keys edit it")
            .Property("caretPosition", &UITextInput::caretPosition, &UITextInput::SetCaretPosition, "Caret, in characters")
            .Property("selectionStart", &UITextInput::selectionStart, nullptr, "Start of the selection")
            .Property("selectionEnd", &UITextInput::selectionEnd, nullptr, "End of the selection")
            .Property("selectedText", &UITextInput::selectedText, nullptr, "The selected text")
            .Property("focused", &UITextInput::focused, nullptr, "Keys go to it")
            .Method("SetSelection", &UITextInput::SetSelection, "start, length", "Selects characters")
            .Method("ReplaceSelection", [](UITextInput& t, std::string_view s) { t.ReplaceSelection(s); }, "text",
                    "Replaces the selection with text");
        Event(input, "onChanged", "The text changed by editing");
        Event(input, "onFocusIn", "Keys go to it now");
        Event(input, "onFocusOut", "Keys no longer go to it");
        Event(input, "onSubmit", "Return in a single-line input");

        Class<UILabel>("UILabel", "A component with a title and an icon.")
            .Base<UIComponent>()
            .Property("title", &UILabel::title, &UILabel::SetTitle, "The title")
            .Property("icon", &UILabel::icon, &UILabel::SetIcon, "The icon's URL");
        Class<UIButton> button("UIButton", "A clickable component with a title and an icon.");
        button.Base<UILabel>()
            .Property("selected", &UIButton::selected, &UIButton::SetSelected, "A check button's state")
            .Property("checkMode", &UIButton::checkMode, &UIButton::SetCheckMode, "Toggles selected on click")
            .Property("down", &UIButton::down, nullptr, "Held down by the pointer")
            .Method("FireClick", &UIButton::FireClick, "", "Clicks it without a pointer");
        Event(button, "onChanged", "selected changed");

        Class<UIList> list("UIList", "A column or row of items made from a default item.");
        list.Base<UIComponent>()
            .Property("defaultItem", &UIList::defaultItem, &UIList::SetDefaultItem, "URL of the items")
            .Property("numItems", &UIList::numItems, &UIList::SetNumItems, "Item count; setting it calls itemRenderer")
            .Property("selectedIndex", &UIList::selectedIndex, &UIList::SetSelectedIndex, "The clicked item, or -1")
            .Property("itemRenderer", [](UIList&) { return LuaValue(); },
                      [](UIList& l, LuaFunction fn) {
                          // Assigning nil takes the renderer away; a lambda around an empty
                          // function would look like a renderer to the list and fail when called.
                          // Otherwise the lambda passes on the 0-based index and the item.
                          // Assigning a renderer draws nothing by itself, as items are rendered
                          // when numItems is set, so a script sets itemRenderer first and numItems
                          // after it.
                          if (fn.empty()) l.itemRenderer = nullptr;
                          else l.itemRenderer = [fn](int i, UIObject& o) { fn.Call({LuaValue(i), UIObjectValue(&o)}); };
                      },
                      "function(index, item) called for each item when numItems is set")
            .Method("AddItemFromPool", [](UIList& l, std::optional<std::string> url) { return l.AddItemFromPool(url.value_or("")); },
                    "url", "Adds an item (of the default item when url is nil)")
            .Method("RemoveChildToPoolAt", &UIList::RemoveChildToPoolAt, "index", "Returns an item to the pool")
            .Method("RemoveChildrenToPool", &UIList::RemoveChildrenToPool, "", "Returns every item to the pool")
            .Method("Arrange", &UIList::Arrange, "", "Lays the items out again");
        Event(list, "onClickItem", "An item was clicked; context.data is the item");

        Class<UIWindow>("UIWindow", "A window with a content pane, shown on and hidden from the stage.")
            .Base<UIComponent>()
            .Static("New", [] { return std::make_shared<UIWindow>(); }, "", "A new window")
            .Property("contentPane", [](UIWindow& w) { return w.contentPaneRef(); },
                      [](UIWindow& w, Ref<UIComponent> p) { w.SetContentPane(std::move(p)); }, "Its content")
            .Property("isShowing", &UIWindow::isShowing, nullptr, "On the stage")
            .Method("Show", &UIWindow::Show, "", "Shows it (initialising it the first time)")
            .Method("Hide", &UIWindow::Hide, "", "Hides it through its hide animation")
            .Method("HideImmediately", &UIWindow::HideImmediately, "", "Hides it at once")
            .Method("MakeFullScreen", &UIWindow::MakeFullScreen, "", "Takes the size of the root")
            .Method("BringToFront", &UIWindow::BringToFront, "", "Moves it on top")
            .Method("Center", &UIWindow::Center, "", "Centres it on the root");

        Class<UIPackage>("UIPackage", "A registered UI package.")
            .Property("name", &UIPackage::name, nullptr, "Package name")
            .Method("ItemNames", &UIPackage::ItemNames, "", "Its components and images")
            .Static("GetByName", &UIPackage::GetByName, "name", "A registered package, or nil")
            .Static("RemovePackage", &UIPackage::RemovePackage, "name", "Removes a package")
            .Static("PackageNames", &UIPackage::PackageNames, "", "The registered packages")
            .Static("GetItemURL", &UIPackage::GetItemURL, "package, item", "\"ui://package/item\", or \"\" when there is none")
            .Static("CreateObject", &UIPackage::CreateObject, "package, item", "An object of a package item")
            .Static("CreateObjectFromURL", &UIPackage::CreateObjectFromURL, "url", "An object of a package item URL");

        Class<UIStage>("UIStage", "The root of the UI and its input and drawing.")
            .StaticProperty("root", [] { return std::static_pointer_cast<UIComponent>(UIStage::Get().root().shared_from_this()); },
                            nullptr, "The root component")
            .StaticProperty("contentScale", [] { return UIStage::Get().contentScale(); }, nullptr, "Screen pixels per design unit")
            .StaticProperty("touchPosition", [] { return UIStage::Get().touchPosition(); }, nullptr, "The pointer in root units")
            .StaticProperty("focus", [] { return UIStage::Get().focus(); }, [](UIObject* o) { UIStage::Get().SetFocus(o); },
                            "The object keys go to")
            .Static("HitTest", [](Vector2 p) { return UIStage::Get().HitTest(p); }, "point", "The topmost object at a root point")
            .Static("Capture", [](std::optional<Color> bg) { return UIStage::Get().Capture(bg.value_or(Color{0, 0, 0, 1})); },
                    "background", "The UI drawn into a texture of the screen's size");

        Class<EaseTypeConstants> ease("EaseType", "Easing of tweens.");
        for (int e = 0; e <= static_cast<int>(EaseType::Custom); ++e)
            ease.Constant(EaseTypeName(static_cast<EaseType>(e)), e);

        Class<UITweener>("UITweener", "A running tween; its setters return it for chaining.")
            .Method("SetDelay", [](UITweener& t, float s) { return Self(t.SetDelay(s)); }, "seconds", "Waits before it starts")
            .Method("SetDuration", [](UITweener& t, float s) { return Self(t.SetDuration(s)); }, "seconds", "Its length")
            .Method("SetEase", [](UITweener& t, int e) { return Self(t.SetEase(static_cast<EaseType>(std::clamp(e, 0, static_cast<int>(EaseType::Custom))))); },
                    "easeType", "An EaseType")
            .Method("SetCustomEase", [](UITweener& t, std::string n) { return Self(t.SetCustomEase(std::move(n))); }, "curveName",
                    "Eases along the named curve")
            .Method("SetRepeat", [](UITweener& t, int n, std::optional<bool> yoyo) { return Self(t.SetRepeat(n, yoyo.value_or(false))); },
                    "times, yoyo", "Plays again (-1: for ever)")
            .Method("SetTarget", [](UITweener& t, const Ref<UIObject>& o) { return Self(t.SetTarget(o)); }, "object",
                    "Ends with the object")
            .Method("SetPaused", [](UITweener& t, bool p) { return Self(t.SetPaused(p)); }, "paused", "Pauses or resumes")
            .Method("SetIgnoreEngineTimeScale", [](UITweener& t, bool i) { return Self(t.SetIgnoreEngineTimeScale(i)); }, "ignore",
                    "Runs in real time")
            .Method("OnStart", [](UITweener& t, LuaFunction f) { return Self(t.OnStart(TweenCallback(f))); }, "callback", "callback(tweener)")
            .Method("OnUpdate", [](UITweener& t, LuaFunction f) { return Self(t.OnUpdate(TweenCallback(f))); }, "callback", "callback(tweener)")
            .Method("OnComplete", [](UITweener& t, LuaFunction f) { return Self(t.OnComplete(TweenCallback(f))); }, "callback",
                    "callback(tweener)")
            .Method("Kill", [](UITweener& t, std::optional<bool> complete) { t.Kill(complete.value_or(false)); }, "complete",
                    "Stops it (jumping to its end when asked)")
            .Property("value", [](UITweener& t) { return t.value().x; }, nullptr, "The current value (first component)")
            .Property("vec2", [](UITweener& t) { return Vector2{t.value().x, t.value().y}; }, nullptr, "The current value")
            .Property("normalizedTime", &UITweener::normalizedTime, nullptr, "Eased progress, 0..1")
            .Property("completed", &UITweener::completed, nullptr, "Ran to its end")
            .Property("easeType", [](UITweener& t) { return static_cast<int>(t.easeType()); }, nullptr, "Its EaseType")
            .Property("customEase", &UITweener::customEase, nullptr, "Its curve name");

        Class<UITweenManager>("UITween", "Tweens of values and of UI objects.")
            .Static("To", "start, end, duration", "A tween of a number or a Vector2",
                    [](float a, float b, float d) { return UITweenManager::Get().To(a, b, d); },
                    [](Vector2 a, Vector2 b, float d) { return UITweenManager::Get().To(a, b, d); })
            .Static("TweenMove", [](const Ref<UIObject>& o, Vector2 p, float d) { return UITweenManager::Get().TweenMove(o, p, d); },
                    "object, xy, duration", "Moves an object")
            .Static("TweenScale", [](const Ref<UIObject>& o, Vector2 s, float d) { return UITweenManager::Get().TweenScale(o, s, d); },
                    "object, scale, duration", "Scales an object")
            .Static("TweenFade", [](const Ref<UIObject>& o, float a, float d) { return UITweenManager::Get().TweenFade(o, a, d); },
                    "object, alpha, duration", "Fades an object")
            .Static("TweenResize", [](const Ref<UIObject>& o, Vector2 s, float d) { return UITweenManager::Get().TweenResize(o, s, d); },
                    "object, size, duration", "Resizes an object")
            .Static("Kill", [](UIObject* o, std::optional<bool> c) { UITweenManager::Get().Kill(o, c.value_or(false)); },
                    "object, complete", "Stops the tweens of an object")
            .Static("IsTweening", [](UIObject* o) { return UITweenManager::Get().IsTweening(o); }, "object",
                    "Whether an object has a running tween")
            .StaticProperty("runningCount", [] { return UITweenManager::Get().runningCount(); }, nullptr, "Running tweens");

        Class<UIDragDropManager>("UIDragDropManager", "Drag and drop with an agent that follows the pointer.")
            .Static("StartDrag",
                    [](const Ref<UIObject>& source, std::string icon, LuaValue data) {
                        // Puts the script's value into the payload type that Wrap looks for. After
                        // StartDrag(source, icon, {id = 7}), the onDrop callback of the target
                        // reads context.data.id as 7. The box is shared because the drag goes on
                        // after this call has returned.
                        auto d = std::make_shared<LuaUserData>();
                        // data is this lambda's own parameter and is not needed again, so it can
                        // be moved.
                        d->value = std::move(data);
                        // The box is passed even if its value is empty. Wrap then still takes the
                        // payload branch, and context.data shows that empty value.
                        UIDragDropManager::Get().StartDrag(source, icon, d);
                    },
                    "source, icon, data", "Starts a drag; onDrop of the target gets data")
            .Static("Cancel", [] { UIDragDropManager::Get().Cancel(); }, "", "Ends the drag without a drop")
            .StaticProperty("dragging", [] { return UIDragDropManager::Get().dragging(); }, nullptr, "A drag runs")
            .StaticProperty("dragAgent", [] { return UIDragDropManager::Get().dragAgent(); }, nullptr, "The agent loader");

        Class<UIConfig>("UIConfig", "Settings of the UI toolkit.")
            .StaticProperty("defaultFont", [] { return UIConfig::Get().defaultFont; },
                            [](std::string f) { UIConfig::Get().defaultFont = std::move(f); }, "Font of text that names none")
            .StaticProperty("packagesUnloadBundles", [] { return UIConfig::Get().packagesUnloadBundles; },
                            [](bool b) { UIConfig::Get().packagesUnloadBundles = b; }, "Removing a package unloads its bundles")
            .StaticProperty("caretBlinkRate", [] { return UIConfig::Get().caretBlinkRate; },
                            [](float r) { UIConfig::Get().caretBlinkRate = r; }, "Seconds between caret blinks");

        Class<UBBParser>("UBBParser", "The UBB markup parser.")
            .Method("Parse", [](UBBParser& p, std::string_view text) { return ElementsAsLuaTables(p.Parse(text, {})); }, "text",
                    "The elements: {kind, text or url, color, fontSize, font, bold, italic, underline, link}")
            .Method("StripTags", &UBBParser::StripTags, "text", "The text without its tags")
            .Property("defaultImgWidth", [](UBBParser& p) { return p.defaultImgWidth; },
                      [](UBBParser& p, float w) { p.defaultImgWidth = w; }, "Width of [img] images (0: font size)")
            .Property("defaultImgHeight", [](UBBParser& p) { return p.defaultImgHeight; },
                      [](UBBParser& p, float h) { p.defaultImgHeight = h; }, "Height of [img] images (0: font size)");

        Class<UIEmojiTable>("UIEmojiTable", "The emoji rich text shows: code point -> package image.")
            .Method("Get", [](UIEmojiTable& t, std::int64_t cp) -> std::optional<std::string> {
                // The range is tested on the 64-bit number, before the cast. Otherwise 0x10001F600
                // would lose its upper bits and find the entry of 0x1F600, and -1 would become
                // 0xFFFFFFFF. A number out of range gives nil, the same as a code point without an
                // emoji.
                const UIEmoji* e = cp >= 0 && cp <= 0x10FFFF ? t.Find(static_cast<std::uint32_t>(cp)) : nullptr;
                // Returns a copy of the URL, so the script's string does not depend on the table
                // entry, which a later AddEmoji for the same code point may replace.
                return e ? std::optional<std::string>(e->url) : std::nullopt;
            }, "codePoint", "The image URL, or nil")
            .Method("Keys", [](UIEmojiTable& t) {
                // The same integer type that Get takes, so each key can be passed back to Get as
                // it is. The list is a copy: emoji added later do not appear in it.
                std::vector<std::int64_t> k;
                // Nothing is sorted here. The ascending order promised to scripts is simply the
                // order in which entries() is walked, so it depends on the table keeping its
                // entries sorted by code point.
                for (const auto& [cp, e] : t.entries()) k.push_back(cp);
                return k;
            }, "", "The code points, ascending")
            .Property("count", &UIEmojiTable::size, nullptr, "Number of emoji");

        Class<AnimationCurve>("AnimationCurve", "Keyframes joined by Hermite segments.")
            .Method("Evaluate", &AnimationCurve::Evaluate, "time", "The value at a time")
            .Property("length", &AnimationCurve::length, nullptr, "Number of keys");
    });
}

}  // namespace keel
