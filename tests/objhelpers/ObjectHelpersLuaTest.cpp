/*
 * Runs Lua scripts against the bound object helpers and checks their results, error texts and
 * effects on the engine from C++. Eval runs a chunk and hands back its value, and ErrorOf gives
 * the message of a chunk that fails. Names assigned without local are Lua globals and carry
 * objects from one chunk to the next within a test, so the order of the chunks matters.
 */
#include <gtest/gtest.h>

#include "lua/bind/Bind.h"
#include "platform/DeviceInfo.h"
#include "platform/Engine.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/physics/Camera.h"
#include "pool/PhysicsLua.h"
#include "resources/ResMgrLua.h"
#include "support/LuaTestSupport.h"
#include "support/TestSupport.h"
#include "util/PointerRecord.h"
#include "util/objects/ObjectHelpersLua.h"

namespace keel::lua {
namespace {

// Registers the asset and physics bindings beside the helpers' own, because the scripts also pass
// object templates and read raycast hits.
class HelpersLua : public test::LuaEngineTest {
protected:
    void Describe() override {
        DescribeObjectHelpersLua();
        // The asset kinds and the physics types that some helpers take or give.
        DescribeAssetsLua();
        DescribePhysicsLua();
    }
};

TEST_F(HelpersLua, ObjectUtilOverloadsPickTheirFormByArgumentTypes) {
    Eval(R"(
        U = keel.ObjectUtil
        parent = keel.SceneObject.New("parent")
        parent.transform.position = keel.Vector3(10, 0, 0)
        child = keel.SceneObject.New("child")
        U.SetParent(child, parent)
        U.SetObjectTransform(child, 1, 2, 3)
    )");
    EXPECT_TRUE(Eval("return U.GetLocalPosition(child) == keel.Vector3(1, 2, 3)").asBool());
    // SetObjectTransform writes the local position: (1, 2, 3) under a parent at (10, 0, 0) is (11,
    // 2, 3) in the world.
    EXPECT_TRUE(Eval("return child.transform.position == keel.Vector3(11, 2, 3)").asBool());
    Eval("U.SetObjectTransform(child.transform, keel.Vector3(4, 5, 6))");
    EXPECT_TRUE(Eval("return U.GetLocalPosition(child.transform) == keel.Vector3(4, 5, 6)").asBool());
    Eval("U.SetObjectTransform(child, keel.Vector3(0, 1, 0)); U.SetScale(child.transform, 2, 2, 2)");
    EXPECT_TRUE(Eval("return child.transform.localScale == keel.Vector3(2, 2, 2)").asBool());
    Eval("U.SetScale(U.GetTransform(child), keel.Vector3(1, 3, 1))");
    EXPECT_TRUE(Eval("return child.transform.localScale == keel.Vector3(1, 3, 1)").asBool());
    // A nil parent detaches the child but keeps its place in the world: local (0, 1, 0) under (10,
    // 0, 0) becomes (10, 1, 0).
    Eval("U.SetParent(child.transform, nil)");
    EXPECT_TRUE(Eval("return child.transform.parent == nil and child.transform.position == keel.Vector3(10, 1, 0)").asBool());

    // Missing objects, transforms and the missing camera.
    EXPECT_NE(ErrorOf("U.SetActive(nil, true)").find("ObjectUtil.SetActive: the object is missing"), std::string::npos);
    EXPECT_NE(ErrorOf("U.SetObjectTransform(nil, 1, 2, 3)").find("missing"), std::string::npos);
    // Has to run before the chunk below creates an object tagged MainCamera.
    EXPECT_NE(ErrorOf("U.GetCameraTran()").find("there is no main camera"), std::string::npos);
    // Two numbers after the object fit neither the three-number form nor the Vector3 form.
    EXPECT_NE(ErrorOf("U.SetObjectTransform(child, 1, 2)").find("no form of 'ObjectUtil.SetObjectTransform'"),
              std::string::npos);

    Eval(R"(
        local cam = keel.SceneObject.New("Main Camera")
        cam.tag = "MainCamera"
        cam:AddComponent("Camera")
        U.SetCameraPos(0, 10, 0)
    )");
    // The frame time must be set before the call, as it decides how far the camera moves. Half the
    // way from (0, 10, 0) to (4, 10, 8) is (2, 10, 4). The height stays the camera's own, and vec3
    // holds the target, not the point reached.
    Tick(1, 0.1f);  // half the way per call
    Eval("U.LerpCameraPos(4, 8)");
    EXPECT_TRUE(Eval("return U.GetCameraTran().position == keel.Vector3(2, 10, 4)").asBool());
    EXPECT_TRUE(Eval("return U.vec3 == keel.Vector3(4, 10, 8)").asBool());
    Eval("U.DestoryObj(parent)");
    Tick();
    EXPECT_FALSE(Eval("return parent:IsAlive()").asBool());
}

TEST_F(HelpersLua, CsvTablesCrossAsDataTables) {
    env->Globals().Set("dir", tmp.str());
    Eval(R"(
        local t = keel.DataTable.New()
        t:AddColumn("id"); t:AddColumn("name")
        t:AddRow({2, "b,c"}); t:AddRow({1.5, true}); t:AddRow({"3"})
        keel.CSVFileHelper.SaveCSV(t, dir .. "/out.csv")
        back = keel.CSVFileHelper.OpenCSV(dir .. "/out.csv")
    )");
    EXPECT_EQ(test::ReadFile(tmp.path() / "out.csv"), "\xEF\xBB\xBFid,name\n2,\"b,c\"\n1.5,true\n3,\n");
    EXPECT_EQ(Eval("return table.concat(back.columns, '|')").asString(), "id|name");
    // Reading splits the quoted b,c, so the cell is "b and the rest is dropped. Lua indexes count
    // from 1: Get(2, 1) is the first cell of the second row, 1.5.
    EXPECT_EQ(Eval("return back.rowCount .. ' ' .. back.rows[1][2] .. ' ' .. back:Get(2, 1)").asString(), "3 \"b 1.5");
    EXPECT_EQ(Eval("return back.sort").asString(), "id asc");
    auto firstColumn = [&](const std::string& view) {
        return Eval("local out = {} for _, r in ipairs(" + view + ") do out[#out+1] = r[1] end return table.concat(out, ',')")
            .asString();
    };
    EXPECT_EQ(firstColumn("back:DefaultView()"), "1.5,2,3");
    EXPECT_EQ(firstColumn("back:DefaultView('id desc')"), "3,2,1.5");
    EXPECT_EQ(firstColumn("back.rows"), "2,1.5,3");
    EXPECT_NE(ErrorOf("back.sort = 'nope'").find("Cannot find column nope."), std::string::npos);
    EXPECT_NE(ErrorOf("keel.CSVFileHelper.OpenCSV(dir .. '/missing.csv')").find("Could not find file '"),
              std::string::npos);
    EXPECT_NE(ErrorOf("local t = keel.DataTable.New(); t:AddColumn('a'); t:AddRow({1, 2})").find("2 values for 1 columns"),
              std::string::npos);
    // A table is not accepted as a cell value. The row is argument 2 because the colon call passes
    // the DataTable itself as argument 1.
    EXPECT_NE(ErrorOf("local t = keel.DataTable.New(); t:AddColumn('a'); t:AddRow({{}})").find("bad argument #2"),
              std::string::npos);
}

TEST_F(HelpersLua, ToolExtensionsOverLuaTables) {
    Eval("T = keel.ToolExtensions");
    // Each case is a chunk and the text it must give. KFilter passes the item to the predicate for
    // a list and closes the gaps, but passes key and value for a keyed table. KJoin writes no
    // separator before the first text, so two leading empty strings vanish while a later one
    // leaves a,,b. SubArray counts its start from 0, so start 1 and count 2 give 2,3. AddRange
    // returns true if all values were new; with z already present it returns false and still adds
    // w.
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return table.concat(T.KFilter({5, 1, 4, 2}, function(x) return x % 2 == 0 end), ',')", "4,2"},
        {"local m = T.KFilter({a = 1, b = 2, c = 3}, function(k, v) return v ~= 2 end)"
         " return tostring(m.a) .. tostring(m.b) .. tostring(m.c)",
         "1nil3"},
        {"return #T.KFilter(nil, function() return true end)", "0"},
        {"return table.concat(T.KFirst({1, 2, 3}, 2), ',') .. '/' .. #T.KFirst({1}, 5) .. '/' .. #T.KFirst(nil, 1)", "1,2/1/0"},
        {"return table.concat(T.KLast({1, 2, 3}, 2), ',') .. '/' .. #T.KLast({1, 2}, 9) .. '/' .. #T.KLast({1}, 0)", "2,3/2/0"},
        {"return tostring(T.KFirstOrDefault({})) .. T.KFirstOrDefault({7, 8}) .. T.KLastOrDefault({7, 8}) .. tostring(T.KLastOrDefault(nil))",
         "nil78nil"},
        {"return T.KJoin({'', '', 'a', '', 'b'}, ',') .. '/' .. T.KJoin({}, ',') .. '/' .. T.KJoin({1, 2.5, true}, ' ')",
         "a,,b//1 2.5 true"},
        {"return table.concat(T.KUnion({1, 2, 1, 3}, {1, 2, 1, 3}), ',')", "1,2,3"},
        {"return table.concat(T.KUnion({'a', 'B'}, {'b', 'c'}, function(x, y) return x:lower() == y:lower() end), ',')", "a,B,c"},
        {"return table.concat(T.SubArray({1, 2, 3, 4}, 1, 2), ',') .. '/' .. #T.SubArray({1}, 1, 0)", "2,3/0"},
        {"local s = {x = true} local all = T.AddRange(s, {'y', 'z'}) local some = T.AddRange(s, {'z', 'w'})"
         " return tostring(all) .. tostring(some) .. tostring(s.w)",
         "truefalsetrue"},
        {"return tostring(T.KContains({keel.Vector3(1, 2, 3)}, keel.Vector3(1, 2, 3))) .. tostring(T.KContains({1, 2}, 3))",
         "truefalse"},
        {"local src = {1, 2} local copy = T.KToList(src) copy[1] = 9 return src[1] .. #T.KToArray({1, 2, 3})", "13"},
        {"local l = {} for i = 1, 20 do l[i] = i end T.Shuffle(l) table.sort(l)"
         " for i = 1, 20 do if l[i] ~= i then return 'lost ' .. i end end return 'kept all'",
         "kept all"},
    };
    for (const auto& c : cases) {
        LuaValue v = Eval(c.code);
        // A chunk that returns a bare count yields a Lua integer, which is turned into text to
        // match the expected column.
        EXPECT_EQ(v.isString() ? v.asString() : std::to_string(v.asInteger()), c.expected) << c.code;
    }

