/*
 * Turns the JSON description of a UI package into typed structs and checks it strictly. Parse
 * walks the document through ReadComponent and ReadNode; each wraps its object in a Fields reader,
 * which supplies defaults, checks types and ranges and remembers the keys asked for, so that Done
 * can refuse the rest. A failed check throws Bad, which Parse turns into a false result and
 * FromJson into a FormatError. CheckReferences runs on a parsed package once the sprite names are
 * known, and looks for missing references and for components that contain themselves.
 */
#include "platform/assets/UIPackageDesc.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/assets/CompilerSupport.h"
#include "platform/assets/DataAsset.h"

namespace keel {

using nlohmann::json;

namespace {

// A check failure: the pointer of the value and the reason.
struct Bad {
    // where is a JSON pointer such as /components/Main/size; an empty one stands for the whole
    // document.
    std::string where, reason;
};

// Reads the keys of one JSON object, refusing the ones it was not asked for.
class Fields {
public:
    // Keeps a reference to j, so the JSON value must outlive the reader. at is the pointer of this
    // object, and the paths of its keys are built on it.
    Fields(const json& j, std::string at) : j_(j), at_(std::move(at)) {
        if (!j.is_object()) throw Bad{at_.empty() ? "/" : at_, "must be a JSON object"};
    }
    std::string Path(std::string_view key) const { return at_ + "/" + compile::PointerSegment(key); }
    const json* Find(const char* key) {
        // Noted even when the key is absent. Each typed reader below goes through Find, so reading
        // a key is also what makes it permitted.
        seen_.insert(key);
        auto it = j_.find(key);
        return it == j_.end() ? nullptr : &*it;
    }
    // Must come after the last read of the object: a key that has not been asked for by then is
    // reported as unknown.
    void Done() const {
        for (auto& [k, v] : j_.items())
            if (!seen_.count(k)) throw Bad{Path(k), "unknown key \"" + k + "\""};
    }

