/*
 * Builds a complete engine scene in memory, so that a benchmark only has to choose how many
 * players it wants. The constructor makes the shader, material and page textures first, because
 * the JSON record for the collection stores references to them. AddPlayers then creates objects
 * that all share that one collection. The scene owns the engine and must outlive any raw player
 * pointer taken from it.
 */
#pragma once
// A sprite-sheet scene for the animation and rendering benchmarks: the sample's shader, one
// collection with two 256 x 256 pages of 4 x 4 cells, and players spread over a 1334 x 750 screen
// under an orthographic camera (one unit a pixel).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "animation/EfficientAnimationPlayer.h"
#include "platform/Engine.h"
#include "platform/Screen.h"
#include "platform/assets/AssetRef.h"
#include "platform/physics/Camera.h"
#include "platform/render/Graphics.h"

namespace keel::bench {

using nlohmann::json;

// Reads the shader text from the source tree at run time. If the file can't be opened, the result
// is an empty string.
inline std::string SheetShaderSource() {
    std::ifstream f(std::string(KEEL_BENCH_SOURCE_DIR) + "/sample/Assets/BundleResources/Anim/Shaders/EfficientAnimation.shader");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct SpriteScene {
    std::unique_ptr<Engine> engine;
    Graphics* graphics = nullptr;
    Ref<Shader> shader;
    Ref<Material> base;
    std::vector<Ref<Texture2D>> pages;
    Ref<DataAsset> collection;
    std::vector<Ref<EfficientAnimationPlayer>> players;

    // spriteHalf is half a quad's edge: the default 24 gives 48 x 48 quads, which overlap on the
    // 26-unit grid of AddPlayers.
    explicit SpriteScene(float spriteHalf = 24) {
        engine = std::make_unique<Engine>();
        engine->service<Screen>().SetSize(1334, 750);
        graphics = &engine->service<Graphics>();
        shader = Shader::Parse(SheetShaderSource(), "");
        graphics->RegisterShader(shader);
        base = Material::Create("", "base");
        base->SetShader(shader);
        auto cam = engine->CreateObject("camera");
        cam->transform().SetPosition({0, 0, -10});
        auto c = cam->AddComponent<Camera>();
        c->SetOrthographic(true);
        // Half the screen height of 750, which makes one unit one pixel.
        c->SetOrthographicSize(375);
        c->SetClearFlags(CameraClearFlags::SolidColor);
        json atlases = json::array();
        for (int p = 0; p < 2; ++p) {
            auto t = Texture2D::Create(256, 256, "page");
            // Blue tells pages and cells apart: page 1 at x 200, y 70 gives 120 + (3 + 1) * 8 =
            // 152. The largest value is 168, so the cast to a byte loses nothing.
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 256; ++x)
                    t->SetPixel(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                       static_cast<std::uint8_t>(p * 120 + (x / 64 + y / 64) * 8), 255});
            pages.push_back(t);
            const json corners = {{-spriteHalf, -spriteHalf, 0}, {spriteHalf, -spriteHalf, 0}, {spriteHalf, spriteHalf, 0}, {-spriteHalf, spriteHalf, 0}};
            atlases.push_back({{"id", 1000 + p}, {"atlasId", -1}, {"texture", SaveAssetRef(t)},
                               {"offsetAndScale", {0, 0, 1, 1}}, {"colNumber", 4}, {"rowNumber", 4},
                               {"animationLocations",
                                {{{"LocationMin", 0}, {"LocationMax", 7}, {"FPS", 12}, {"vertices", corners}},
                                 {{"LocationMin", 8}, {"LocationMax", 15}, {"FPS", 8}, {"vertices", corners}}}}});
        }
        // Names and locations pair up by position: "slime_attack" is fourth and gets {1, 1}, the
        // second animation of the second page.
        const json record = {{"firstId", 1000},
                             {"roleAndAnimationNames", {"hero_idle", "hero_attack", "slime_idle", "slime_attack"}},
                             {"animationLoactions", {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
                             {"atlasInfos", atlases},
                             {"defaultMaterial", SaveAssetRef(base)}};
        collection = DataAsset::Create("bench", AnimationCollectionInfo::kRecordType, record);
    }
    // Players go first, then the engine, while the scene still holds its assets. Left to member
    // order, the engine would be destroyed last, after them.
    ~SpriteScene() {
        players.clear();
        engine.reset();
    }

    // n players over the screen on a grid; `pagesUsed` 1 puts them all on the first page.
    void AddPlayers(int n, int pagesUsed) {
        // 50 columns and 28 rows hold 1,400 players, from x -640 to 634 and y -350 to 352. Player
        // 1,400 lands on player 0 again, so larger counts stack up.
        const int cols = 50;
        for (int i = 0; i < n; ++i) {
            auto o = engine->CreateObject("sprite");
            o->transform().SetPosition({-640.0f + static_cast<float>(i % cols) * 26, -350.0f + static_cast<float>(i / cols % 28) * 26, 0});
            // Lives until the end of this pass, so it closes only after the collection and both
            // names are set.
            Engine::AwakeBatch batch(*engine);
            o->AddComponent<MeshFilter>();
            o->AddComponent<MeshRenderer>();
            auto p = o->AddComponent<EfficientAnimationPlayer>();
            p->SetAnimationCollectionInfo(collection);
            // With two pages, odd players are slimes; every third player attacks. Player 3 is thus
            // a slime attacking, player 4 a hero idling.
            p->thisRoleName = pagesUsed > 1 && i % 2 ? "slime" : "hero";
            p->thisAnimationName = i % 3 ? "idle" : "attack";
            players.push_back(p);
        }
    }
};

}  // namespace keel::bench