    // Start 1 plus count 2 reaches 3, past the 2 items.
    EXPECT_NE(ErrorOf("T.SubArray({1, 2}, 1, 2)").find("outside the source of 2 items"), std::string::npos);
    EXPECT_NE(ErrorOf("T.SubArray({1, 2}, -1, 1)").find("outside"), std::string::npos);
    EXPECT_NE(ErrorOf("T.KFilter({1}, function() error('filter broke') end)").find("filter broke"), std::string::npos);
    // KJoin refuses nil, whereas KFilter and KFirst treat it as an empty list.
    EXPECT_NE(ErrorOf("T.KJoin(nil, ',')").find("bad argument #1 to 'ToolExtensions.KJoin' (table expected, got nil)"),
              std::string::npos);
    // The values become keys of the target table, and Lua does not allow NaN as a key.
    EXPECT_NE(ErrorOf("T.AddRange({}, {0/0})").find("NaN"), std::string::npos);
    EXPECT_NE(ErrorOf("T.KJoin({setmetatable({}, {__tostring = function() error('no text') end})}, ',')").find("no text"),
              std::string::npos);
    // The environment is intact after those errors.
    EXPECT_EQ(Eval("return T.KJoin({'ok'}, ',')").asString(), "ok");
}

TEST_F(HelpersLua, SpritesChildrenVibrationAndClicksFromScripts) {
    auto tpl = ObjectTemplate::Parse("Cell", AsSpan(R"({"name": "Cell", "components": [{"kind": "SpriteRenderer"}]})"));
    ASSERT_NE(tpl, nullptr);
    env->Globals().Set("tpl", LuaValue(LuaObject{tpl, "ObjectTemplate"}));
    // AttachChild clones its second argument under the parent, and that may be a template or a
    // live scene object.
    Eval(R"(
        U = keel.ObjectUtil
        parent = keel.SceneObject.New("parent")
        cell = U.AttachChild(parent, tpl)
        copy = U.AttachChild(parent, cell)
        sr = cell:GetComponent("SpriteRenderer")
        U.ReSetSpriteRendererColor(sr, 1, 0.5, 0.25, 1)
        U.ReSetSpriteRendererAlpha(sr, 0.5)
        U.SetTexture(cell, nil)
        U.Vibrate()
    )");
    EXPECT_TRUE(Eval("return cell.name == 'Cell(Clone)' and cell.transform.parent == parent.transform").asBool());
    // Each cloning appends (Clone), so a copy of the copy carries it twice.
    EXPECT_TRUE(Eval("return copy.name == 'Cell(Clone)(Clone)' and copy.transform.parent == parent.transform").asBool());
    // The alpha call replaces the fourth part alone, 1 by 0.5, and keeps the colour set before it.
    EXPECT_TRUE(Eval("return sr.color == keel.Color(1, 0.5, 0.25, 0.5) and sr.sprite == nil").asBool());
    EXPECT_EQ(engine->service<DeviceInfo>().vibrateCount(), 1);
    EXPECT_NE(ErrorOf("U.SetTexture(parent, nil)").find("the object has no sprite renderer"), std::string::npos);
    EXPECT_NE(ErrorOf("U.AttachChild(nil, tpl)").find("ObjectUtil.AttachChild: the object is missing"),
              std::string::npos);

    Eval(R"(
        cam = keel.SceneObject.New("cam"):AddComponent("Camera")
        target = keel.SceneObject.New("target")
        target.transform.position = keel.Vector3(0, 0, 10)
        target:AddComponent("BoxCollider")
    )");
    // GetClickObject is given just the camera and takes the point from the recorded press, so the
    // press has to come first.
    PointerRecord::RecordPress({667, 375});
    EXPECT_EQ(Eval("return keel.Util.GetClickObject(cam)").asString(), "target");
    EXPECT_TRUE(Eval("return keel.Util.GetClickObject(nil) == nil").asBool());
    // Raycast returns a flag and a hit. The box is one unit deep around z = 10, so its near face
    // lies at 10 - 0.5 = 9.5, the distance reported.
    EXPECT_EQ(Eval("local ok, hit = keel.Util.Raycast(keel.Vector3(0, 0, 0), keel.Vector3(0, 0, 1), 50)"
                   " return tostring(ok) .. ' ' .. hit.distance .. ' ' .. hit.collider.sceneObject.name")
                  .asString(),
              "true 9.5 target");
    // A range of 5 ends short of that face, and the missing hit is nil.
    EXPECT_TRUE(Eval("local ok, hit = keel.Util.Raycast(keel.Vector3(0, 0, 0), keel.Vector3(0, 0, 1), 5)"
                     " return ok == false and hit == nil")
                    .asBool());
}

}  // namespace
}  // namespace keel::lua