    bool Bool(const char* key, bool dflt) {
        const json* v = Find(key);
        if (!v) return dflt;
        if (!v->is_boolean()) throw Bad{Path(key), "must be true or false"};
        return v->get<bool>();
    }
    // The default is returned as it is, without the range check; lo and hi apply to values from
    // the document.
    float Number(const char* key, float dflt, float lo = -1e7f, float hi = 1e7f) {
        const json* v = Find(key);
        if (!v) return dflt;
        return NumberOf(*v, Path(key), lo, hi);
    }
    int Integer(const char* key, int dflt, int lo, int hi) {
        const json* v = Find(key);
        if (!v) return dflt;
        // The range is tested on the wider type before the value is narrowed to int. A number
        // written as 2.0 is refused, since the JSON library holds it as floating point.
        if (!v->is_number_integer() || v->get<long long>() < lo || v->get<long long>() > hi)
            throw Bad{Path(key), "must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi)};
        return v->get<int>();
    }
    std::string String(const char* key, const std::string& dflt = {}) {
        const json* v = Find(key);
        if (!v) return dflt;
        if (!v->is_string()) throw Bad{Path(key), "must be a string"};
        return v->get<std::string>();
    }
    // Returns whether the key was present. When it is absent, out is not touched, so the default
    // already in the member stays.
    bool Pair(const char* key, Vector2& out, float lo = -1e7f, float hi = 1e7f) {
        const json* v = Find(key);
        if (!v) return false;
        if (!v->is_array() || v->size() != 2) throw Bad{Path(key), "must be [x, y]"};
        // Each element is checked under its own pointer, so a bad second value of "size" is
        // reported at .../size/1.
        out = {NumberOf((*v)[0], Path(key) + "/0", lo, hi), NumberOf((*v)[1], Path(key) + "/1", lo, hi)};
        return true;
    }
    Color ColorValue(const char* key, Color dflt) {
        const json* v = Find(key);
        if (!v) return dflt;
        Color c;
        if (!v->is_string() || !ParseColor(v->get_ref<const std::string&>(), c))
            throw Bad{Path(key), "must be a colour \"#rrggbb\" or \"#rrggbbaa\""};
        return c;
    }
    // Maps a string to an enum value by exact, case-sensitive comparison. An absent key gives the
    // default, while a wrong type and an unknown name end in the same error, which lists the
    // permitted names.
    template <class E>
    E Choice(const char* key, E dflt, std::initializer_list<std::pair<const char*, E>> options) {
        const json* v = Find(key);
        if (!v) return dflt;
        if (v->is_string())
            for (auto& [name, value] : options)
                if (v->get_ref<const std::string&>() == name) return value;
        std::string list;
        for (auto& [name, value] : options) list += (list.empty() ? "\"" : ", \"") + std::string(name) + "\"";
        throw Bad{Path(key), "must be one of " + list};
    }

    static float NumberOf(const json& v, const std::string& at, float lo, float hi) {
        if (!v.is_number()) throw Bad{at, "must be a number"};
        const double d = v.get<double>();
        // Tested as a double, before the conversion to float could round the value or push it out
        // of range. The finite test comes first because comparisons with NaN are false and would
        // let it through.
        if (!std::isfinite(d) || d < lo || d > hi)
            throw Bad{at, "must be a number from " + Short(lo) + " to " + Short(hi)};
        return static_cast<float>(d);
    }
    // Formats a limit for an error message: 16384.000000 becomes 16384 and 0.500000 becomes 0.5.
    // Trimming stops at the decimal point, so the zeros of a whole number such as 10 survive.
    static std::string Short(float f) {
        std::string s = std::to_string(f);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }
    // Accepts # with six or eight hex digits. "#ff8000" gives r = 1, g = 128 / 255, b = 0 and a =
    // 1. After a false result c may be partly written, so callers must not use it.
    static bool ParseColor(const std::string& s, Color& c) {
        if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return false;
        // Reads two digits from position i; "80" gives 8 * 16 + 0 = 128. The size check above
        // guarantees that both characters exist.
        auto hex = [&](std::size_t i, float& out) {
            int v = 0;
            for (std::size_t k = i; k < i + 2; ++k) {
                const char ch = s[k];
                int d;
                if (ch >= '0' && ch <= '9') d = ch - '0';
                else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
                else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
                else return false;
                v = v * 16 + d;
            }
            out = static_cast<float>(v) / 255.0f;
            return true;
        };
        // Stays at opaque for the six-digit form, which has no alpha digits.
        c.a = 1;
        return hex(1, c.r) && hex(3, c.g) && hex(5, c.b) && (s.size() == 7 || hex(7, c.a));
    }

private:
    const json& j_;
    std::string at_;
    std::set<std::string, std::less<>> seen_;
};

// Compares plain ASCII ranges, so the result does not depend on the locale and bytes of non-ASCII
// characters are refused.
bool ValidName(std::string_view n) {
    if (n.empty()) return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

constexpr float kMaxCoord = 100000;

// Reads the keys shared by text, rich text and input nodes. Some defaults depend on the type: an
// input field starts with no automatic size and a single line, the others grow in both directions,
// and ubb is on for rich text.
void ReadText(Fields& f, UINodeDesc& n) {
    const bool input = n.type == UINodeType::Input;
    n.text = f.String("text");
    n.format.font = f.String("font");
    n.format.fontSize = f.Integer("fontSize", 24, 1, 512);
    n.format.color = f.ColorValue("color", {0, 0, 0, 1});
    n.format.align = f.Choice("align", UIAlign::Left,
                              {{"left", UIAlign::Left}, {"center", UIAlign::Center}, {"right", UIAlign::Right}});
    n.format.valign = f.Choice("valign", UIVertAlign::Top,
                               {{"top", UIVertAlign::Top}, {"middle", UIVertAlign::Middle}, {"bottom", UIVertAlign::Bottom}});
    n.autoSize = f.Choice("autoSize", input ? UIAutoSize::None : UIAutoSize::Both,
                          {{"none", UIAutoSize::None}, {"both", UIAutoSize::Both}, {"height", UIAutoSize::Height}});
    n.singleLine = f.Bool("singleLine", input);
    n.ubb = f.Bool("ubb", n.type == UINodeType::RichText);
    n.format.bold = f.Bool("bold", false);
    n.format.italic = f.Bool("italic", false);
    n.format.underline = f.Bool("underline", false);
    n.format.lineSpacing = f.Number("lineSpacing", 3, -1000, 1000);
    n.format.letterSpacing = f.Number("letterSpacing", 0, -1000, 1000);
    // Asked for on input nodes alone, so "prompt", "maxLength" or "password" on another text node
    // is refused as an unknown key.
    if (input) {
        n.prompt = f.String("prompt");
        n.maxLength = f.Integer("maxLength", 0, 0, 1 << 20);
        n.password = f.Bool("password", false);
    }
}

// Reads one child: first the keys that every node may have, then those of its type. A node has no
// children of its own; deeper nesting comes from component and list nodes that name other
// components.
UINodeDesc ReadNode(const json& j, const std::string& at) {
    Fields f(j, at);
    UINodeDesc n;
    n.name = f.String("name");
    const json* type = f.Find("type");
    // Checked here because Choice would quietly return Graph for a missing type.
    if (!type) throw Bad{at, "a node needs a \"type\""};
    n.type = f.Choice("type", UINodeType::Graph,
                      {{"image", UINodeType::Image}, {"graph", UINodeType::Graph}, {"text", UINodeType::Text},
                       {"richtext", UINodeType::RichText}, {"input", UINodeType::Input}, {"loader", UINodeType::Loader},
                       {"component", UINodeType::Component}, {"list", UINodeType::List}});
    f.Pair("xy", n.xy, -kMaxCoord, kMaxCoord);
    // Tells a missing size apart from an explicit [0, 0].
    n.sizeSet = f.Pair("size", n.size, 0, kMaxCoord);
    f.Pair("pivot", n.pivot, -10, 10);
    f.Pair("scale", n.scale, -1000, 1000);
    n.alpha = f.Number("alpha", 1, 0, 1);
    n.visible = f.Bool("visible", true);
    n.touchable = f.Bool("touchable", true);
    n.sortingOrder = f.Integer("sortingOrder", 0, -1000000, 1000000);
    // The branch taken also decides which keys are valid: "src" is accepted on an image but is an
    // unknown key on a graph. A new key must be read in each branch that should accept it.
    switch (n.type) {
        case UINodeType::Image:
            n.src = f.String("src");
            if (n.src.empty()) throw Bad{f.Path("src"), "an image needs a \"src\" image"};
            n.color = f.ColorValue("color", {1, 1, 1, 1});
            break;
        case UINodeType::Graph:
            n.color = f.ColorValue("color", {1, 1, 1, 1});
            break;
        case UINodeType::Text:
        case UINodeType::RichText:
        case UINodeType::Input:
            ReadText(f, n);
            break;
        case UINodeType::Loader:
            n.url = f.String("url");
            n.fill = f.Choice("fill", UIFillMode::None,
                              {{"none", UIFillMode::None}, {"scale", UIFillMode::Scale}, {"scaleFree", UIFillMode::ScaleFree}});
            n.format.align = f.Choice("align", UIAlign::Left,
                                      {{"left", UIAlign::Left}, {"center", UIAlign::Center}, {"right", UIAlign::Right}});
            n.format.valign = f.Choice("valign", UIVertAlign::Top,
                                       {{"top", UIVertAlign::Top}, {"middle", UIVertAlign::Middle}, {"bottom", UIVertAlign::Bottom}});
            n.color = f.ColorValue("color", {1, 1, 1, 1});
            break;
        case UINodeType::Component:
            n.src = f.String("src");
            if (n.src.empty()) throw Bad{f.Path("src"), "a component node needs a \"src\" component"};
            // Presence is recorded separately, so that an empty title given on purpose differs
            // from none.
            if (f.Find("title")) {
                n.title = f.String("title");
                n.hasTitle = true;
            }
            if (f.Find("icon")) {
                n.icon = f.String("icon");
                n.hasIcon = true;
            }
            break;
        case UINodeType::List: {
            // The item component is kept in src, like that of a component node, which lets
            // CheckReferences treat both alike.
            n.src = f.String("defaultItem");
            if (n.src.empty()) throw Bad{f.Path("defaultItem"), "a list needs a \"defaultItem\" component"};
            n.layout = f.Choice("layout", UIListLayout::Column, {{"column", UIListLayout::Column}, {"row", UIListLayout::Row}});
            n.lineGap = f.Number("lineGap", 0, -kMaxCoord, kMaxCoord);
            n.columnGap = f.Number("columnGap", 0, -kMaxCoord, kMaxCoord);
            if (const json* items = f.Find("items")) {
                if (!items->is_array()) throw Bad{f.Path("items"), "must be an array"};
                for (std::size_t i = 0; i < items->size(); ++i) {
                    // Each item gets its own reader, so an unknown key inside it is reported with
                    // the item's index.
                    Fields it((*items)[i], f.Path("items") + "/" + std::to_string(i));
                    n.items.push_back({it.String("name"), it.String("title"), it.String("icon")});
                    it.Done();
                }
            }
            break;
        }
    }
    // Has to follow the switch, when the keys of the node's type have been asked for.
    f.Done();
    return n;
}

// Reads one entry of "components". The name comes from the key in the enclosing object, and
// children keep the order of the array.
UIComponentDesc ReadComponent(const std::string& name, const json& j, const std::string& at) {
    Fields f(j, at);
    UIComponentDesc c;
    c.name = name;
    // Pair throws for a malformed size, so false here means that the key is missing.
    if (!f.Pair("size", c.size, 0, kMaxCoord)) throw Bad{at, "a component needs a \"size\""};
    c.extension = f.Choice("extension", UIExtension::Component,
                           {{"component", UIExtension::Component}, {"button", UIExtension::Button}, {"label", UIExtension::Label}});
    const std::string mode = f.String("mode", "common");
    if (mode != "common" && mode != "check") throw Bad{f.Path("mode"), "must be one of \"common\", \"check\""};
    // An explicit "common" is accepted for any extension; "check" is refused unless the component
    // is a button.
    if (mode == "check" && c.extension != UIExtension::Button) throw Bad{f.Path("mode"), "only a button has a mode"};
    c.checkMode = mode == "check";
    c.clip = f.Bool("clip", false);
    c.opaque = f.Bool("opaque", true);
    if (const json* ch = f.Find("children")) {
        if (!ch->is_array()) throw Bad{f.Path("children"), "must be an array of nodes"};
        for (std::size_t i = 0; i < ch->size(); ++i)
            c.children.push_back(ReadNode((*ch)[i], f.Path("children") + "/" + std::to_string(i)));
    }
    f.Done();
    return c;
}

}  // namespace

// Builds the package in a local value and moves it to out at the end, so out is unchanged when the
// result is false. The first failed check ends the parse, so one problem is reported at a time.
// Exceptions other than Bad pass through to the caller.
bool UIPackageDesc::Parse(const json& j, UIPackageDesc& out, std::string& where, std::string& reason) {
    try {
        Fields f(j, "");
        UIPackageDesc d;
        d.name = f.String("name");
        // A name that is present but empty or malformed is reported at /name, a missing one at the
        // document itself. A name that is not a string has already been refused by String.
        if (!ValidName(d.name)) throw Bad{f.Find("name") ? "/name" : "", "a package needs a \"name\" of letters, digits, \"_\" and \"-\""};
        if (const json* a = f.Find("atlases")) {
            if (!a->is_array()) throw Bad{"/atlases", "must be an array of atlas paths"};
            for (std::size_t i = 0; i < a->size(); ++i) {
                const json& p = (*a)[i];
                if (!p.is_string() || p.get_ref<const std::string&>().empty())
                    throw Bad{"/atlases/" + std::to_string(i), "must be the resource path of a .spriteatlas file"};
                d.atlases.push_back(p.get<std::string>());
            }
        }
        if (const json* im = f.Find("images")) {
            if (!im->is_object()) throw Bad{"/images", "must be an object of image settings"};
            for (auto& [name, v] : im->items()) {
                // Image settings are read by their own Fields, so keys beside "scale9" are
                // refused. Whether a sprite of that name exists is left to CheckReferences.
                Fields s(v, "/images/" + compile::PointerSegment(name));
                UIImageSettings st;
                if (const json* g = s.Find("scale9")) {
                    const std::string at = s.Path("scale9");
                    if (!g->is_array() || g->size() != 4) throw Bad{at, "must be [left, top, right, bottom]"};
                    // Set apart from the four borders, so that [0, 0, 0, 0] still counts as given.
                    st.hasScale9 = true;
                    st.left = Fields::NumberOf((*g)[0], at + "/0", 0, 16384);
                    st.top = Fields::NumberOf((*g)[1], at + "/1", 0, 16384);
                    st.right = Fields::NumberOf((*g)[2], at + "/2", 0, 16384);
                    st.bottom = Fields::NumberOf((*g)[3], at + "/3", 0, 16384);
                }
                s.Done();
                d.images.emplace(name, st);
            }
        }
        if (const json* cs = f.Find("components")) {
            if (!cs->is_object()) throw Bad{"/components", "must be an object of components"};
            for (auto& [name, v] : cs->items()) {
                if (name.empty() || name.find('/') != std::string::npos)
                    throw Bad{"/components/" + compile::PointerSegment(name), "a component name is not empty and has no \"/\""};
                d.components.emplace(name, ReadComponent(name, v, "/components/" + compile::PointerSegment(name)));
            }
        }
        f.Done();
        out = std::move(d);
        return true;
    } catch (const Bad& b) {
        where = b.where;
        reason = b.reason;
        return false;
    }
}

UIPackageDesc UIPackageDesc::FromJson(const json& j) {
    UIPackageDesc d;
    std::string where, reason;
    // An empty pointer is shown as "/", so the message begins with a visible location.
    if (!Parse(j, d, where, reason)) throw FormatError((where.empty() ? "/" : where) + ": " + reason);
    return d;
}

// Checks names that cannot be judged from the document alone: imageNames must hold the sprites of
// the package's atlases. where and reason are written on failure and left alone on success.
bool UIPackageDesc::CheckReferences(const std::set<std::string, std::less<>>& imageNames, std::string& where,
                                    std::string& reason) const {
    for (const auto& [name, st] : images)
        if (!imageNames.count(name)) {
            where = "/images/" + compile::PointerSegment(name);
            reason = "no atlas of the package has the sprite " + name;
            return false;
        }
    // Local references, and the components each component builds (for the cycle check).
    std::map<std::string, std::vector<std::string>, std::less<>> uses;
    for (const auto& [cname, c] : components) {
        for (std::size_t i = 0; i < c.children.size(); ++i) {
            const UINodeDesc& n = c.children[i];
            const std::string at = "/components/" + compile::PointerSegment(cname) + "/children/" + std::to_string(i);
            std::string pkg, item;
            // Nodes without a src name nothing to check here. A src in URL form is passed over
            // too, so both the existence check and the cycle check follow plain names.
            if (n.src.empty() || SplitUrl(n.src, pkg, item)) continue;
            // Reports the key as it stands in the document, since a list's "defaultItem" was
            // stored in src.
            const std::string key = n.type == UINodeType::List ? "defaultItem" : "src";
            if (n.type == UINodeType::Image) {
                if (!imageNames.count(n.src)) {
                    where = at + "/src";
                    reason = "the image " + n.src + " is not a sprite of the package's atlases";
                    return false;
                }
            } else if (!components.count(n.src)) {
                where = at + "/" + key;
                reason = "the package has no component " + n.src;
                return false;
            } else {
                // An edge from the component to one that it builds. The same name may be added
                // several times; the walk below goes into it once.
                uses[cname].push_back(n.src);
            }
        }
    }
    // A component that contains itself, directly or through others, would be built forever.
    std::map<std::string, int, std::less<>> state;  // 1 on the path, 2 done
    // The components from the start of the walk down to the current one, kept in order so that an
    // error can show the loop.
    std::vector<std::string> path;
    // Depth-first walk that returns false at the first loop. operator[] creates a missing state as
    // 0, which means not visited yet, and gives a component without references an empty list.
    std::function<bool(const std::string&)> visit = [&](const std::string& c) {
        state[c] = 1;
        path.push_back(c);
        for (const std::string& u : uses[c]) {
            // Meeting a component that is still on the path closes a loop. If A uses B and B uses
            // A, the walk A, B meets A again and reports "A -> B -> A" at /components/B.
            if (state[u] == 1) {
                std::string chain;
                // Starts at the first appearance of u, so components that merely lead to the loop
                // are left out of the message.
                for (auto it = std::find(path.begin(), path.end(), u); it != path.end(); ++it) chain += *it + " -> ";
                where = "/components/" + compile::PointerSegment(c);
                reason = "the component contains itself: " + chain + u;
                return false;
            }
            if (state[u] == 0 && !visit(u)) return false;
        }
        // Done, not unvisited: a component used by two others is no loop, and its subtree need not
        // be walked again.
        path.pop_back();
        state[c] = 2;
        return true;
    };
    // Starts from every component not yet reached, as there may be several separate groups and no
    // single root.
    for (const auto& [cname, c] : components)
        if (state[cname] == 0 && !visit(cname)) return false;
    return true;
}

// Splits the text after the scheme at its first slash. "Pack/icons/ok" gives the package Pack and
// the item icons/ok, so an item may contain slashes. An empty package or item gives false, and the
// outputs are written on success alone.
bool UIPackageDesc::SplitUrl(std::string_view url, std::string& package, std::string& item) {
    const std::string_view scheme = kUrlScheme;
    if (!url.starts_with(scheme)) return false;
    const std::string_view rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 >= rest.size()) return false;
    package.assign(rest.substr(0, slash));
    item.assign(rest.substr(slash + 1));
    return true;
}

// The reverse of SplitUrl for a non-empty package without a slash and a non-empty item; neither is
// checked here.
std::string UIPackageDesc::MakeUrl(std::string_view package, std::string_view item) {
    std::string u = kUrlScheme;
    u.append(package).append("/").append(item);
    return u;
}

// Looks at the file name alone, without regard to ASCII case: "ui/Main_UIDef.json" matches, while
// "ui_uidef/main.json" does not, because the marker is in the directory.
bool UIPackageDesc::IsDescriptionPath(std::string_view p) {
    const auto slash = p.find_last_of('/');
    const std::string_view file = slash == std::string_view::npos ? p : p.substr(slash + 1);
    // Guards the subtraction below, which would wrap around for a name shorter than the extension.
    if (file.size() < 5) return false;
    std::string ext(file.substr(file.size() - 5));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string lower(file);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The marker may stand anywhere in the file name, so "main_uidef_small.json" matches as well.
    return ext == ".json" && lower.find("_uidef") != std::string::npos;
}

KEEL_REGISTER_DATA_RECORD(UIPackageDesc, UIPackageDesc::kRecordType)

}  // namespace keel
