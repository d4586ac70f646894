#pragma once
// UI package descriptions: the format, its checks, and the parsed form the UI toolkit builds
// objects from.
//
// A UI package is a description and resources. The description is a JSON file of the resource
// tree whose file name contains "_uidef" and ends in ".json", by convention
// "UI/<Package>_uidef.json"; the bundle naming puts it in the description bundle
// "ui/<package>_uidef". The package's images are the sprites of sprite atlases, by convention
// "UI/<Package>_atlas<N>.spriteatlas", which the naming puts in the resource bundle
// "ui/<package>_res". `keel bundle` checks the description and stores it as a data asset of
// record type "UIPackage".
//
// {
//   "name": "Login",                    package name (required): letters, digits, "_" and "-"
//   "atlases": [resource path, ...],    the .spriteatlas files whose sprites are the images ([])
//   "images": {sprite: {"scale9": [left, top, right, bottom]}}   image settings ({}): a nine-
//                                       slice grid in sprite pixels keeps the borders unscaled
//   "components": {name: component}     ({})
// }
//
// component:
//   "size": [w, h] (required), "extension": "component" | "button" | "label" ("component"),
//   "mode": "common" | "check" ("common", buttons only), "clip": bool (false; children are cut
//   to the component's rectangle), "opaque": bool (true; the empty area takes touches),
//   "children": [node, ...] ([]).
//   A "button" raises onClick when pressed and released on it; a "check" button also toggles
//   its "selected" state. In a button or a label the child named "title" (a text) shows the
//   title and the child named "icon" (a loader) shows the icon.
//
// node, every type:
//   "name": string (""), "type": type (required), "xy": [x, y] ([0, 0]), "size": [w, h],
//   "pivot": [px, py] ([0, 0]; the point scaling keeps in place, as fractions of the size),
//   "scale": [sx, sy] ([1, 1]), "alpha": 0..1 (1), "visible": bool (true), "touchable": bool
//   (true), "sortingOrder": integer (0; children draw in ascending order, then in list order)
// types and their own keys:
//   "image"      "src": image (required), "color": colour ("#ffffff"; multiplies the image)
//   "graph"      a filled rectangle: "color": colour ("#ffffff")
//   "text", "richtext", "input"
//                "text": string (""), "font": font name ("": the default font), "fontSize":
//                1..512 (24), "color": colour ("#000000"), "align": "left" | "center" |
//                "right" ("left"), "valign": "top" | "middle" | "bottom" ("top"), "autoSize":
//                "none" | "both" | "height" ("both" for text, "none" for input), "singleLine":
//                bool (false; true for input), "ubb": bool (false; rich text always reads UBB),
//                "bold", "italic", "underline": bool (false), "lineSpacing": number (3),
//                "letterSpacing": number (0).
//                input only: "prompt": string (""), "maxLength": integer >= 0 (0: no limit),
//                "password": bool (false)
//   "loader"     "url": string (""; a "ui://" item or an external image), "fill": "none" |
//                "scale" | "scaleFree" ("none"), "align", "valign" as for text, "color"
//   "component"  "src": component (required), "title": string, "icon": string (a URL)
//   "list"       "defaultItem": component (required), "layout": "column" | "row" ("column"),
//                "lineGap": number (0), "columnGap": number (0),
//                "items": [{"name": string, "title": string, "icon": string}, ...] ([])
// The size defaults to the source's size for images and components, to the laid-out text for
// auto-sized text, and to [100, 100] otherwise.
//
// References. An image or a component is named by its name in this package or by the URL
// "ui://<package>/<item>" of an item of any package. Local references are checked when the
// package is built: every local image is a sprite of the listed atlases, every local component
// exists, no component contains itself. URLs are resolved when objects are built. Colours are
// "#rrggbb" or "#rrggbbaa". Unknown keys are errors; errors name the JSON pointer of the value.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/Math.h"

namespace keel {

enum class UINodeType { Image, Graph, Text, RichText, Input, Loader, Component, List };
enum class UIAlign { Left, Center, Right };
enum class UIVertAlign { Top, Middle, Bottom };
enum class UIAutoSize { None, Both, Height };
enum class UIFillMode { None, Scale, ScaleFree };
enum class UIListLayout { Column, Row };
enum class UIExtension { Component, Button, Label };

struct UITextFormat {
    std::string font;
    int fontSize = 24;
    Color color{0, 0, 0, 1};
    UIAlign align = UIAlign::Left;
    UIVertAlign valign = UIVertAlign::Top;
    bool bold = false, italic = false, underline = false;
    float lineSpacing = 3;
    float letterSpacing = 0;
    friend bool operator==(const UITextFormat&, const UITextFormat&) = default;
};

struct UIListItemDesc {
    std::string name, title, icon;
};

struct UINodeDesc {
    std::string name;
    UINodeType type = UINodeType::Graph;
    Vector2 xy{};
    Vector2 size{};
    bool sizeSet = false;
    Vector2 pivot{};
    Vector2 scale{1, 1};
    float alpha = 1;
    bool visible = true;
    bool touchable = true;
    int sortingOrder = 0;
    Color color{1, 1, 1, 1};
    // image and component: the source; list: the default item.
    std::string src;
    // text, richtext, input
    std::string text;
    UITextFormat format;
    UIAutoSize autoSize = UIAutoSize::Both;
    bool singleLine = false;
    bool ubb = false;
    std::string prompt;
    int maxLength = 0;
    bool password = false;
    // loader
    std::string url;
    UIFillMode fill = UIFillMode::None;
    // component instances
    std::string title, icon;
    bool hasTitle = false, hasIcon = false;
    // list
    UIListLayout layout = UIListLayout::Column;
    float lineGap = 0, columnGap = 0;
    std::vector<UIListItemDesc> items;
};

struct UIComponentDesc {
    std::string name;
    Vector2 size{};
    UIExtension extension = UIExtension::Component;
    bool checkMode = false;
    bool clip = false;
    bool opaque = true;
    std::vector<UINodeDesc> children;
};

struct UIImageSettings {
    // Border widths of the nine-slice grid in sprite pixels.
    bool hasScale9 = false;
    float left = 0, top = 0, right = 0, bottom = 0;
};

struct UIPackageDesc {
    static constexpr const char* kRecordType = "UIPackage";
    static constexpr const char* kUrlScheme = "ui://";

    std::string name;
    std::vector<std::string> atlases;  // resource paths
    std::map<std::string, UIImageSettings, std::less<>> images;
    std::map<std::string, UIComponentDesc, std::less<>> components;

    // Reads and checks a description; false with the JSON pointer of the bad value and a reason.
    static bool Parse(const nlohmann::json& j, UIPackageDesc& out, std::string& where, std::string& reason);
    // The same raising FormatError "<pointer>: reason" (the data record loader).
    static UIPackageDesc FromJson(const nlohmann::json& j);

    // Checks the local references against the package's image names (the sprites of its
    // atlases); false with the pointer of the first bad one.
    bool CheckReferences(const std::set<std::string, std::less<>>& imageNames, std::string& where,
                         std::string& reason) const;

    // "ui://pkg/item" -> ("pkg", "item"); false for anything else.
    static bool SplitUrl(std::string_view url, std::string& package, std::string& item);
    static std::string MakeUrl(std::string_view package, std::string_view item);
    // A file of the resource tree that holds a package description.
    static bool IsDescriptionPath(std::string_view resourcePath);
};

}  // namespace keel
