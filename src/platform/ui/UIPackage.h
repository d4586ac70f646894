#pragma once
// UI packages at run time: a package is registered from its description bundle (and resource
// bundle), its items are its components and images, and objects are built from its components
// by the object factory. Items are addressed by URL, "ui://<package>/<item>".
//
// The object factory builds every object of the toolkit. Games extend it: a creator registered
// for a package item URL makes the object for that item (the toolkit then builds the item's
// children into it), and a loader extension makes every loader.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Engine.h"
#include "platform/assets/Sprite.h"
#include "platform/assets/UIPackageDesc.h"
#include "platform/ui/UIComponent.h"

namespace keel {

class Bundle;
class UILoader;

class UIPackage {
public:
    const std::string& name() const { return desc_.name; }
    const UIPackageDesc& desc() const { return desc_; }
    const Ref<Bundle>& descBundle() const { return descBundle_; }
    const Ref<Bundle>& resBundle() const { return resBundle_; }

    // Items by name: components, then images (sprites of the package's atlases).
    const UIComponentDesc* FindComponent(std::string_view name) const;
    bool HasImage(std::string_view name) const;
    // The image with its nine-slice settings; null with a logged error naming the package
    // when it is missing.
    Ref<Sprite> GetImage(std::string_view name, UIImageSettings* settings = nullptr) const;
    std::vector<std::string> ItemNames() const;

    // Drops the package's atlases (images then draw nothing until it is added again).
    void UnloadAssets();
    // Its bundles and atlases are still loaded.
    bool usable() const;

    // ---- the registry of the current engine
    // Registers the package described in `desc` (with images from `res`, or from `desc` when
    // `res` is null). A package already registered under the same name is answered as it is,
    // unless its bundles have been unloaded since: then it is registered anew.
    // Null with a logged error for a null bundle or one without a description.
    static std::shared_ptr<UIPackage> AddPackage(const Ref<Bundle>& desc, const Ref<Bundle>& res = nullptr);
    // A package described in memory (tests, tools); images from `res` when given.
    static std::shared_ptr<UIPackage> AddPackage(UIPackageDesc desc, const Ref<Bundle>& res);
    // Removes the package by name and unloads its assets; with UIConfig::packagesUnloadBundles
    // it unloads its bundles as well. False when no package has that name.
    static bool RemovePackage(std::string_view name);
    static void RemoveAllPackages();
    static std::shared_ptr<UIPackage> GetByName(std::string_view name);
    static std::vector<std::string> PackageNames();

    // "ui://pkg/item" for an item that exists, "" otherwise.
    static std::string GetItemURL(std::string_view package, std::string_view item);
    // The object of a package component (or an image); null with a logged error naming the
    // package and the item when there is none.
    static Ref<UIObject> CreateObject(std::string_view package, std::string_view item);
    static Ref<UIObject> CreateObjectFromURL(std::string_view url);

private:
    friend class UIPackages;
    UIPackageDesc desc_;
    Ref<Bundle> descBundle_, resBundle_;
    std::vector<Ref<SpriteAtlas>> atlases_;
    std::map<std::string, std::pair<Ref<SpriteAtlas>, std::string>, std::less<>> images_;  // -> atlas, sprite
};

// The packages registered in one engine.
class UIPackages final : public EngineService {
public:
    explicit UIPackages(Engine&) {}
    std::map<std::string, std::shared_ptr<UIPackage>, std::less<>> byName;
};

class UIObjectFactory final : public EngineService {
public:
    using Creator = std::function<Ref<UIComponent>()>;
    using LoaderCreator = std::function<Ref<UILoader>()>;

    explicit UIObjectFactory(Engine&) {}
    static UIObjectFactory& Get();

    void SetPackageItemExtension(const std::string& url, Creator creator);
    bool HasPackageItemExtension(std::string_view url) const;
    void SetLoaderExtension(LoaderCreator creator);
    bool hasLoaderExtension() const { return static_cast<bool>(loaderCreator_); }
    // Drops every item extension and the loader extension.
    void Clear();

    Ref<UILoader> NewLoader() const;
    // An object of a node type (components of the package's kind).
    Ref<UIObject> NewObject(UINodeType type) const;
    // The object of a package component: the item's creator (whose errors reach the caller),
    // or the class of its extension; its children built from the description. Null (logged)
    // past the nesting limit.
    Ref<UIComponent> NewComponent(const UIPackage& pkg, const UIComponentDesc& desc, int depth = 0) const;
    // Builds a node of a package component (its source resolved in `pkg` or by URL).
    Ref<UIObject> NewNode(const std::string& package, const UINodeDesc& node, int depth) const;

    // Components inside components, across packages, deeper than this are refused.
    static constexpr int kMaxDepth = 32;

private:
    std::map<std::string, Creator, std::less<>> creators_;
    LoaderCreator loaderCreator_;
};

}  // namespace keel
