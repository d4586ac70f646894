// keel.Mesh, keel.MeshFilter, keel.MeshRenderer, keel.MaterialPropertyBlock, keel.Shader,
// keel.Graphics, keel.EfficientAnimationPlayer and its data, keel.CaptureScreen as scripts see them.
#include "animation/AnimationLua.h"

#include "animation/CaptureScreen.h"
#include "animation/EfficientAnimationPlayer.h"
#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"
#include "platform/Engine.h"
#include "platform/SceneObject.h"
#include "platform/physics/Camera.h"
#include "platform/render/Graphics.h"
#include "pool/PhysicsLua.h"
#include "resources/ResMgrLua.h"

namespace keel {

namespace {

// Looks the renderer up at the moment a script calls a binding, so registering the classes neither
// needs the service nor keeps a reference to it.
Graphics& G() { return Engine::Get().service<Graphics>(); }

// Read-only views of a collection's parts, kept alive by the collection.
template <class T, class Owner>
std::shared_ptr<T> Part(const std::shared_ptr<Owner>& owner, const T& part) {
    // Uses shared_ptr's aliasing constructor: the result points at the part but shares the owner's
    // reference count. A script can therefore fetch a page, drop the collection and go on using
    // the page. The pointer goes straight into the owner's vector, so that vector must not grow or
    // shrink while views exist. The const_cast only satisfies the binding, which works on
    // non-const types; the classes handed out this way are registered with getters alone, and
    // adding a setter would let scripts change data shared by all players of the collection.
    return std::shared_ptr<T>(std::const_pointer_cast<Owner>(owner), const_cast<T*>(&part));
}

using Collection = std::shared_ptr<AnimationCollectionInfo>;

// Bridges the player's pointer to const and the non-const type the Lua class is registered for.
// The result shares ownership with the player's pointer, so a script may hold the collection
// longer than the player does.
Collection CollectionOf(const EfficientAnimationPlayer& p) {
    return std::const_pointer_cast<AnimationCollectionInfo>(p.animationCollectionInfo());
}

}  // namespace

// Registers the drawing side of the script interface: meshes, materials' property blocks,
// renderers, shaders, the Graphics statics and the drawing properties of Camera. Bindings name a
// member function directly where its signature suits scripts, and use a lambda where something
// must be adapted, such as a missing optional name becoming "" or the triangle indices being
// copied into a vector. Shader and Graphics go through G() on each call.
void DescribeRenderLua() {
    // The asset and physics descriptions come first because the classes below build on types such
    // as Object, Component and Asset, and Camera is only extended here, with neither a base nor a
    // description of its own.
    DescribeAssetsLua();
    lua::DescribePhysicsLua();
    // Within the block a base is described before the classes derived from it: Renderer comes
    // before MeshRenderer. Keep that order when adding classes. A nullptr in the setter's place
    // marks a property that scripts can read but not assign, as with vertexCount.
    KEEL_LUA_ONCE({
        using lua::Class;
        Class<Mesh>("Mesh", "Vertices, triangles, five 4-vector UV channels and colours.")
            .Base<Object>()
            .Static("New", [](std::optional<std::string> name) { return Mesh::Create(name.value_or("")); }, "name",
                    "A new empty mesh")
            .Property("vertexCount", &Mesh::vertexCount, nullptr, "Number of vertices")
            .Method("GetVertices", [](Mesh& m) { return m.vertices(); }, "", "The positions")
            .Method("SetVertices", [](Mesh& m, std::vector<Vector3> v) { m.SetVertices(v); }, "positions",
                    "Sets the positions (channels of another length are dropped)")
            .Method("GetTriangles", [](Mesh& m) { return std::vector<int>(m.triangles().begin(), m.triangles().end()); },
                    "", "Vertex indices, three per triangle (0-based)")
            .Method("SetTriangles", [](Mesh& m, std::vector<int> t) { m.SetTriangles(t); }, "indices",
                    "Sets the triangles (0-based vertex indices)")
            .Method("GetUVs", [](Mesh& m, int channel) { return m.uvs(channel); }, "channel", "A UV channel (0 to 4)")
            .Method("SetUVs", [](Mesh& m, int channel, std::vector<Vector4> uv) { m.SetUVs(channel, uv); },
                    "channel, uvs", "Sets a UV channel (0 to 4) of 4-vectors, one per vertex")
            .Method("GetColors", [](Mesh& m) { return m.colors(); }, "", "The vertex colours")
            .Method("SetColors", [](Mesh& m, std::vector<Color> c) { m.SetColors(c); }, "colors",
                    "Sets the vertex colours, one per vertex")
            .Method("Clear", &Mesh::Clear, "", "Removes everything");
        Class<MeshFilter>("MeshFilter", "Holds the mesh a mesh renderer draws.")
            .Base<Component>()
            .Property("sharedMesh", [](MeshFilter& f) { return f.sharedMesh(); }, &MeshFilter::SetSharedMesh, "The mesh")
            .Property("mesh", [](MeshFilter& f) { return f.mesh(); }, &MeshFilter::SetMesh, "The mesh");
        Class<MaterialPropertyBlock>("MaterialPropertyBlock", "Per-renderer shader values over the material's.")
            .Static("New", [] { return std::make_shared<MaterialPropertyBlock>(); }, "", "An empty block")
            .Method("SetFloat", &MaterialPropertyBlock::SetFloat, "name, value", "Sets a float")
            .Method("SetInt", &MaterialPropertyBlock::SetInt, "name, value", "Sets an int")
            .Method("SetVector", &MaterialPropertyBlock::SetVector, "name, value", "Sets a vector")
            .Method("SetColor", &MaterialPropertyBlock::SetColor, "name, value", "Sets a colour")
            .Method("SetTexture", &MaterialPropertyBlock::SetTexture, "name, texture", "Sets a texture")
            .Method("GetFloat", &MaterialPropertyBlock::GetFloat, "name", "A float (0 when unset)")
            .Method("GetInt", &MaterialPropertyBlock::GetInt, "name", "An int (0 when unset)")
            .Method("GetVector", &MaterialPropertyBlock::GetVector, "name", "A vector")
            .Method("GetColor", &MaterialPropertyBlock::GetColor, "name", "A colour")
            .Method("GetTexture", &MaterialPropertyBlock::GetTexture, "name", "A texture, or nil")
            .Method("HasProperty", &MaterialPropertyBlock::HasProperty, "name", "Whether a value is set")
            .Method("Clear", &MaterialPropertyBlock::Clear, "", "Removes every value")
            .Property("isEmpty", &MaterialPropertyBlock::isEmpty, nullptr, "Whether no value is set");
        Class<Renderer>("Renderer", "Draws a mesh with materials, in render-queue and sorting order.")
            .Base<Component>()
            .Property("sharedMaterial", &Renderer::sharedMaterial, &Renderer::SetSharedMaterial, "The first material")
            .Property("sharedMaterials", [](Renderer& r) { return r.sharedMaterials(); }, &Renderer::SetSharedMaterials,
                      "The materials")
            .Property("material", [](Renderer& r) { return r.material(); }, &Renderer::SetSharedMaterial,
                      "The renderer's own copy of its first material")
            .Property("sortingOrder", &Renderer::sortingOrder, &Renderer::SetSortingOrder, "Order within a render queue")
            .Method("SetPropertyBlock", &Renderer::SetPropertyBlock, "block", "Copies the block's values")
            .Method("GetPropertyBlock", &Renderer::GetPropertyBlock, "block", "Fills the block with the renderer's values")
            .Method("HasPropertyBlock", &Renderer::HasPropertyBlock, "", "Whether values were set");
        Class<MeshRenderer>("MeshRenderer", "Draws the mesh of the object's mesh filter.").Base<Renderer>();
        Class<Shader>("Shader", "GLSL ES source compiled by the renderer; global shader values.")
            .Base<Asset>()
            .Static("Find", [](std::string_view name) { return G().FindShader(name); }, "name",
                    "The shader of that name (built in or in a loaded bundle), or nil")
            .Property("shaderName", &Shader::shaderName, nullptr, "The name materials use")
            .Property("renderQueue", [](Shader& s) { return s.state().queue; }, nullptr, "Its render queue")
            .Property("keywords", [](Shader& s) { return s.keywords(); }, nullptr, "The keywords it reacts to")
            .Static("SetGlobalFloat", [](std::string_view n, float v) { G().SetGlobalFloat(n, v); }, "name, value",
                    "A float every material sees unless it sets its own")
            .Static("SetGlobalVector", [](std::string_view n, Vector4 v) { G().SetGlobalVector(n, v); }, "name, value",
                    "A vector every material sees")
            .Static("SetGlobalColor", [](std::string_view n, Color c) { G().SetGlobalColor(n, c); }, "name, value",
                    "A colour every material sees")
            .Static("SetGlobalTexture", [](std::string_view n, Ref<Texture2D> t) { G().SetGlobalTexture(n, t); },
                    "name, texture", "A texture every material sees")
            .Static("GetGlobalFloat", [](std::string_view n) { return G().GetGlobalFloat(n); }, "name", "A global float")
            .Static("GetGlobalVector", [](std::string_view n) { return G().GetGlobalVector(n); }, "name",
                    "A global vector; \"_Time\" is (t / 20, t, 2t, 3t) for the shader time t")
            .Static("GetGlobalColor", [](std::string_view n) { return G().GetGlobalColor(n); }, "name", "A global colour");
        Class<Graphics>("Graphics", "The renderer: frames drawn on demand, headless or in a window.")
            .StaticProperty("available", [] { return G().Open(); }, nullptr, "Whether pictures can be drawn")
            .StaticProperty("unavailableReason", [] { return G().unavailableReason(); }, nullptr,
                            "Why there are no pictures")
            .StaticProperty("deviceDescription", [] { return G().deviceDescription(); }, nullptr, "The GL device")
            .StaticProperty("renderedFrame", [] { return G().renderedFrame(); }, nullptr,
                            "The engine frame of the last picture (-1: none)")
            .StaticProperty("drawCalls", [] { return G().lastFrameStats().drawCalls; }, nullptr,
                            "Draw calls of the last picture")
            .StaticProperty("shaderTime", [] { return G().shaderTime(); }, nullptr, "The shader time in seconds")
            .Static("RenderFrame", [] { return G().RenderFrame(); }, "", "Draws this frame's picture unless drawn")
            .Static("SavePng", [](std::string path) {
                // Receives the reason through SavePng's reference parameter, since a Lua function
                // has no out-parameters.
                std::string why;
                // The call is a statement of its own so that why is filled before it is copied
                // into the tuple. Inside make_tuple's argument list the order of evaluation would
                // not be fixed, and the text could be copied too early.
                const bool ok = G().SavePng(path, why);
                // The tuple becomes two Lua results, so a script can write local ok, why =
                // keel.Graphics.SavePng(path). A failure that SavePng reports through its result
                // arrives as false and a reason, not as a Lua error.
                return std::make_tuple(ok, why);
            }, "path", "Writes this frame's picture as a PNG file; ok, reason");
        Class<Camera>("Camera")
            .Property("depth", &Camera::depth, &Camera::SetDepth, "Drawing order among cameras")
            .Property("clearFlags", [](Camera& c) { return static_cast<int>(c.clearFlags()); },
                      [](Camera& c, int f) {
                          // Scripts pass a plain number, and a cast to an enum would accept any
                          // int. Testing first means that 0 or 5 raises an error and leaves the
                          // camera's flags as they were.
                          if (f < 1 || f > 4) throw ArgumentError("clearFlags is 1 (skybox), 2 (solid colour), 3 (depth) or 4 (nothing)");
                          // Mirrors the getter's cast to int, so a value read from one camera can
                          // be assigned to another unchanged.
                          c.SetClearFlags(static_cast<CameraClearFlags>(f));
                      },
                      "1 skybox (the background colour), 2 solid colour, 3 depth only, 4 nothing")
            .Property("backgroundColor", &Camera::backgroundColor, &Camera::SetBackgroundColor, "The clear colour")
            .Property("cullingMask", &Camera::cullingMask, &Camera::SetCullingMask, "Layers it draws (bits)");
    });
}

// Registers the sprite-sheet classes on top of the rendering ones: the effect constants, read-only
// views of a collection and its parts, the player and the screen capture component. A script
// usually gets a collection from FromAsset or a player, then walks down with GetAtlas and
// GetAnimationLocation, whose indices start at 0. Effects cross the border as plain integers in
// both directions, because the enum's values are registered as numeric constants.
void DescribeAnimationLua() {
    // Runs first because the player and its helpers use classes described there, such as the mesh
    // that CreateQuadMesh returns. Callers of this function need not call the other one
    // themselves.
    DescribeRenderLua();
    // The effect constants take their Lua names from EfficientAnimationShaderTypeName, so Flash
    // becomes the number 32. The loop lists the enumerators by hand: a new effect has to be added
    // to the enum, to that function's name table and to this list. With the table entry missing,
    // the constant would be registered under its digits. Name accepts any integer and, for one
    // without a name such as 33, returns the number as text. The getters of the data classes
    // return copies, so changing a returned list does not alter the collection.
    KEEL_LUA_ONCE({
        using lua::Class;
        using P = EfficientAnimationPlayer;
        using Type = EfficientAnimationShaderType;
        auto types = Class<Type>("EfficientAnimationShaderType", "Effect flags of the sprite-sheet animation.");
        for (Type t : {Type::Base, Type::Gray, Type::Dissipation, Type::Flash, Type::Scale, Type::DissipationAndFlash,
                       Type::DissipationAndScale, Type::FlashAndScale, Type::DissipationAndFlashAndScale})
            types.Constant(EfficientAnimationShaderTypeName(t), static_cast<lua_Integer>(t));
        types.Static("Name", [](int t) { return EfficientAnimationShaderTypeName(static_cast<Type>(t)); }, "type",
                     "The effect's name");

        Class<AnimationLocationInfo>("AnimationLocationInfo", "One animation on an atlas page (read only).")
            .Property("AnimationID", [](AnimationLocationInfo& l) { return l.AnimationID; })
            .Property("RoleName", [](AnimationLocationInfo& l) { return l.RoleName; })
            .Property("AnimationName", [](AnimationLocationInfo& l) { return l.AnimationName; })
            .Property("LocationMin", [](AnimationLocationInfo& l) { return l.LocationMin; }, nullptr, "First cell")
            .Property("LocationMax", [](AnimationLocationInfo& l) { return l.LocationMax; }, nullptr, "Last cell")
            .Property("FPS", [](AnimationLocationInfo& l) { return l.FPS; }, nullptr, "Frames per second")
            .Property("aspect", [](AnimationLocationInfo& l) { return l.aspect; })
            .Property("vertices", [](AnimationLocationInfo& l) { return std::vector<Vector3>(l.vertices.begin(), l.vertices.end()); },
                      nullptr, "The quad's corners while it plays");
        Class<AtlasInfo>("AtlasInfo", "An atlas page of a collection (read only).")
            .Property("id", [](AtlasInfo& a) { return a.id; }, nullptr, "Page id")
            .Property("atlasId", [](AtlasInfo& a) { return a.atlasId; }, nullptr, "The page whose materials it shares, or -1")
            .Property("texture", [](AtlasInfo& a) { return a.texture; }, nullptr, "The page image")
            .Property("offsetAndScale", [](AtlasInfo& a) { return a.offsetAndScale; })
            .Property("colNumber", [](AtlasInfo& a) { return a.colNumber; }, nullptr, "Columns of the grid")
            .Property("rowNumber", [](AtlasInfo& a) { return a.rowNumber; }, nullptr, "Rows of the grid")
            .Property("colBlank", [](AtlasInfo& a) { return a.colBlank; })
            .Property("rowBlank", [](AtlasInfo& a) { return a.rowBlank; })
            .Property("animationCount", [](AtlasInfo& a) { return static_cast<int>(a.animationLocations.size()); })
            .Method("GetAnimationLocation", [](std::shared_ptr<AtlasInfo> a, int i) {
                // The page pointer is itself a view made by Part when it came from GetAtlas, and a
                // view of a view shares the same reference count, so the animation keeps the whole
                // collection alive and not just the page. A negative index turns into a huge
                // unsigned number in the cast, so at() throws for it just as for one past the end:
                // with three animations, 0 to 2 are valid, and both -1 and 3 throw.
                return Part(a, a->animationLocations.at(static_cast<std::size_t>(i)));
            }, "index", "An animation of the page (0-based)");
        Class<AnimationCollectionInfo>("AnimationCollectionInfo", "A collection of sprite-sheet animations (read only).")
            .Static("FromAsset", [](DataAsset& a) -> Collection {
                // The pointer belongs to the asset and carries no ownership, so it must not be
                // handed to a script as it is.
                const auto* info = a.As<AnimationCollectionInfo>();
                // An asset without a collection record is an ordinary answer here, not an error,
                // so scripts can use FromAsset to test what an asset holds.
                if (!info) return nullptr;
                // Aliases the asset's reference count while pointing at the record inside it, so
                // the asset stays alive as long as a script holds the collection. A shared_ptr
                // made from the bare pointer would try to delete memory that the asset owns. The
                // static cast is needed because shared_from_this gives a pointer to a base type,
                // and constness is dropped for the same reason as in CollectionOf.
                return std::const_pointer_cast<AnimationCollectionInfo>(
                    std::shared_ptr<const AnimationCollectionInfo>(std::static_pointer_cast<DataAsset>(a.shared_from_this()), info));
            }, "dataAsset", "The collection a data asset holds, or nil")
            .Property("firstId", [](AnimationCollectionInfo& c) { return c.firstId; }, nullptr, "Id of the first page")
            .Property("collectionName", [](AnimationCollectionInfo& c) { return c.collectionName; })
            .Property("roleAndAnimationNames", [](AnimationCollectionInfo& c) { return c.roleAndAnimationNames; })
            .Property("initShaderType", [](AnimationCollectionInfo& c) { return static_cast<int>(c.initShaderType); })
            .Property("defaultMaterial", [](AnimationCollectionInfo& c) { return c.defaultMaterial; })
            .Property("effectMaterials", [](AnimationCollectionInfo& c) { return c.effectMaterials; })
            .Property("effectShaderTypes", [](AnimationCollectionInfo& c) {
                // Scripts know effects as integers, so the enum values are converted one by one.
                // Gray and Flash come out as 1 and 32, which compare directly with the registered
                // constants. The order is kept, since entry i belongs to entry i of
                // effectMaterials.
                std::vector<int> out;
                for (auto t : c.effectShaderTypes) out.push_back(static_cast<int>(t));
                return out;
            })
            .Property("atlasCount", [](AnimationCollectionInfo& c) { return static_cast<int>(c.atlasInfos.size()); })
            .Method("GetAtlas", [](Collection c, int i) { return Part(c, c->atlasInfos.at(static_cast<std::size_t>(i))); },
                    "index", "An atlas page (0-based)")
            .Method("GetLocation", [](AnimationCollectionInfo& c, int i) {
                // The index is a position in roleAndAnimationNames, counted from 0; the reader has
                // made sure that both lists are equally long. An index outside the list, negative
                // ones included, throws from at().
                const auto& l = c.animationLoactions.at(static_cast<std::size_t>(i));
                // Gives two results meant for GetAtlas and then GetAnimationLocation. With
                // locations [[0, 0], [0, 1]], index 1 returns 0 and 1: the second animation on the
                // first page.
                return std::make_tuple(l.first, l.second);
            }, "index", "Page index and animation index of a name (0-based)");
        Class<EfficientAnimationPlayer>("EfficientAnimationPlayer",
                                        "Plays sprite-sheet animations on one quad; frames advance in the shader.")
            .Base<Component>()
            .Static("AddTo", [](SceneObject& o, Ref<DataAsset> collection, std::string role, std::string animation) {
                // The fields are set before the player wakes, as an object template would set them.
                Ref<P> p;
                {
                    // Holds back waking until the batch is destroyed at the closing brace. It has
                    // to be created before the first AddComponent, and the inner block has to end
                    // before the return, so that the script receives a player that has already
                    // woken with its collection and names in place.
                    Engine::AwakeBatch batch(o.engine());
                    // An existing mesh filter or renderer is reused, so an object prepared by a
                    // template or by an earlier call keeps the one it has. Both are in place
                    // before the player is added.
                    if (!o.GetComponent<MeshFilter>()) o.AddComponent<MeshFilter>();
                    if (!o.GetComponent<MeshRenderer>()) o.AddComponent<MeshRenderer>();
                    // Unlike the two above, the player is added without looking for an existing
                    // one. The variable is declared outside the block because the batch must end
                    // before p is returned.
                    p = o.AddComponent<P>();
                    // Takes the data asset and not the collection record inside it, so a script
                    // passes the loaded asset here and does not need FromAsset first.
                    p->SetAnimationCollectionInfo(std::move(collection));
                    // Only the fields are set; no play method is called here, because the player
                    // starts the named animation when it wakes. Role and animation are given
                    // apart, such as "hero" and "attack_2", although the collection lists them
                    // joined as "hero_attack_2".
                    p->thisRoleName = std::move(role);
                    p->thisAnimationName = std::move(animation);
                }
                // By now the batch has ended, so the script can call the player's methods right
                // away.
                return p;
            }, "sceneObject, collectionAsset, roleName, animationName",
                    "Adds a mesh filter, a mesh renderer and a player that starts that animation")
            .Static("ReleaseCollection", &P::ReleaseCollection, "firstId", "Releases a collection's shared registries")
            .Static("CreateQuadMesh", &P::CreateQuadMesh, "", "A new quad mesh")
            .Constant("collectionMaterialMaxNumber", P::collectionMaterialMaxNumber)
            .Constant("effectMaterialTypeStep", P::effectMaterialTypeStep)
            .Constant("sortingOrderStart", P::sortingOrderStart)
            .Property("animationCollectionInfo", [](P& p) { return CollectionOf(p); }, nullptr, "The collection")
            .Property("thisRoleName", [](P& p) { return p.thisRoleName; }, [](P& p, std::string s) { p.thisRoleName = s; },
                      "The role played by name")
            .Property("thisAnimationName", [](P& p) { return p.thisAnimationName; },
                      [](P& p, std::string s) { p.thisAnimationName = s; }, "The last animation played by name")
            .Property("atlasId", [](P& p) { return p.atlasId; }, nullptr, "Page index of the current animation")
            .Property("animationId", [](P& p) { return p.animationId; }, nullptr, "Its index on the page")
            .Property("loop", [](P& p) { return p.loop; }, nullptr, "Whether it loops")
            .Property("playShaderType", [](P& p) { return static_cast<int>(p.playShaderType); }, nullptr, "The effect")
            .Property("loopOffset", [](P& p) { return p.loopOffset; }, [](P& p, float v) { p.loopOffset = v; },
                      "Loop phase as a fraction of the frame count")
            .Property("speedScale", [](P& p) { return p.speedScale; }, nullptr, "Speed factor")
            .Property("color", [](P& p) { return p.color; }, nullptr, "The tint")
            .Property("uv1", [](P& p) { return p._uv1; }, nullptr, "UV channel 1 as written")
            .Property("uv2", [](P& p) { return p._uv2; }, nullptr, "UV channel 2 as written")
            .Property("uv3", [](P& p) { return p._uv3; }, nullptr, "UV channel 3 as written")
            .Property("uv4", [](P& p) { return p._uv4; }, nullptr, "UV channel 4 as written")
            .Property("isInit", [](P& p) { return p.initialized(); }, nullptr, "Whether it initialised")
            .Property("paused", [](P& p) { return p.paused(); }, nullptr, "Whether it is paused")
            .Method("GetRoleNames", &P::GetRoleNames, "", "The collection's roles")
            .Method("GetAnimationNames", &P::GetAnimationNames, "roleName", "A role's animations, or nil")
            .Method("SetRole", &P::SetRole, "roleName", "Plays by name from this role from now on")
            .Method("PlayAnimation",
                    [](P& p, std::string name, bool playLoop, std::function<void()> cb, std::optional<float> t) {
                        // Scripts may leave out animationTime, which then reaches the player as 0.
                        // The lambda is needed because a C++ default argument is not part of a
                        // member function pointer and would be lost in a direct binding. The
                        // callback is moved, since the wrapper has no use for it after the call.
                        return p.PlayAnimation(name, playLoop, std::move(cb), t.value_or(0));
                    },
                    "animationName, loop, callback, animationTime", "Plays an animation of the role")
            .Method("PlayAnimationLoop",
                    [](P& p, std::string name, std::function<void()> cb, std::optional<float> t) {
                        // There is no loop flag here, so the callback is the second argument and
                        // not the third as in PlayAnimation. A script switching between the two
                        // has to shift its arguments.
                        return p.PlayAnimationLoop(name, std::move(cb), t.value_or(0));
                    },
                    "animationName, callback, animationTime", "Plays an animation looping")
            .Method("PlayAnimationOnce",
                    [](P& p, std::string name, std::function<void()> cb, std::optional<float> t) {
                        // Has the same argument order as PlayAnimationLoop, so the two can be
                        // swapped without touching the arguments. The player's result is passed on
                        // to the script, as in the other play methods.
                        return p.PlayAnimationOnce(name, std::move(cb), t.value_or(0));
                    },
                    "animationName, callback, animationTime",
                    "Plays an animation once; the callback runs when it has played (animationTime: its length)")
            .Method("GetFrameNow", &P::GetFrameNow, "", "The frame the shader shows now")
            .Method("SetSpeedScale", &P::SetSpeedScale, "scale", "A new speed without a jump")
            .Method("Pause", &P::Pause, "", "Freezes the current frame")
            .Method("Resume", &P::Resume, "", "Goes on from the paused frame")
            .Method("SetLoopOffset", &P::SetLoopOffset, "offset", "A new loop phase")
            .Method("SetColorTint", &P::SetColorTint, "tint, strength", "Tints the quad")
            .Method("PlayEffect", [](P& p, int type, bool reset) { p.PlayEffect(static_cast<Type>(type), reset); },
                    "type, reset", "Switches to an effect material (timed effects return by themselves with reset)");
        Class<CaptureScreen>("CaptureScreen", "Reads the rendered screen into a texture at the end of the frame.")
            .Base<Component>()
            .Method("Capture", [](CaptureScreen& c, int w, int h, lua::LuaFunction fn) { c.Capture(w, h, std::move(fn)); },
                    "width, height, function", "Calls the function with a 24-bit RGB texture of the screen");
    });
}

}  // namespace keel
