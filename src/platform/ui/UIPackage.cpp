/*
 * Registers UI packages per engine and builds objects from their items. AddPackage finds the
 * description in a bundle, loads its atlases and indexes their sprites by name; the entry then
 * serves lookups until RemovePackage erases it. CreateObject finds an item by name and hands
 * components to the object factory, while it makes images itself. In the factory, NewComponent
 * makes the object and has it construct itself from the description, and NewNode makes one node,
 * calling NewComponent again for a nested component. A package must be registered before its items
 * can be created, because they are looked up by package name.
 */
#include "platform/ui/UIPackage.h"

#include "platform/Log.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/DataAsset.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIConfig.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILoader.h"
#include "platform/ui/UIText.h"

namespace keel {

namespace {

UIPackages& Registry() { return Engine::Get().service<UIPackages>(); }

// The description a bundle holds: its data asset of record type "UIPackage".
const UIPackageDesc* FindDescription(Bundle& b, Ref<DataAsset>& holder) {
    for (const auto& e : b.entries()) {
        if (e.kind != AssetKind::DataAsset) continue;
        Ref<DataAsset> a = b.LoadAsset<DataAsset>(e.shortName);
        if (!a || a->typeName() != UIPackageDesc::kRecordType) continue;
        // The caller's holder keeps the asset referenced while the returned pointer is in use.
        holder = a;
        // The first asset of the right type decides: if its record can't be read, the search ends
        // with an error and later entries are not tried.
        if (const UIPackageDesc* d = a->As<UIPackageDesc>()) return d;
        Log::Error("UI package description " + e.shortName + " in " + b.name() + " is damaged");
        return nullptr;
    }
    Log::Error("UIPackage.AddPackage: the bundle " + b.name() + " holds no UI package description");
    return nullptr;
}

}  // namespace

const UIComponentDesc* UIPackage::FindComponent(std::string_view name) const {
    auto it = desc_.components.find(name);
    return it == desc_.components.end() ? nullptr : &it->second;
}

bool UIPackage::HasImage(std::string_view name) const { return images_.count(name) > 0; }

Ref<Sprite> UIPackage::GetImage(std::string_view name, UIImageSettings* settings) const {
    auto it = images_.find(name);
    // An index entry can outlive its atlas when a bundle is unloaded, so a destroyed atlas counts
    // as a missing image. The settings are left untouched in that case.
    if (it == images_.end() || !Alive(it->second.first)) {
        Log::Error("UI package " + desc_.name + ": no image " + std::string(name));
        return nullptr;
    }
    if (settings) {
        auto st = desc_.images.find(name);
        *settings = st == desc_.images.end() ? UIImageSettings{} : st->second;
    }
    return it->second.first->GetSprite(it->second.second);
}

std::vector<std::string> UIPackage::ItemNames() const {
    std::vector<std::string> out;
    // A name that is both a component and an image appears twice in the result.
    for (const auto& [n, c] : desc_.components) out.push_back(n);
    for (const auto& [n, i] : images_) out.push_back(n);
    return out;
}

bool UIPackage::usable() const {
    // A package described in memory has no description bundle, so its atlases alone decide.
    if (descBundle_ && !descBundle_->IsAlive()) return false;
    for (const auto& a : atlases_)
        if (!a->IsAlive()) return false;
    return true;
}

void UIPackage::UnloadAssets() {
    // The index holds references to the atlases too, so both containers have to be emptied to let
    // them go.
    images_.clear();
    atlases_.clear();
}

std::shared_ptr<UIPackage> UIPackage::AddPackage(const Ref<Bundle>& desc, const Ref<Bundle>& res) {
    if (!Alive(desc)) {
        Log::Error("UIPackage.AddPackage: the description bundle is missing");
        return nullptr;
    }
    Ref<DataAsset> holder;
    const UIPackageDesc* d = FindDescription(*desc, holder);
    if (!d) return nullptr;
    if (auto existing = GetByName(d->name)) {
        if (existing->usable()) return existing;
        // Its bundles were unloaded (the restart drops every bundle): registered anew from these.
        Registry().byName.erase(d->name);
    }
    // The description is copied into the package, so it no longer depends on the asset in holder.
    // Images come from the description bundle when there is no live resource bundle.
    auto pkg = AddPackage(*d, Alive(res) ? res : desc);
    if (pkg) {
        pkg->descBundle_ = desc;
        // Stays null when the images came from the description bundle, so RemovePackage does not
        // treat that bundle as a second one to unload.
        pkg->resBundle_ = Alive(res) ? res : nullptr;
    }
    return pkg;
}

std::shared_ptr<UIPackage> UIPackage::AddPackage(UIPackageDesc desc, const Ref<Bundle>& res) {
    auto& reg = Registry().byName;
    // Returns the registered package without asking whether it is usable; the bundle overload
    // erases a stale entry before it calls this one.
    if (auto it = reg.find(desc.name); it != reg.end()) return it->second;
    auto pkg = std::make_shared<UIPackage>();
    pkg->desc_ = std::move(desc);
    for (const std::string& path : pkg->desc_.atlases) {
        Ref<SpriteAtlas> atlas = Alive(res) ? res->LoadAsset<SpriteAtlas>(AssetShortName(path)) : nullptr;
        // A missing atlas costs only its own images: the error is logged and the package is still
        // registered with the rest.
        if (!atlas) {
            Log::Error("UI package " + pkg->desc_.name + ": the atlas " + path + " is not in its bundles");
            continue;
        }
        pkg->atlases_.push_back(atlas);
        // emplace keeps the first entry, so a sprite name found in two atlases belongs to the one
        // listed earlier in the description.
        for (const std::string& s : atlas->spriteNames()) pkg->images_.emplace(s, std::pair{atlas, s});
    }
    // The key is taken from the package because desc was moved from above.
    reg.emplace(pkg->desc_.name, pkg);
    return pkg;
}

bool UIPackage::RemovePackage(std::string_view name) {
    auto& reg = Registry().byName;
    auto it = reg.find(name);
    if (it == reg.end()) return false;
    std::shared_ptr<UIPackage> pkg = it->second;
    // The local shared_ptr keeps the package alive past the erase. Lookups stop finding it before
    // its assets go, and code that still holds it finds no images in it.
    reg.erase(it);
    pkg->UnloadAssets();
    if (UIConfig::Get().packagesUnloadBundles) {
        if (Alive(pkg->descBundle_)) pkg->descBundle_->Unload(true);
        if (Alive(pkg->resBundle_)) pkg->resBundle_->Unload(true);
    }
    return true;
}

void UIPackage::RemoveAllPackages() {
    // PackageNames returns copies, so erasing entries does not disturb this loop.
    for (const std::string& n : PackageNames()) RemovePackage(n);
}

std::shared_ptr<UIPackage> UIPackage::GetByName(std::string_view name) {
    auto& reg = Registry().byName;
    auto it = reg.find(name);
    return it == reg.end() ? nullptr : it->second;
}

std::vector<std::string> UIPackage::PackageNames() {
    std::vector<std::string> out;
    for (const auto& [n, p] : Registry().byName) out.push_back(n);
    return out;
}

std::string UIPackage::GetItemURL(std::string_view package, std::string_view item) {
    auto pkg = GetByName(package);
    // Unlike CreateObject, a missing package or item is not logged here, so this can be used to
    // ask whether an item exists.
    if (!pkg || (!pkg->FindComponent(item) && !pkg->HasImage(item))) return {};
    return UIPackageDesc::MakeUrl(package, item);
}

Ref<UIObject> UIPackage::CreateObject(std::string_view package, std::string_view item) {
    auto pkg = GetByName(package);
    if (!pkg) {
        Log::Error("UIPackage.CreateObject: no UI package " + std::string(package) + " (item " + std::string(item) + ")");
        return nullptr;
    }
    // A component wins over an image of the same name.
    if (const UIComponentDesc* c = pkg->FindComponent(item)) return UIObjectFactory::Get().NewComponent(*pkg, *c);
    if (pkg->HasImage(item)) {
        UIImageSettings st;
        Ref<Sprite> s = pkg->GetImage(item, &st);
        auto img = std::make_shared<UIImage>();
        img->SetName(std::string(item));
        img->SetResourceURL(UIPackageDesc::MakeUrl(package, item));
        // HasImage checks only the name, so the sprite is null when its atlas was destroyed. The
        // caller then still gets an image object, with no sprite and no size set here.
        if (s) {
            img->SetSprite(s, st);
            img->SetSize(s->rect().width, s->rect().height);
            img->SetSourceSize(img->size());
        }
        return img;
    }
    Log::Error("UIPackage.CreateObject: the UI package " + std::string(package) + " has no item " + std::string(item));
    return nullptr;
}

Ref<UIObject> UIPackage::CreateObjectFromURL(std::string_view url) {
    std::string pkg, item;
    if (!UIPackageDesc::SplitUrl(url, pkg, item)) {
        Log::Error("UIPackage.CreateObjectFromURL: not a package item URL: " + std::string(url));
        return nullptr;
    }
    return CreateObject(pkg, item);
}

// ---------------------------------------------------------------- UIObjectFactory

UIObjectFactory& UIObjectFactory::Get() { return Engine::Get().service<UIObjectFactory>(); }

// An empty creator removes the registration for that URL.
void UIObjectFactory::SetPackageItemExtension(const std::string& url, Creator creator) {
    if (creator)
        creators_[url] = std::move(creator);
    else
        creators_.erase(url);
}

bool UIObjectFactory::HasPackageItemExtension(std::string_view url) const { return creators_.count(url) > 0; }

void UIObjectFactory::SetLoaderExtension(LoaderCreator creator) { loaderCreator_ = std::move(creator); }

void UIObjectFactory::Clear() {
    creators_.clear();
    loaderCreator_ = nullptr;
}

Ref<UILoader> UIObjectFactory::NewLoader() const {
    if (loaderCreator_)
        if (Ref<UILoader> l = loaderCreator_()) return l;
    return std::make_shared<UILoader>();
}

Ref<UIObject> UIObjectFactory::NewObject(UINodeType type) const {
    switch (type) {
        case UINodeType::Image: return std::make_shared<UIImage>();
        case UINodeType::Graph: return std::make_shared<UIGraph>();
        case UINodeType::Text: return std::make_shared<UITextField>();
        case UINodeType::RichText: return std::make_shared<UIRichTextField>();
        case UINodeType::Input: return std::make_shared<UITextInput>();
        case UINodeType::Loader: return NewLoader();
        case UINodeType::Component: return std::make_shared<UIComponent>();
        case UINodeType::List: return std::make_shared<UIList>();
    }
    // Reached only for a value that is none of the cases above.
    return nullptr;
}

Ref<UIComponent> UIObjectFactory::NewComponent(const UIPackage& pkg, const UIComponentDesc& desc, int depth) const {
    const std::string url = UIPackageDesc::MakeUrl(pkg.name(), desc.name);
    // Depth 32 is still built and 33 is refused. This method and NewNode pass depth on unchanged,
    // so the limit relies on ConstructFromDesc raising it for nested nodes.
    if (depth > kMaxDepth) {
        Log::Error("UI package " + pkg.name() + ": " + desc.name + " nests components deeper than " +
                   std::to_string(kMaxDepth) + " levels; a component contains itself");
        return nullptr;
    }
    Ref<UIComponent> c;
    // The game's creator; an error in it reaches the code that asked for the object.
    if (auto it = creators_.find(url); it != creators_.end()) c = it->second();
    // Reached with no creator registered or when the creator returned null; the description's
    // extension then picks the class.
    if (!c) {
        switch (desc.extension) {
            case UIExtension::Button: c = std::make_shared<UIButton>(); break;
            case UIExtension::Label: c = std::make_shared<UILabel>(); break;
            case UIExtension::Component: c = std::make_shared<UIComponent>(); break;
        }
    }
    c->SetName(desc.name);
    // Name and URL are set before construction, so code that runs while the children are built can
    // read them.
    c->SetResourceURL(url);
    c->ConstructFromDesc(desc, pkg.name(), depth);
    return c;
}

Ref<UIObject> UIObjectFactory::NewNode(const std::string& package, const UINodeDesc& node, int depth) const {
    auto pkg = UIPackage::GetByName(package);
    // A reference is local unless it is a URL.
    auto resolve = [&](const std::string& ref, std::string& pkgName, std::string& item) {
        if (!UIPackageDesc::SplitUrl(ref, pkgName, item)) {
            pkgName = package;
            item = ref;
        }
    };
    Ref<UIObject> o;
    switch (node.type) {
        case UINodeType::Image: {
            std::string p, item;
            resolve(node.src, p, item);
            auto img = std::make_shared<UIImage>();
            auto src = UIPackage::GetByName(p);
            UIImageSettings st;
            Ref<Sprite> s = src && src->HasImage(item) ? src->GetImage(item, &st) : nullptr;
            // A missing image still yields an object, so the node keeps its name and place in the
            // component. A missing component returns null instead.
            if (!s)
                Log::Error("UI package " + package + ": the image " + node.src + " of " + node.name + " is missing");
            else {
                img->SetSprite(s, st);
                // Setup below replaces this size if the node sets one, but the source size stays.
                // A 64 by 64 sprite in a node of 128 by 32 ends with size 128 by 32 and source
                // size 64 by 64.
                img->SetSize(s->rect().width, s->rect().height);
                img->SetSourceSize(img->size());
            }
            o = img;
            break;
        }
        case UINodeType::Component: {
            std::string p, item;
            resolve(node.src, p, item);
            auto src = UIPackage::GetByName(p);
            const UIComponentDesc* d = src ? src->FindComponent(item) : nullptr;
            if (!d) {
                Log::Error("UI package " + package + ": the component " + node.src + " of " + node.name + " is missing");
                return nullptr;
            }
            Ref<UIComponent> c = NewComponent(*src, *d, depth);
            if (!c) return nullptr;
            // Title and icon reach only labels and classes derived from them; for other components
            // the node's values are ignored.
            if (auto* l = dynamic_cast<UILabel*>(c.get())) {
                if (node.hasTitle) l->SetTitle(node.title);
                if (node.hasIcon) l->SetIcon(node.icon);
            }
            o = c;
            break;
        }
        case UINodeType::List: {
            std::string p, item;
            resolve(node.src, p, item);
            auto list = std::make_shared<UIList>();
            UINodeDesc resolved = node;
            // The list is given a full URL because a bare item name would not tell it which
            // package to look in.
            resolved.src = UIPackageDesc::MakeUrl(p, item);
            list->Setup(resolved);
            if (!node.sizeSet) list->SetSize(100, 100);
            // Returns here because the list is already set up; the Setup at the end would run
            // again with the unresolved source.
            return list;
        }
        default:
            o = NewObject(node.type);
            // Gives a node without a size a default one before Setup, which then leaves it alone.
            // Text nodes are left out and keep the size they were made with.
            if (!node.sizeSet && node.type != UINodeType::Text && node.type != UINodeType::RichText) o->SetSize(100, 100);
            break;
    }
    o->Setup(node);
    return o;
}

}  // namespace keel
