/*
 * Drives EfficientAnimationPlayer through its life: set-up from a collection record, plays,
 * pauses, speed changes, effects and release. Players of a collection share materials, property
 * blocks and name tables in static registries, keyed by page id or by the collection's firstId and
 * released by reference count. What a player shows is checked through the vectors it writes into
 * its mesh's UV channels and through GetFrameNow, which works from the same shader time. Time
 * moves only with Tick, so the steps are mostly multiples of 1/8 s, which a float holds exactly
 * and which let the tests hit limits such as "not yet at exactly 2 s". The last test covers the
 * records themselves, refused before a player sees them.
 */
#include <gtest/gtest.h>

#include "animation/AnimationFixture.h"
#include "platform/Error.h"

namespace keel {
namespace {

using test::AnimationTest;
using test::AnimType;
using test::json;
using P = EfficientAnimationPlayer;

// The count is kept per collection under its firstId, while materials and property blocks are kept
// per page, so two players on different pages still share one count.
TEST_F(AnimationTest, PlayersOfOneCollectionShareRegistriesUntilTheLastOneGoes) {
    auto asset = Collection(StandardRecord(1000));
    auto a = Player(asset, "hero", "idle");
    auto b = Player(asset, "slime", "bounce");
    auto& reg = P::Registries();
    ASSERT_TRUE(a->initialized());
    ASSERT_TRUE(b->initialized());
    EXPECT_EQ(reg._collectionReferenceCount[1000], 2);
    // Holding this reference keeps the old material alive after its release. A rebuilt one
    // therefore cannot land at the same address and pass for the old one in the last comparison.
    const Ref<Material> page0 = reg._materialAll.at(1000);
    EXPECT_EQ(a->meshRenderer()->sharedMaterial(), page0);
    EXPECT_EQ(b->meshRenderer()->sharedMaterial(), reg._materialAll.at(1001));
    EXPECT_EQ(a->GetRoleNames(), (std::vector<std::string>{"hero", "slime"}));
    // Split at the first "_" only.
    EXPECT_EQ(*a->GetAnimationNames("hero"), (std::vector<std::string>{"idle", "attack_2"}));
    EXPECT_FALSE(a->GetAnimationNames("nobody"));

    engine->DestroyImmediate(a->sceneObject());
    EXPECT_EQ(reg._materialAll.at(1000), page0);  // one player left: kept
    EXPECT_TRUE(reg._animationCollectionInit[1000]);
    engine->DestroyImmediate(b->sceneObject());
    // The last player takes the whole collection with it: both pages' entries go, including page
    // 1001, and the init flag drops so that a later player builds them again.
    EXPECT_FALSE(reg._animationCollectionInit[1000]);
    EXPECT_FALSE(reg._materialAll.count(1000));
    EXPECT_FALSE(reg._propertyBlockAll.count(1001));
    EXPECT_FALSE(reg._roleAnimationsIDDictionary.count(1000));
    EXPECT_EQ(reg._collectionReferenceCount.at(1000), 0);  // the entry stays

    auto c = Player(asset, "hero", "idle");
    ASSERT_TRUE(c->initialized());
    EXPECT_NE(reg._materialAll.at(1000), page0);  // rebuilt
    EXPECT_EQ(reg._collectionReferenceCount[1000], 1);
}

// A third page and a shorter effect list let the page step and the effect step in the render
// queues be told apart.
TEST_F(AnimationTest, InitialisationSetsQueuesOrdersNamesAndPageValues) {
    json rec = StandardRecord(3000);
    rec["atlasInfos"].push_back(PageJson(3002, Page(2, 2, 8, 0), 2, 2, {Location("extra", "one", 0, 0, 1)}));
    rec["roleAndAnimationNames"].push_back("extra_one");
    // The pair is a page index and a location index within that page, and it stands at the same
    // position as "extra_one" in the name list. The two lists must grow together or the record is
    // refused.
    rec["animationLoactions"].push_back({2, 0});
    rec["effectShaderTypes"] = {"Gray", "Flash"};
    rec["effectMaterials"] = json::array({SaveAssetRef(gray), SaveAssetRef(flash)});
    auto p = Player(Collection(rec), "hero", "idle");
    auto& reg = P::Registries();
    // The order rises by one for each 1000 of firstId: 1000 gives -9999, 2000 gives -9998 and 3000
    // gives -9997. Later collections are thus drawn over earlier ones.
    EXPECT_EQ(p->meshRenderer()->sortingOrder(), -9997);
    for (int page : {3000, 3001, 3002}) {
        const Ref<Material>& m = reg._materialAll.at(page);
        EXPECT_EQ(m->renderQueue(), 3000 + (page - 3000));
        EXPECT_EQ(m->name(), std::to_string(page));
        // The preview keyword must be off on the materials used at run time, whereas an effect's
        // own keyword, such as EFFECT_FLASH below, has to survive the copying.
        EXPECT_FALSE(m->IsKeywordEnabled("_PREVIEWMODE"));
        EXPECT_EQ(m->shader(), sheet);
    }
    const auto& effects = *reg._effectMaterialAll.at(3000);
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(effects[0]->renderQueue(), 3100);
    EXPECT_EQ(effects[1]->renderQueue(), 3200);
    EXPECT_EQ(effects[1]->name(), "flash");  // copies keep the template's name
    EXPECT_TRUE(effects[1]->IsKeywordEnabled("EFFECT_FLASH"));
    EXPECT_FALSE(effects[1]->IsKeywordEnabled("_PREVIEWMODE"));
    EXPECT_EQ(*reg._effectMaterialTypeAll.at(3000), (ShaderTypeList{AnimType::Gray, AnimType::Flash}));
    // Effects step by 100 and pages by 1: the first effect on the third page gets 3000 + 100 + 2 =
    // 3102.
    EXPECT_EQ(reg._effectMaterialAll.at(3002)->at(0)->renderQueue(), 3102);
    // The grid and the texture travel in a property block per page, here the 2 x 2 second page
    // rather than the 4 x 4 first.
    const MaterialPropertyBlock& block = *reg._propertyBlockAll.at(3001);
    EXPECT_EQ(block.GetInt("_ColNum"), 2);
    EXPECT_EQ(block.GetInt("_RowNum"), 2);
    EXPECT_TRUE(block.GetTexture("_MainTex"));
    // The start animation plays looping from a random phase.
    EXPECT_TRUE(p->loop);
    // The phase is random, so only its range can be checked.
    EXPECT_GE(p->loopOffset, 0.0f);
    EXPECT_LE(p->loopOffset, 1.0f);
    EXPECT_EQ(p->mesh()->vertices()[2], (Vector3{8, 8, 0}));
}

// With an atlasId, a page's registry entries point to the very objects of the named page, which
// saves materials but ties the lifetimes of two collections together.
TEST_F(AnimationTest, APageWithAnAtlasIdGetsThatPagesMaterialObjects) {
    auto first = Player(Collection(StandardRecord(1000)), "hero", "idle");
    json rec = StandardRecord(2000);
    // Page 2000 now borrows from page 1001, the second page of the first collection.
    rec["atlasInfos"][0]["atlasId"] = 1001;
    auto second = Player(Collection(rec, "sharing"), "hero", "idle");
    auto& reg = P::Registries();
    EXPECT_EQ(reg._materialAll.at(2000), reg._materialAll.at(1001));
    EXPECT_EQ(reg._effectMaterialAll.at(2000), reg._effectMaterialAll.at(1001));
    EXPECT_EQ(reg._effectMaterialTypeAll.at(2000), reg._effectMaterialTypeAll.at(1001));
    EXPECT_NE(reg._propertyBlockAll.at(2000), reg._propertyBlockAll.at(1001));  // its own page values
    // Releasing the first collection leaves the lists the second one still uses.
    engine->DestroyImmediate(first->sceneObject());
    // Destroying the first player removes the first collection's entries, but the shared list must
    // not be emptied on the way, since 2000 still refers to it. PlayEffect then looks its material
    // up in that list.
    EXPECT_EQ(reg._effectMaterialAll.at(2000)->size(), 4u);
    second->PlayEffect(AnimType::Flash, false);
    EXPECT_EQ(second->playShaderType, AnimType::Flash);
}

// Page ids are keys into registries common to all collections, so a second owner of an id would
// overwrite the first one's texture and grid.
TEST_F(AnimationTest, APageIdOfAnotherLiveCollectionFailsTheInitialisation) {
    auto first = Player(Collection(StandardRecord(1000, 40)), "hero", "idle");
    json rec = StandardRecord(2000, 90);
    rec["atlasInfos"][1]["id"] = 1000;  // taken by the first collection
    auto clash = Player(Collection(rec, "clash"), "hero", "idle", {}, "clash");
    EXPECT_EQ(log.Count(LogType::Exception,
                        "ArgumentError: clash: atlas page 1000 is already a page of the collection whose firstId is 1000"),
              1);
    EXPECT_FALSE(clash->initialized());
    auto& reg = P::Registries();
    // The refused initialisation must not have touched the entry: it still holds the first
    // collection's texture.
    EXPECT_EQ(reg._propertyBlockAll.at(1000)->GetTexture("_MainTex"), first->currentPage()->texture);
    // Once the first collection is gone, the id is free again.
    engine->DestroyImmediate(first->sceneObject());
    engine->DestroyImmediate(clash->sceneObject());
    // The same record that clashed now works, which shows that the conflict lies with live
    // collections and not with the record.
    auto later = Player(Collection(rec, "later"), "hero", "idle");
    EXPECT_TRUE(later->initialized());
    EXPECT_EQ(reg._propertyBlockAll.at(1000)->GetTexture("_MainTex"), later->animationCollectionInfo()->atlasInfos[1].texture);
}

// Each case gets its own object name, because the messages start with that name and are counted by
// exact text.
TEST_F(AnimationTest, BadSetUpsLogTheirMessagesAndLeaveThePlayerUninitialised) {
    auto asset = Collection(StandardRecord(1000));
    json noPages = StandardRecord(5000);
    // The three lists are emptied together, since a record whose names and locations differ in
    // number is refused before a player could be set up with it.
    noPages["atlasInfos"] = json::array();
    noPages["roleAndAnimationNames"] = json::array();
    noPages["animationLoactions"] = json::array();
    auto empty = Collection(noPages, "empty");
    struct Case {
        const char* name;
        Ref<DataAsset> collection;
        bool filter, renderer;
        const char* error;  // null: no error
    } cases[] = {
        {"no collection", nullptr, true, true, "noinfo : EfficientAnimationPlayer do not have AnimationCollectionInfo"},
        {"no mesh filter", asset, false, true,
         "nofilter : EfficientAnimationPlayer script can only add to game object with MeshFilter"},
        {"no mesh renderer", asset, true, false,
         "norenderer : EfficientAnimationPlayer script can only add to game object with MeshFilter"},
        {"no pages", empty, true, true, nullptr},
    };
    const char* names[] = {"noinfo", "nofilter", "norenderer", "nopages"};
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case and again before the later operations, so that each count covers
        // one stage only.
        log.Clear();
        auto p = Player(c.collection, "hero", "idle", {}, names[i++], c.filter, c.renderer);
        EXPECT_FALSE(p->initialized());
        if (c.error) {
            EXPECT_EQ(log.Count(LogType::Error, c.error), 1);
        } else {
            // A collection without pages fails quietly: the player stays uninitialised with no
            // error logged.
            EXPECT_TRUE(log.messages(LogType::Error).empty());
        }
        // Every later operation reports that it is not initialised.
        log.Clear();
        EXPECT_FALSE(p->PlayAnimationLoop("idle"));
        EXPECT_FALSE(p->SetRole("hero"));
        p->Pause();
        const std::string n = p->sceneObject().name();
        // Three operations give three reports in either case: three times "not init" with a
        // collection, or one of those and two about the missing collection without it.
        EXPECT_EQ(log.Count(LogType::Error, n + ": not init"), c.collection ? 3 : 1);
        if (!c.collection) {
            EXPECT_EQ(log.Count(LogType::Error, n + ": animationCollectionInfo is null"), 2);
        }
    }
}

// A player that fails at its start animation is marked initialised but was never added to the
// reference count, so its destruction must not subtract from it.
TEST_F(AnimationTest, AWrongStartAnimationFailsTheInitialisationAndTheFailedPlayerReleasesNothing) {
    auto asset = Collection(StandardRecord(1000));
    auto good = Player(asset, "hero", "idle");
    auto wrongAnim = Player(asset, "hero", "walk", {}, "walker");
    EXPECT_EQ(log.Count(LogType::Error, "can not find animation named walk"), 1);
    auto wrongRole = Player(asset, "ghost", "idle", {}, "ghost");
    // Both fail with an error in their initialisation; they count as initialised, not counted.
    EXPECT_EQ(log.Count(LogType::Exception,
                        "NullReferenceError: walker: initialisation needs an animation that played (no current page)"),
              1);
    EXPECT_EQ(log.Count(LogType::Exception,
                        "NullReferenceError: ghost: no animation table: the role ghost is not in the collection"),
              1);
    EXPECT_TRUE(wrongAnim->initialized());
    auto& reg = P::Registries();
    // Only the good player is counted. If the two failed ones subtracted on destruction, the count
    // would go from 1 to -1 and the good player's materials would be released under it.
    EXPECT_EQ(reg._collectionReferenceCount[1000], 1);
    // Destroying them must not release what the good player uses.
    engine->DestroyImmediate(wrongAnim->sceneObject());
    engine->DestroyImmediate(wrongRole->sceneObject());
    EXPECT_TRUE(reg._animationCollectionInit[1000]);
    EXPECT_TRUE(good->PlayAnimationOnce("attack_2"));
    EXPECT_EQ(reg._collectionReferenceCount[1000], 1);
}

// The channels carry all that the shader needs to find the frame from its own time, so a play
// writes them once and the mesh needs no update per frame.
TEST_F(AnimationTest, PlaysWriteTheChannelsOfThePart) {
    json rec = StandardRecord(1000);
    // "long" runs from cell 5 to cell 12, which is 8 frames across several rows of the 4 x 4 grid.
    rec["atlasInfos"][0]["animationLocations"].push_back(Location("hero", "long", 5, 12, 10));
    rec["atlasInfos"][0]["animationLocations"].push_back(Location("hero", "five", 0, 4, 10));
    rec["roleAndAnimationNames"].push_back("hero_long");
    rec["roleAndAnimationNames"].push_back("hero_five");
    rec["animationLoactions"].push_back({0, 2});
    rec["animationLoactions"].push_back({0, 3});
    auto p = Player(Collection(rec), "hero", "idle");
    // Moves the shader time off zero, so that a start time left unwritten would show in _uv2.z.
    Tick(3, 0.25f);  // shader time 0.75
    // Writing the field has no effect until the next play reads it. SetLoopOffset, used further
    // down, changes the running play.
    p->loopOffset = 0.5f;
    ASSERT_TRUE(p->PlayAnimationLoop("long"));
    // Cell 5 is column 1, row 1 in a grid four wide, and x and y hold these plus 0.5. z is the
    // last frame's index, 12 - 5 = 7, and w the frames per second after the speed scale.
    EXPECT_EQ(p->_uv1, (Vector4{1.5f, 1.5f, 7, 10}));
    // x is 0 for a loop and 1 for a play-once, y the loop's offset in frames, z the shader time at
    // the start and w the frame that a play-once starts from.
    EXPECT_EQ(p->_uv2, (Vector4{0, 4, 0.75f, 0}));
    EXPECT_EQ(p->_uv3, (Vector4{0, 0, 1, 1}));
    EXPECT_EQ(p->atlasId, 0);
    EXPECT_EQ(p->animationId, 2);
    EXPECT_EQ(p->thisAnimationName, "long");
    EXPECT_EQ(p->mesh()->uvs(1)[3], p->_uv1);
    EXPECT_EQ(p->mesh()->uvs(2)[0], p->_uv2);
    EXPECT_EQ(p->mesh()->uvs(0)[2], (Vector4{1, 1, 0, 0}));  // UV0.z stays 0
    p->SetLoopOffset(0.5f);
    EXPECT_EQ(p->_uv2.y, 4);  // 7 x 0.5 = 3.5, to even
    ASSERT_TRUE(p->PlayAnimationLoop("five"));
    EXPECT_EQ(p->_uv2.y, 2);  // 5 x 0.5 = 2.5, to even
    ASSERT_TRUE(p->PlayAnimationOnce("five"));
    EXPECT_EQ(p->_uv2.x, 1);
    p->SetColorTint({1, 0.5f, 0, 0.25f}, 2);
    // The second argument multiplies red, green and blue but not alpha, and results above 1 are
    // kept: 1 x 2 = 2, while alpha stays 0.25.
    EXPECT_EQ(p->color, (Color{2, 1, 0, 0.25f}));
    EXPECT_EQ(p->mesh()->colors()[1], p->color);
    // Unknown names are logged and change nothing; indexes out of range answer false.
    EXPECT_FALSE(p->PlayAnimationLoop("fly"));
    EXPECT_EQ(log.Count(LogType::Error, "can not find animation named fly"), 1);
    // Still "five", the last animation that was found.
    EXPECT_EQ(p->animationId, 3);
    // SetRole changes only where later plays look up their names. An unknown role leaves the
    // current one in place.
    EXPECT_TRUE(p->SetRole("slime"));
    EXPECT_FALSE(p->SetRole("ghost"));
    EXPECT_EQ(p->thisRoleName, "slime");
    EXPECT_TRUE(p->PlayAnimationLoop("bounce"));
    // atlasId is the page's index in the collection, not the page's id, which would be 1001.
    EXPECT_EQ(p->atlasId, 1);
}

TEST_F(AnimationTest, PlayOnceWithADurationSetsTheSpeedAndCallsBackAfterIt) {
    json rec = StandardRecord(1000);
    rec["atlasInfos"][0]["animationLocations"][0]["FPS"] = 10;  // idle: 8 frames at 10 fps
    auto p = Player(Collection(rec), "hero", "idle");
    EXPECT_EQ(p->callbacks(), 0u);  // a looping player has nothing to do each frame
    int called = 0;
    // At its own rate idle takes 8 / 10 = 0.8 s. To last 2 s it needs a scale of 0.8 / 2 = 0.4,
    // which gives 4 frames per second.
    ASSERT_TRUE(p->PlayAnimationOnce("idle", [&] { ++called; }, 2));
    EXPECT_FLOAT_EQ(p->speedScale, 0.4f);
    EXPECT_FLOAT_EQ(p->_uv1.w, 4);
    EXPECT_NE(p->callbacks(), 0u);
    // The callback needs the counted time to be greater than the duration, so it comes on the tick
    // after the 2 s are reached.
    Tick(8, 0.25f);  // exactly 2 s counted: not yet
    EXPECT_EQ(called, 0);
    EXPECT_EQ(p->GetFrameNow(), 7);  // clamped at the last frame
    Tick(1, 0.25f);
    EXPECT_EQ(called, 1);
    Tick(8, 0.25f);
    EXPECT_EQ(called, 1);
    // With the callback delivered, the player drops its per-frame work again.
    EXPECT_EQ(p->callbacks(), 0u);
    ASSERT_TRUE(p->PlayAnimationLoop("idle"));
    EXPECT_FLOAT_EQ(p->speedScale, 0.4f);  // stays for later plays
    EXPECT_FLOAT_EQ(p->_uv1.w, 4);
}

// At 0 fps an animation has no length to stretch, so no scale can be worked out from the duration
// and the present one has to stay.
TEST_F(AnimationTest, ADurationOnAStillLeavesTheSpeedForLaterPlays) {
    json rec = StandardRecord(1000);
    rec["atlasInfos"][0]["animationLocations"][1]["FPS"] = 0;  // attack_2 is a still
    auto p = Player(Collection(rec), "hero", "idle");
    p->SetSpeedScale(2);
    ASSERT_TRUE(p->PlayAnimationOnce("attack_2", {}, 1));
    EXPECT_FLOAT_EQ(p->speedScale, 2);
    EXPECT_EQ(p->_uv1.w, 0);
    EXPECT_EQ(p->GetFrameNow(), 0);
    ASSERT_TRUE(p->PlayAnimationLoop("idle"));
    // Idle's 10 fps times the scale of 2 set before the still was played.
    EXPECT_FLOAT_EQ(p->_uv1.w, 20);
}

// Callbacks belong to the player, not to one play: a play without a callback keeps the pending one
// together with the time already counted.
TEST_F(AnimationTest, APendingCallbackWaitsThroughLoopsAndALaterOneReplacesIt) {
    auto p = Player(Collection(StandardRecord(1000)), "hero", "attack_2");  // 4 frames at 4 fps: 1 s
    std::vector<std::string> calls;
    ASSERT_TRUE(p->PlayAnimationOnce("attack_2", [&] { calls.push_back("first"); }));
    Tick(2, 0.25f);
    ASSERT_TRUE(p->PlayAnimationLoop("idle"));  // the callback stays, its clock stopped
    Tick(20, 0.25f);
    EXPECT_TRUE(calls.empty());
    ASSERT_TRUE(p->PlayAnimationOnce("attack_2"));  // no callback: the pending one counts again
    Tick(2, 0.25f);                                  // 0.5 s before + 0.5 s now: not more than 1 s
    EXPECT_TRUE(calls.empty());
    Tick(1, 0.25f);
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
    ASSERT_TRUE(p->PlayAnimationOnce("attack_2", [&] { calls.push_back("second"); }));
    ASSERT_TRUE(p->PlayAnimationOnce("attack_2", [&] { calls.push_back("third"); }));
    // 1.25 s, just past the 1 s the animation lasts. "second" was replaced before any time was
    // counted, so only "third" arrives.
    Tick(5, 0.25f);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
}

TEST_F(AnimationTest, PauseAndResumeKeepTheFrameAndTheCallbackClockStops) {
    auto p = Player(Collection(StandardRecord(1000)), "hero", "idle");  // 8 frames, 10 fps
    p->loopOffset = 0;
    ASSERT_TRUE(p->PlayAnimationLoop("idle"));
    Tick(3, 0.125f);  // 3.75 frames in
    ASSERT_EQ(p->GetFrameNow(), 3);
    p->Pause();
    EXPECT_TRUE(p->paused());
    // A rate of 0 stops the shader's picture without further writes to the mesh.
    EXPECT_EQ(p->_uv1.w, 0);
    // 0.875 s would be 8.75 more frames at 10 fps, so a pause that kept counting could not still
    // show frame 3.
    Tick(7, 0.125f);
    EXPECT_EQ(p->GetFrameNow(), 3);
    // A loop's phase follows the shader time itself, so Resume has to move the offset back by the
    // frames that time has covered meanwhile.
    p->Resume();
    EXPECT_EQ(p->GetFrameNow(), 3);
    // The part of a frame is kept too: 3.75 + 2.5 = 6.25 gives frame 6, whereas going on from a
    // whole 3 would give 5.
    Tick(2, 0.125f);
    EXPECT_EQ(p->GetFrameNow(), 6);

    // Play once, paused for longer than the rest of the animation: it goes on from the pause.
    int called = 0;
    ASSERT_TRUE(p->PlayAnimationOnce("attack_2", [&] { ++called; }));  // 4 frames at 4 fps: 1 s
    Tick(2, 0.25f);
    p->Pause();
    EXPECT_EQ(p->GetFrameNow(), 2);
    Tick(8, 0.25f);
    EXPECT_EQ(called, 0);  // paused: not counted
    p->Resume();
    EXPECT_EQ(p->GetFrameNow(), 2);
    Tick(1, 0.25f);
    EXPECT_EQ(p->GetFrameNow(), 3);
    // Counted time is now 0.5 s before the pause and 0.75 s after it, 1.25 s in all, which is more
    // than the animation's 1 s.
    Tick(2, 0.25f);
    EXPECT_EQ(called, 1);
}

// The frame is worked out from the start time and the rate, so changing the rate alone would
// rescale the time already played: 0.375 s is frame 3 at 10 fps but frame 1 at 5 fps. The start
// has to be moved along with the speed.
TEST_F(AnimationTest, SpeedChangesNeverMakeTheShownFrameJump) {
    auto p = Player(Collection(StandardRecord(1000)), "hero", "idle");  // 8 frames, 10 fps
    for (bool once : {true, false}) {
        SCOPED_TRACE(once ? "once" : "loop");
        p->loopOffset = 0;
        ASSERT_TRUE(once ? p->PlayAnimationOnce("idle") : p->PlayAnimationLoop("idle"));
        // The scale outlives a play, so the second round would otherwise begin at the 3 left by
        // the first.
        p->SetSpeedScale(1);
        // Slower, then faster: the speed-up comes when more frames have passed at the new speed
        // than the animation has.
        for (float s : {0.5f, 2.0f, 0.25f, 3.0f}) {
            Tick(3, 0.125f);
            // No time passes between the two readings, so a difference can only come from
            // SetSpeedScale.
            const int before = p->GetFrameNow();
            p->SetSpeedScale(s);
            EXPECT_EQ(p->GetFrameNow(), before) << "at speed " << s;
            EXPECT_FLOAT_EQ(p->_uv1.w, 10 * s);
        }
        Tick(1, 0.125f);
        if (once) {
            EXPECT_EQ(p->GetFrameNow(), 7);
        }
    }
}

TEST_F(AnimationTest, TimedEffectsReturnToTheBaseMaterialAndGrayStays) {
    auto p = Player(Collection(StandardRecord(1000)), "hero", "idle", {3, 4, 0});
    auto& reg = P::Registries();
    const Ref<Material> baseMat = reg._materialAll.at(1000);
    Tick(1, 0.25f);
    // The second argument asks for the return to the base material once the effect's time is over.
    // The return is counted in ticks, as the callback is.
    p->PlayEffect(AnimType::Dissipation, true);
    EXPECT_EQ(p->meshRenderer()->sharedMaterial(), reg._effectMaterialAll.at(1000)->at(1));
    EXPECT_EQ(p->playShaderType, AnimType::Dissipation);
    // The effect's start time, followed by the player's position. The earlier Tick makes that time
    // differ from zero.
    EXPECT_EQ(p->_uv4, (Vector4{0.25f, 3, 4, 0}));
    EXPECT_EQ(p->mesh()->uvs(4)[0], p->_uv4);
    Tick(6, 0.25f);  // 1.5 s counted: not more than the effect time
    EXPECT_EQ(p->playShaderType, AnimType::Dissipation);
    Tick(1, 0.25f);
    EXPECT_EQ(p->playShaderType, AnimType::Base);
    EXPECT_EQ(p->meshRenderer()->sharedMaterial(), baseMat);
    EXPECT_EQ(p->callbacks(), 0u);

    p->PlayEffect(AnimType::Gray, true);  // below 16: never returns by itself
    Tick(40, 0.25f);
    EXPECT_EQ(p->playShaderType, AnimType::Gray);
    EXPECT_FALSE(p->effectResetPending());
    // The next play keeps the effect's material.
    ASSERT_TRUE(p->PlayAnimationLoop("attack_2"));
    // Plays pick the material from playShaderType, so a change of animation does not end an
    // effect.
    EXPECT_EQ(p->meshRenderer()->sharedMaterial(), reg._effectMaterialAll.at(1000)->at(0));
    p->PlayEffect(AnimType::Base, false);
    EXPECT_EQ(p->meshRenderer()->sharedMaterial(), baseMat);

    // The collection has no material for this combination. The call is logged and the base
    // material stays, and a value without a name is reported by its number.
    p->PlayEffect(AnimType::FlashAndScale, true);
    EXPECT_EQ(log.Count(LogType::Error, "heroes do not find material,type is : FlashAndScale"), 1);
    p->PlayEffect(static_cast<AnimType>(2), true);
    EXPECT_EQ(log.Count(LogType::Error, "heroes do not find material,type is : 2"), 1);
    EXPECT_EQ(p->playShaderType, AnimType::Base);
}

// initShaderType picks only the first material shown. playShaderType remains Base, so the next
// play, which goes by that value, brings the base material.
TEST_F(AnimationTest, AnInitialEffectShowsItsMaterialUntilTheFirstPlayByName) {
    json rec = StandardRecord(1000);
    rec["initShaderType"] = "Flash";
    auto p = Player(Collection(rec), "hero", "idle");
    auto& reg = P::Registries();
    EXPECT_EQ(p->meshRenderer()->sharedMaterial(), reg._effectMaterialAll.at(1000)->at(2));
    EXPECT_EQ(p->playShaderType, AnimType::Base);
    ASSERT_TRUE(p->PlayAnimationLoop("idle"));
    EXPECT_EQ(p->meshRenderer()->sharedMaterial(), reg._materialAll.at(1000));
}

TEST_F(AnimationTest, OperationsThatNeedAPlayFailWithoutOne) {
    // A player whose start animation did not play has no current page.
    auto p = Player(Collection(StandardRecord(1000)), "hero", "nothing");
    EXPECT_THROW(p->SetSpeedScale(2), NullReferenceError);
    EXPECT_THROW(p->Resume(), NullReferenceError);
    EXPECT_THROW(p->PlayEffect(AnimType::Gray, false), NullReferenceError);
    // GetFrameNow answers 0 here instead of throwing, unlike the calls above.
    EXPECT_EQ(p->GetFrameNow(), 0);
}

// Each case breaks one thing in a valid record and expects the reason to begin at the JSON pointer
// of the offending value, so that a large record can be corrected by hand.
TEST_F(AnimationTest, CollectionRecordsOfTheWrongShapeAreRefusedWithThePointer) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        const char* where;
    } cases[] = {
        {"missing firstId", [](json& r) { r.erase("firstId"); }, "/firstId: is missing"},
        {"names and locations differ", [](json& r) { r["animationLoactions"].erase(0); }, "/animationLoactions: must have one entry"},
        {"a zero grid", [](json& r) { r["atlasInfos"][1]["colNumber"] = 0; }, "/atlasInfos/1/colNumber: must be an integer of at least 1"},
        {"cells beyond the grid", [](json& r) { r["atlasInfos"][1]["animationLocations"][0]["LocationMax"] = 4; },
         "/atlasInfos/1/animationLocations/0/LocationMax: is outside"},
        {"three corners", [](json& r) { r["atlasInfos"][0]["animationLocations"][0]["vertices"].erase(0); },
         "/atlasInfos/0/animationLocations/0/vertices: must hold four corners"},
        {"an unknown effect", [](json& r) { r["effectShaderTypes"][0] = "Sparkle"; }, "/effectShaderTypes/0: \"Sparkle\""},
        {"effects without materials", [](json& r) { r["effectMaterials"].erase(0); }, "/effectMaterials: must have one material"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, so that one case's damage does not reach the next.
        json rec = StandardRecord(1000);
        c.change(rec);
        std::string why;
        EXPECT_FALSE(DataAsset::Create("bad", AnimationCollectionInfo::kRecordType, rec, "", &why));
        EXPECT_NE(why.find(c.where), std::string::npos) << why;
    }
    // More cells than an int counts is still a grid (checked without overflow).
    json big = StandardRecord(1000);
    // 70000 x 70000 is 4.9 billion cells, beyond the 2147483647 a 32-bit int holds. A wrapped
    // product could make the page's small cell numbers look outside the grid.
    big["atlasInfos"][1]["colNumber"] = big["atlasInfos"][1]["rowNumber"] = 70000;
    std::string why;
    EXPECT_TRUE(DataAsset::Create("big", AnimationCollectionInfo::kRecordType, big, "", &why)) << why;
}

}  // namespace
}  // namespace keel
