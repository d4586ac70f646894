#pragma once
// Sprite-sheet animation fixtures: the sample's sprite-sheet shader, material templates for the
// base and the effects, atlas pages whose cells each have their own colour (so a picture tells
// which cell is shown), collections built as data assets, and players made the way an object
// template makes them.
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "animation/EfficientAnimationPlayer.h"
#include "platform/assets/AssetRef.h"
#include "render/RenderFixture.h"

namespace keel::test {

using nlohmann::json;
using AnimType = EfficientAnimationShaderType;

// Cell k of a page is filled with red 8 + 15 k, green `green`, blue 200.
inline Rgba32 CellColor(int k, std::uint8_t green) {
    return {static_cast<std::uint8_t>(8 + 15 * k), green, 200, 255};
}
inline int CellOf(Rgba32 c) { return static_cast<int>(std::lround((c.r - 8) / 15.0)); }

class AnimationTest : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        std::string why;
        const std::string src =
            ReadFile(std::filesystem::path(SourceDir()) / "sample/Assets/BundleResources/Anim/Shaders/EfficientAnimation.shader");
        sheet = Shader::Parse(src, "", "", &why);
        ASSERT_TRUE(sheet) << why;
        graphics->RegisterShader(sheet);
        base = Template("base");
        gray = Template("gray", "EFFECT_GRAY");
        dissipation = Template("dissipation", "EFFECT_DISSIPATION", 1.5f);
        flash = Template("flash", "EFFECT_FLASH", 0.5f);
        flash->SetColor("_FlashColor", {1, 1, 1, 1});
        scale = Template("scale", "EFFECT_SCALE", 1.0f);
        scale->SetFloat("_ScaleAmount", 0.5f);
    }
    Ref<Material> Template(const std::string& name, const char* keyword = nullptr, float effectTime = 0) {
        auto m = Material::Create("", name);
        m->SetShader(sheet);
        m->EnableKeyword("_PREVIEWMODE");  // templates are previewed; players switch it off
        if (keyword) m->EnableKeyword(keyword);
        if (effectTime > 0) m->SetFloat("_EffectTime", effectTime);
        return m;
    }

    // A page of cols x rows cells of `cell` pixels, point sampled (kept alive by the fixture, as
    // a loaded bundle would keep it).
    Ref<Texture2D> Page(int cols, int rows, int cell, std::uint8_t green) {
        auto t = Texture2D::Create(cols * cell, rows * cell, "page");
        pages.push_back(t);
        t->SetFilterMode(FilterMode::Point);
        for (int y = 0; y < rows * cell; ++y)
            for (int x = 0; x < cols * cell; ++x) {
                // A white mark in each cell's top-left corner shows which way up the cell is drawn.
                const bool mark = x % cell >= 1 && x % cell <= 2 && y % cell >= 1 && y % cell <= 2;
                t->SetPixel(x, y, mark ? Rgba32{255, 255, 255, 255} : CellColor((y / cell) * cols + x / cell, green));
            }
        return t;
    }

    static json Corners(float half) {
        return json::array({{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}});
    }
    static json Location(const std::string& role, const std::string& anim, int min, int max, int fps, float half = 8) {
        return {{"AnimationID", min}, {"RoleName", role}, {"AnimationName", anim}, {"LocationMin", min},
                {"LocationMax", max}, {"FPS", fps},       {"aspect", 1.0},       {"vertices", Corners(half)}};
    }
    json PageJson(int id, const Ref<Texture2D>& tex, int cols, int rows, json locations, int atlasId = -1) {
        return {{"id", id},          {"atlasId", atlasId},  {"texture", SaveAssetRef(tex)},
                {"offsetAndScale", {0, 0, 1, 1}},           {"colNumber", cols},
                {"rowNumber", rows}, {"colBlank", 0},       {"rowBlank", 0},
                {"animationLocations", std::move(locations)}};
    }
    // The standard collection: page firstId (4 x 4 cells of 8 px) with hero_idle (cells 0..7,
    // 10 fps), hero_attack_2 (8..11, 4 fps); page firstId + 1 (2 x 2) with slime_bounce (0..3,
    // 2 fps). Effect materials: gray, dissipation, flash, scale.
    json StandardRecord(int firstId, std::uint8_t green = 40) {
        json pages = json::array();
        pages.push_back(PageJson(firstId, Page(4, 4, 8, green), 4, 4,
                                 {Location("hero", "idle", 0, 7, 10), Location("hero", "attack_2", 8, 11, 4)}));
        pages.push_back(PageJson(firstId + 1, Page(2, 2, 8, green), 2, 2, {Location("slime", "bounce", 0, 3, 2)}));
        return {{"firstId", firstId},
                {"collectionName", "standard"},
                {"roleAndAnimationNames", {"hero_idle", "hero_attack_2", "slime_bounce"}},
                {"animationLoactions", {{0, 0}, {0, 1}, {1, 0}}},
                {"atlasInfos", pages},
                {"defaultMaterial", SaveAssetRef(base)},
                {"effectShaderTypes", {"Gray", "Dissipation", "Flash", "Scale"}},
                {"effectMaterials", {SaveAssetRef(gray), SaveAssetRef(dissipation), SaveAssetRef(flash), SaveAssetRef(scale)}}};
    }
    Ref<DataAsset> Collection(const json& record, const std::string& name = "heroes") {
        std::string why;
        auto a = DataAsset::Create(name, AnimationCollectionInfo::kRecordType, record, "", &why);
        EXPECT_TRUE(a && a->As<AnimationCollectionInfo>()) << why;
        return a;
    }

    // An object with a mesh filter, a mesh renderer and a player whose fields are set before it
    // wakes (as an object template sets them).
    Ref<EfficientAnimationPlayer> Player(const Ref<DataAsset>& collection, const std::string& role,
                                         const std::string& anim, Vector3 pos = {}, const std::string& name = "sprite",
                                         bool filter = true, bool renderer = true) {
        auto o = engine->CreateObject(name);
        o->transform().SetPosition(pos);
        Ref<EfficientAnimationPlayer> p;
        {
            Engine::AwakeBatch batch(*engine);
            if (filter) o->AddComponent<MeshFilter>();
            if (renderer) o->AddComponent<MeshRenderer>();
            p = o->AddComponent<EfficientAnimationPlayer>();
            p->SetAnimationCollectionInfo(collection);
            p->thisRoleName = role;
            p->thisAnimationName = anim;
        }
        return p;
    }

    // The cell shown at a screen pixel (from the top-left).
    int CellAt(int x, int y) { return CellOf(At(Picture(), x, y)); }

    Ref<Shader> sheet;
    Ref<Material> base, gray, dissipation, flash, scale;
    std::vector<Ref<Texture2D>> pages;
};

}  // namespace keel::test
