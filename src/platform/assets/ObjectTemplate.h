#pragma once
// Object templates: a serialised object tree that is instantiated into the scene. Each node has a
// name, an active flag, a layer, a tag, transform values, components by kind name with their
// fields as JSON, and children (the tree format is documented in AssetCompiler.h). Asset
// references in component fields are resolved when the template is instantiated, from the assets
// of the bundles loaded at that moment.
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/Bytes.h"
#include "platform/SceneObject.h"
#include "platform/assets/Asset.h"

namespace keel {

class ObjectTemplate final : public Asset {
public:
    static constexpr AssetKind kKind = AssetKind::ObjectTemplate;
    // Deeper trees are refused (they would only come from damaged or hostile data).
    static constexpr int kMaxDepth = 128;

    // Null with a reason when the tree is malformed.
    static Ref<ObjectTemplate> FromJson(std::string name, const nlohmann::json& tree, std::string resourcePath = {},
                                        std::string* reason = nullptr);
    static Ref<ObjectTemplate> Parse(std::string name, ByteSpan jsonText, std::string resourcePath = {},
                                     std::string* reason = nullptr);
    // Checks a tree; on failure `where` is the JSON pointer of the bad value.
    static bool Validate(const nlohmann::json& tree, std::string& where, std::string& reason);

    ObjectTemplate(std::string name, std::string resourcePath);
    ~ObjectTemplate() override;

    // Builds the tree in the current engine's scene under `parent` (keeping the template's local
    // transform values). Components wake only once the whole tree is built. A component kind that
    // is not registered is logged and skipped. The root is named after the template's root node
    // with "(Clone)" appended. InvalidOperationError when the template was destroyed.
    Ref<SceneObject> Instantiate(Transform* parent = nullptr);

    const nlohmann::json& tree() const;

private:
    void ReleaseData() override;
    std::unique_ptr<nlohmann::json> tree_;
};

}  // namespace keel
