/*
 * Checks that injected pointer and key events wait for the next frame, that their down and up
 * flags last one frame, and that a text script can replay such events at a given frame or time. A
 * probe component turns what it sees into strings, mostly stamped with the frame number, so one
 * vector comparison covers content, order and timing together. Tests inject or load first and then
 * call Tick, because queued events take effect only when a frame starts.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/Error.h"
#include "platform/Input.h"
#include "platform/InputScript.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using test::EngineTest;

// Notes, in Update, what the input looks like and which messages and app events arrive.
class InputProbe : public Component {
    KEEL_COMPONENT(InputProbe, Component)
public:
    std::vector<std::string> notes;

    // Enters OnJava by name as a method taking one string, which is how a message finds it. The
    // cast holds because this table belongs to InputProbe's own kind.
    static void DefineMethods(ComponentKind& k) {
        k.methods1["OnJava"] = [](Component& c, const std::string& s) {
            auto& p = static_cast<InputProbe&>(c);
            p.notes.push_back("f" + std::to_string(p.engine().frameCount()) + " java:" + s);
        };
    }
    // The checks run in a fixed order, pointer before key and down before up, so events of one
    // frame are noted in that order, whatever order they were injected in. Positions are cut to
    // whole numbers.
    void Update() override {
        auto& in = engine().service<Input>();
        const std::string f = "f" + std::to_string(engine().frameCount());
        if (in.GetMouseButtonDown(0))
            notes.push_back(f + " down " + std::to_string(int(in.mousePosition().x)) + "," +
                            std::to_string(int(in.mousePosition().y)));
        if (in.GetMouseButtonUp(0)) notes.push_back(f + " up");
        if (in.GetKeyDown(KeyCode::Escape)) notes.push_back(f + " esc down");
        if (in.GetKeyUp(KeyCode::Escape)) notes.push_back(f + " esc up");
    }
    // Focus and pause notes carry no frame number, so a test can check their order but not their
    // frame.
    void OnApplicationFocus(bool f) override { notes.push_back(std::string("focus ") + (f ? "true" : "false")); }
    void OnApplicationPause(bool p) override { notes.push_back(std::string("pause ") + (p ? "true" : "false")); }
};
KEEL_REGISTER_COMPONENT(InputProbe)

using InputTest = EngineTest;

TEST_F(InputTest, DownAndUpFlagsLastExactlyOneFrame) {
    auto& in = engine->service<Input>();
    in.InjectPointerDown(0, {10, 20});
    EXPECT_FALSE(in.GetMouseButton(0)) << "applied at the start of the next frame";
    Tick();
    EXPECT_TRUE(in.GetMouseButtonDown(0));
    EXPECT_TRUE(in.GetMouseButton(0));
    EXPECT_EQ(in.mousePosition(), (Vector3{10, 20, 0}));
    Tick();
    // The button is still held, but the down flag belonged to the previous frame.
    EXPECT_FALSE(in.GetMouseButtonDown(0));
    EXPECT_TRUE(in.GetMouseButton(0));
    in.InjectPointerMove({30, 40});
    in.InjectPointerUp(0, {35, 45});
    // Both events are queued for the same frame, so the position left is that of the later one:
    // (35, 45) from the release, not (30, 40) from the move.
    Tick();
    EXPECT_TRUE(in.GetMouseButtonUp(0));
    EXPECT_FALSE(in.GetMouseButton(0));
    EXPECT_EQ(in.mousePosition(), (Vector3{35, 45, 0}));
    Tick();
    EXPECT_FALSE(in.GetMouseButtonUp(0));

    // A tap inside one frame: both flags, nothing held afterwards.
    in.InjectKeyDown(KeyCode::Space);
    in.InjectKeyUp(KeyCode::Space);
    Tick();
    EXPECT_TRUE(in.GetKeyDown(KeyCode::Space));
    EXPECT_TRUE(in.GetKeyUp(KeyCode::Space));
    EXPECT_FALSE(in.GetKey(KeyCode::Space));
    Tick();
    EXPECT_FALSE(in.GetKeyDown(KeyCode::Space));
    EXPECT_FALSE(in.GetKeyUp(KeyCode::Space));
}

TEST_F(InputTest, UpdateSeesEventsInjectedFromAnotherThread) {
    auto probe = engine->CreateObject("probe")->AddComponent<InputProbe>();
    auto& in = engine->service<Input>();
    Tick();
    // The thread is joined before Tick, so both events are queued when the frame begins. One Tick
    // has already run, hence the f2 in the notes.
    std::thread t([&] {
        in.InjectPointerDown(0, {5, 6});
        in.InjectKeyDown(KeyCode::Escape);
    });
    t.join();
    Tick();
    EXPECT_EQ(probe->notes, (std::vector<std::string>{"f2 down 5,6", "f2 esc down"}));
}

TEST_F(InputTest, RejectsUnknownButtonsAndKeys) {
    auto& in = engine->service<Input>();
    // Buttons count from 0, so kButtonCount itself is the first value refused at the upper end.
    // KeyCode::Count is refused in the same way.
    EXPECT_THROW(in.GetMouseButton(Input::kButtonCount), ArgumentError);
    EXPECT_THROW(in.GetMouseButtonDown(-1), ArgumentError);
    EXPECT_THROW(in.InjectPointerDown(9, {}), ArgumentError);
    EXPECT_THROW(in.InjectKeyDown(KeyCode::Count), ArgumentError);
    EXPECT_EQ(KeyCodeFromName("F12"), KeyCode::F12);
    // Lookup respects case: the key is called Escape, so the lower-case name yields no value, and
    // it does not throw.
    EXPECT_EQ(KeyCodeFromName("escape"), std::nullopt);
    EXPECT_STREQ(KeyCodeName(KeyCode::Alpha7), "Alpha7");
}

using InputScriptTest = EngineTest;

TEST_F(InputScriptTest, AppliesEventsInTheFrameTheyFallDue) {
    auto obj = engine->CreateObject("Hub");
    auto probe = obj->AddComponent<InputProbe>();
    // These three frames shift the script's frame N to engine frame 3 + N, so frame 2 is noted as
    // f5.
    Tick(3);  // frames and times count from loading
    auto& script = engine->service<InputScript>();
    // The layout varies on purpose: a comment, an empty line, a CRLF ending, leading and repeated
    // spaces. A plain message argument runs to the end of its line and keeps the #, while a quoted
    // one has its escapes resolved, so \t arrives as a tab. A message without an argument delivers
    // an empty string.
    script.LoadText("# a comment\n"
                    "\n"
                    "frame 2 press 0 100 200\r\n"
                    "  frame 3   release 0 100 200\n"
                    "time 0.2 keydown Escape\n"
                    "time 0.2 keyup Escape\n"
                    "frame 8 message Hub OnJava {\"a\": 1} # not a comment\n"
                    "frame 8 message Hub OnJava \"quoted\\targ\"\n"
                    "frame 8 message Hub OnJava\n"
                    "frame 9 focus false\n"
                    "frame 9 pause true\n"
                    "time 0.5 quit\n",
                    "demo.txt");
    // Of the twelve lines, the comment and the empty one add no event.
    EXPECT_EQ(script.pendingCount(), 10u);
    // At 0.05 s a frame, time 0.2 falls due in the fourth frame after loading (f7) and time 0.5 in
    // the tenth (f13). The limit of 20 ends the loop even if quit is not requested.
    for (int i = 0; i < 20 && !engine->quitRequested(); ++i) Tick(1, 0.05f);
    EXPECT_EQ(probe->notes, (std::vector<std::string>{
                                "f5 down 100,200", "f6 up", "f7 esc down", "f7 esc up",
                                "f11 java:{\"a\": 1} # not a comment", "f11 java:quoted\targ", "f11 java:",
                                "focus false", "pause true"}));
    EXPECT_EQ(engine->frameCount(), 13u) << "quit at 0.5 s of game time after loading";
    EXPECT_TRUE(script.finished());
}

TEST_F(InputScriptTest, BadLinesNameFileAndLine) {
    struct Case {
        const char* line;
        const char* reason;
    };
    const Case cases[] = {
        {"press 0 1 2", "must start with \"frame N\" or \"time T\""},
        {"frame 0 quit", "bad frame number \"0\""},
        {"frame x quit", "bad frame number \"x\""},
        {"time -1 quit", "bad time \"-1\""},
        {"frame 1", "missing event"},
        {"frame 1 jump", "unknown event \"jump\""},
        {"frame 1 press 0 1", "missing y"},
        {"frame 1 press 7 1 2", "bad button \"7\""},
        {"frame 1 move 1 two", "bad y \"two\""},
        {"frame 1 keydown Esc", "unknown key \"Esc\""},
        {"frame 1 focus yes", "expected true or false"},
        {"frame 1 quit now", "unexpected text after the quit event"},
        {"frame 1 message Hub", "missing method name"},
        {"frame 1 message Hub M \"open", "unterminated quoted string"},
        {"frame 1 message Hub M \"a\" b", "unexpected text after the quoted argument"},
    };
    auto& script = engine->service<InputScript>();
    for (const auto& c : cases) {
        try {
            script.LoadText(std::string("frame 1 quit\n# ok so far\n") + c.line + "\n", "bad.txt");
            ADD_FAILURE() << "accepted: " << c.line;
        } catch (const ArgumentError& e) {
            const std::string msg = e.what();
            EXPECT_TRUE(msg.starts_with("bad.txt:3: ")) << msg;
            EXPECT_NE(msg.find(c.reason), std::string::npos) << c.line << " -> " << msg;
        }
    }
    EXPECT_EQ(script.pendingCount(), 0u) << "nothing of a bad file is kept";
    EXPECT_THROW(script.Load((tmp.path() / "missing.txt").string()), IoError);
}

TEST_F(InputScriptTest, LoadsFromFileAndReportsMissingMessageTargets) {
    const std::string file = tmp.Write("run.txt", "frame 1 message Nobody OnJava hi\n");
    // Loading does not look for the target. Its absence shows only when the event falls due, in
    // frame 1, and is logged rather than thrown.
    engine->service<InputScript>().Load(file);
    Tick();
    EXPECT_TRUE(log.Contains("no active scene object named \"Nobody\"")) << testing::PrintToString(log.messages());
}

}  // namespace
}  // namespace keel
