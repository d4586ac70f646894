/*
 * Checks JSON object trees and builds scene objects from them. FromJson and Parse store a tree
 * only after CheckNode has walked all of it, and Builder relies on that: it reads names, layers
 * and component kinds without testing their types again. Instantiate goes through the stored tree
 * depth first, giving each object its components before its children, inside a batch that holds
 * back waking. If building throws, the partly built root is destroyed before the exception goes
 * on.
 */
#include "platform/assets/ObjectTemplate.h"

#include <nlohmann/json.hpp>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/assets/SpriteRenderer.h"

namespace keel {

namespace {

using nlohmann::json;

// Escapes one key for use in a JSON pointer. Going character by character keeps the two
// replacements from touching each other's output: "a/b~c" becomes "a~1b~0c".
std::string Escape(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

bool NumberArray(const json& v, std::size_t n) {
    if (!v.is_array() || v.size() != n) return false;
    for (auto& x : v)
        if (!x.is_number()) return false;
    return true;
}

// Checks one node and recurses into its children; `at` is the node's JSON pointer, empty for the
// root. It stops at the first bad value, and leaves where and reason untouched on success. Unknown
// keys are refused, so a new key needs a branch here as well as handling in Builder.
bool CheckNode(const json& n, const std::string& at, int depth, std::string& where, std::string& reason) {
    auto fail = [&](const std::string& w, std::string r) {
        where = w;
        reason = std::move(r);
        return false;
    };
    // The root has depth 0, so a node at depth 128 passes and one at 129 is refused. This also
    // bounds the recursion of Build, which walks the same tree.
    if (depth > ObjectTemplate::kMaxDepth) return fail(at, "the tree is nested too deeply");
    if (!n.is_object()) return fail(at, "an object node must be a JSON object");
    for (auto& [key, v] : n.items()) {
        const std::string p = at + "/" + Escape(key);
        if (key == "name") {
            if (!v.is_string()) return fail(p, "\"name\" must be a string");
        } else if (key == "active") {
            if (!v.is_boolean()) return fail(p, "\"active\" must be true or false");
        } else if (key == "layer") {
            // The integer test comes first because get throws on a value that is not a number.
            // Reading as long long keeps 4294967296 from being cut to 0 and accepted.
            if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 31)
                return fail(p, "\"layer\" must be an integer from 0 to 31");
        } else if (key == "tag") {
            if (!v.is_string()) return fail(p, "\"tag\" must be a string");
        } else if (key == "transform") {
            if (!v.is_object()) return fail(p, "\"transform\" must be an object");
            for (auto& [tk, tv] : v.items()) {
                const std::string tp = p + "/" + Escape(tk);
                if (tk == "position" || tk == "rotation" || tk == "scale") {
                    if (!NumberArray(tv, 3)) return fail(tp, "\"" + tk + "\" must be an array of 3 numbers");
                } else if (tk == "quaternion") {
                    if (!NumberArray(tv, 4)) return fail(tp, "\"quaternion\" must be an array of 4 numbers");
                } else {
                    return fail(tp, "unknown transform value \"" + tk + "\"");
                }
            }
        } else if (key == "components") {
            if (!v.is_array()) return fail(p, "\"components\" must be an array");
            for (std::size_t i = 0; i < v.size(); ++i) {
                const json& c = v[i];
                // The index is the pointer's next part: the root's second component is
                // "/components/1".
                const std::string cp = p + "/" + std::to_string(i);
                if (!c.is_object()) return fail(cp, "a component must be an object");
                auto k = c.find("kind");
                // get_ref throws when the value is not a string, so the type test has to stand
                // before it.
                if (k == c.end() || !k->is_string() || k->get_ref<const std::string&>().empty())
                    return fail(cp, "a component needs a \"kind\" string");
                for (auto& [ck, cv] : c.items()) {
                    if (ck == "kind") continue;
                    if (ck == "enabled") {
                        if (!cv.is_boolean()) return fail(cp + "/enabled", "\"enabled\" must be true or false");
                    } else if (ck == "fields") {
                        // Only the shape is checked here; what the fields contain is left to the
                        // component's LoadFields at instantiation.
                        if (!cv.is_object()) return fail(cp + "/fields", "\"fields\" must be an object");
                    } else {
                        return fail(cp + "/" + Escape(ck), "unknown component key \"" + ck + "\"");
                    }
                }
            }
        } else if (key == "children") {
            if (!v.is_array()) return fail(p, "\"children\" must be an array");
            for (std::size_t i = 0; i < v.size(); ++i)
                if (!CheckNode(v[i], p + "/" + std::to_string(i), depth + 1, where, reason)) return false;
        } else {
            return fail(p, "unknown key \"" + key + "\"");
        }
    }
    return true;
}

// State of one instantiation. The engine and the template name are held by reference and must
// outlive the build.
struct Builder {
    Engine& engine;
    const std::string& templateName;
    Ref<SceneObject> top;  // the root, as soon as it exists

    Ref<SceneObject> Build(const json& n, Transform* parent, bool root) {
        std::string name = n.value("name", std::string("New Object"));
        if (root) name += "(Clone)";
        const auto cs = n.find("components");
        const auto ch = n.find("children");
        Ref<SceneObject> o = engine.CreateObject(std::move(name), parent, 1 + (cs != n.end() ? cs->size() : 0),
                                                 ch != n.end() ? ch->size() : 0);
        // Set before any later step can throw, so that Instantiate can find the partial tree and
        // destroy it.
        if (root) top = o;
        if (auto it = n.find("transform"); it != n.end()) o->transform().LoadFields(*it);
        o->SetLayer(n.value("layer", 0));
        if (auto it = n.find("tag"); it != n.end()) o->SetTag(it->get<std::string>());
        if (!n.value("active", true)) o->SetActive(false);
        if (cs != n.end()) {
            for (const json& c : *cs) {
                // The const operator[] needs the key to exist; CheckNode has made sure of that and
                // of the string type.
                const std::string& kind = c["kind"].get_ref<const std::string&>();
                const ComponentKind* k = ComponentRegistry::Find(kind);
                if (!k || !k->factory) {
                    Log::Warning("Object template " + templateName + ": unknown component kind " + kind +
                                 " on " + o->name() + " skipped");
                    continue;
                }
                Ref<Component> comp;
                // The object already has its Transform, so such an entry loads fields into that
                // one and adds nothing. These fields are applied after the node's "transform"
                // values.
                if (kind == "Transform") {
                    comp = o->GetComponent<Transform>();
                } else {
                    comp = o->AddComponent(kind);
                }
                if (auto f = c.find("fields"); f != c.end()) {
                    // Bad fields cost only themselves: the component stays, with whatever was set
                    // before the throw. An exception from other steps of Build ends the whole
                    // instantiation.
                    try {
                        comp->LoadFields(*f);
                    } catch (const std::exception& e) {
                        Log::Error("Object template " + templateName + ": bad fields for " + kind + " on " +
                                   o->name() + ": " + e.what());
                    }
                }
                // Runs even when the fields were refused.
                if (!c.value("enabled", true)) comp->SetEnabled(false);
            }
        }
        // Children are built in array order, and passing false keeps "(Clone)" off their names.
        if (ch != n.end())
            for (const json& child : *ch) Build(child, &o->transform(), false);
        return o;
    }
};

}  // namespace

// tree_ is allocated here and stays allocated: ReleaseData puts a JSON null into it, so tree() can
// dereference it without a test.
ObjectTemplate::ObjectTemplate(std::string name, std::string resourcePath)
    : Asset(kKind, std::move(name), std::move(resourcePath)), tree_(std::make_unique<json>()) {}

// Defined here because the header only forward-declares json, and unique_ptr needs the complete
// type to delete it.
ObjectTemplate::~ObjectTemplate() = default;

const json& ObjectTemplate::tree() const { return *tree_; }

bool ObjectTemplate::Validate(const json& tree, std::string& where, std::string& reason) {
    return CheckNode(tree, "", 0, where, reason);
}

Ref<ObjectTemplate> ObjectTemplate::FromJson(std::string name, const json& tree, std::string resourcePath,
                                             std::string* reason) {
    std::string where, why;
    if (!Validate(tree, where, why)) {
        // An empty pointer means the root itself and is shown as "/", as in "/: an object node
        // must be a JSON object".
        if (reason) *reason = (where.empty() ? std::string("/") : where) + ": " + why;
        return nullptr;
    }
    auto t = std::make_shared<ObjectTemplate>(std::move(name), std::move(resourcePath));
    *t->tree_ = tree;
    return t;
}

Ref<ObjectTemplate> ObjectTemplate::Parse(std::string name, ByteSpan text, std::string resourcePath,
                                          std::string* reason) {
    // The last argument turns parse exceptions off; bad text comes back as a discarded value
    // instead.
    json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) {
        if (reason) *reason = "not valid JSON";
        return nullptr;
    }
    return FromJson(std::move(name), j, std::move(resourcePath), reason);
}

Ref<SceneObject> ObjectTemplate::Instantiate(Transform* parent) {
    if (!IsAlive()) throw InvalidOperationError("The object template " + name() + " has been destroyed.");
    // Built-in kinds that templates may name; referencing them keeps their registration linked in.
    SpriteRenderer::StaticKind();
    Engine& e = Engine::Get();
    // Lives until the function is left, past the catch block, so a failed tree is destroyed while
    // the batch is still open.
    Engine::AwakeBatch batch(e);
    const detail::SlabTreeScope together;
    Builder b{e, name(), nullptr};
    try {
        b.Build(*tree_, parent, true);
        b.top->SetTreeMemory(together.Span());
    } catch (...) {
        // top is null when creating the root itself failed, and then there is nothing to destroy.
        if (b.top) e.DestroyImmediate(*b.top);
        throw;
    }
    return b.top;
}

void ObjectTemplate::ReleaseData() { *tree_ = nullptr; }

}  // namespace keel
