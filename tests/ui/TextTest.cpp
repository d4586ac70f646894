// Text: FreeType glyphs cached per size, wrapping, alignment, auto-sizing, a system font for
// characters the font lacks, UBB markup, and a font that does not load.
#include <gtest/gtest.h>

#include "UIFixture.h"
#include "platform/ui/UIText.h"
#include "platform/ui/UIWindow.h"
#include "ui/UIUtils.h"

namespace keel {
namespace {

using test::UITest;

// Lays out text with a real font and checks the glyphs, lines, runs and links that come out.
// Setting text, size or format on a field leads to a TextLayout, which the tests read back, while
// the font face counts the glyphs it has rendered. The base fixture registers the font "Main" and
// makes it the default, so fields that name no font use it. Cases on links also need the field
// inside a shown window, since clicks go through the stage.
class Text : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        StartUI();
    }
    // Looks the face up in the current engine's font manager, so it has to run after the base
    // SetUp has registered "Main".
    static std::shared_ptr<FontFace> MainFace() { return ResolveFace("Main", &Engine::Get().service<UIFontManager>()); }
};

TEST_F(Text, GlyphsAreRasterisedOncePerSizeAndStyle) {
    auto face = MainFace();
    ASSERT_TRUE(face);
    EXPECT_EQ(face->familyName(), "DejaVu Sans");
    auto t = std::make_shared<UITextField>();
    t->SetText("abcabc");
    // The count is read straight after SetText with no call to layout(), so the setters have to
    // rasterise by themselves. At least a, b and c are in it.
    const std::size_t n = face->rasterisedCount();
    EXPECT_GE(n, 3u);
    auto u = std::make_shared<UITextField>();
    u->SetText("cab");  // the same glyphs at the same size: none rendered again
    EXPECT_EQ(face->rasterisedCount(), n);
    u->SetFontSize(40);
    EXPECT_EQ(face->rasterisedCount(), n + 3);
    // The format is copied and only bold changed, so the size stays 40. The three bold glyphs are
    // new to the cache, which takes the total from n + 3 to n + 6.
    u->SetTextFormat([&] {
        UITextFormat f = u->textFormat();
        f.bold = true;
        return f;
    }());
    EXPECT_EQ(face->rasterisedCount(), n + 6);
}

TEST_F(Text, TextWrapsAtItsWidthAndAlignsItsLines) {
    auto t = std::make_shared<UITextField>();
    // The width stays at 120 and only the height follows the text; the 10 given below is replaced
    // by the laid-out height.
    t->SetAutoSize(UIAutoSize::Height);
    t->SetSize(120, 10);
    t->SetText("one two three four");
    const TextLayout& l = t->layout();
    ASSERT_GE(l.lines.size(), 2u);
    for (const auto& line : l.lines) EXPECT_LE(line.width, 120.01f);
    EXPECT_FLOAT_EQ(t->height(), l.textHeight);
    // No line starts with the space it broke at.
    EXPECT_EQ(l.chars[static_cast<std::size_t>(l.lines[1].firstChar)].left, l.lines[1].x);
    // Centred lines sit in the middle of the field.
    t->SetAlign(UIAlign::Center);
    const auto& c = t->layout().lines[0];
    // The tolerance of one unit leaves room for rounding of the line's start.
    EXPECT_NEAR(c.x, (120 - c.width) / 2, 1.0f);
    // Auto-sized text takes its laid-out size; a line break starts a line.
    auto a = std::make_shared<UITextField>();
    a->SetText("x\nyy");
    EXPECT_EQ(a->layout().lines.size(), 2u);
    EXPECT_FLOAT_EQ(a->width(), a->layout().textWidth);
    EXPECT_GT(a->layout().lines[1].y, a->layout().lines[0].y);
}

TEST_F(Text, CharactersTheFontLacksComeFromASystemFontAndCJKBreaksAnywhere) {
    auto face = MainFace();
    const std::u32string han = U"汉字";
    // If the main font had this character, the rest of the test would pass without touching the
    // fallback.
    ASSERT_FALSE(face->HasGlyph(han[0]));
    auto fallback = DynamicFont::FallbackFace(han[0]);
    ASSERT_TRUE(fallback) << "fonts-noto-cjk is expected on this machine";
    EXPECT_TRUE(fallback->HasGlyph(han[0]));
    auto t = std::make_shared<UITextField>();
    t->SetAutoSize(UIAutoSize::Height);
    t->SetSize(50, 10);
    t->SetText("汉字汉字汉字");
    const TextLayout& l = t->layout();
    EXPECT_EQ(l.glyphs.size(), 6u);
    // The text has no spaces, so three lines are possible only if a line may break between two
    // characters.
    EXPECT_GE(l.lines.size(), 3u);
    for (const auto& g : l.glyphs) EXPECT_EQ(g.page->width(), 1024);
}

TEST_F(Text, UBBMarkupStylesRunsAndLeavesUnknownTagsAsText) {
    UBBParser p;
    UITextFormat base;
    base.fontSize = 20;
    struct Case {
        const char* text;
        std::vector<std::string> runs;  // text or [img:url], with b/i/u/size/link marks
    };
    // Marks are appended in a fixed order, so expected strings must follow it: a bold italic c is
    // "c/b/i". The size is marked only when it differs from the base 20, as in "big/30".
    auto describe = [](const RichElement& e) {
        std::string s = e.kind == RichElement::Kind::Image ? "[img:" + e.imageUrl + "]" : e.text;
        if (e.format.bold) s += "/b";
        if (e.format.italic) s += "/i";
        if (e.format.underline) s += "/u";
        if (e.format.fontSize != 20) s += "/" + std::to_string(e.format.fontSize);
        if (e.format.color.r == 1 && e.format.color.g == 0) s += "/red";
        if (!e.link.empty()) s += "/->" + e.link;
        return s;
    };
    // A url tag without a value uses its own text as the link. Unknown tags, a stray closing tag
    // and a colour given by name stay in the text and do not split the run. An unclosed tag
    // applies to the end, and closing tags match in either case.
    const Case cases[] = {
        {"plain", {"plain"}},
        {"a[b]b[i]c[/i][/b]d", {"a", "b/b", "c/b/i", "d"}},
        {"[color=#ff0000]r[/color][size=30]big[/size]", {"r/red", "big/30"}},
        {"[url=http://x]go[/url] [url]http://y[/url]", {"go/->http://x", " ", "http://y/->http://y"}},
        {"x[img]ui://Test/red[/img]y", {"x", "[img:ui://Test/red]", "y"}},
        {"[q]no[/q] [/b] [color=red]z[/color]", {"[q]no[/q] [/b] [color=red]z[/color]"}},
        {"[b]open", {"open/b"}},
        {"[u]under[/U]line", {"under/u", "line"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        // One parser serves every row, so a style left open must not leak: after "[b]open" the
        // next row expects no bold.
        for (const RichElement& e : p.Parse(c.text, base)) got.push_back(describe(e));
        EXPECT_EQ(got, c.runs) << c.text;
    }
    EXPECT_EQ(p.StripTags("[b]bold[/b] and [color=#00ff00]green[/color]"), "bold and green");
}

TEST_F(Text, RichTextLinksAreClickable) {
    auto rich = std::make_shared<UIRichTextField>();
    rich->SetText("see [url=help]this[/url]");
    auto pane = std::make_shared<UIComponent>();
    pane->SetSize(400, 100);
    pane->AddChild(rich);
    auto win = std::make_shared<UIWindow>();
    win->SetContentPane(pane);
    win->Show();
    std::string link;
    rich->onClickLink().Add([&](UIEventContext& c) { link = c.text; });
    ASSERT_EQ(rich->layout().links.size(), 1u);
    // The field, pane and window are left at their default positions, so the link's rectangle is
    // used directly as a root point.
    const Rect r = rich->layout().links[0].rect;
    Tick();
    Click({r.x + 2, r.y + r.height / 2});
    EXPECT_EQ(link, "help");
    // Cleared so that an empty string after the second click, which lands on "see", proves that no
    // link event came.
    link.clear();
    Click({1, r.y + r.height / 2});
    EXPECT_EQ(link, "");
}

TEST_F(Text, AFontThatDoesNotLoadIsLoggedOnceAndTextFallsBack) {
    auto bad = std::make_shared<DynamicFont>("Broken", std::make_shared<Font>("broken", ToBytes("not a font at all")));
    engine->service<UIFontManager>().RegisterFont(bad, "Broken");
    auto t = std::make_shared<UITextField>();
    t->SetFont("Broken");
    t->SetText("still shown");
    EXPECT_FALSE(t->layout().glyphs.empty());
    // Changing the text makes the field need its font again, which would log a second error if the
    // failure were not remembered.
    t->SetText("again");
    int errors = 0;
    // Only the prefix is compared because an error number follows it; each match adds 1 to the
    // count.
    for (const std::string& m : log.messages(LogType::Error))
        errors += m.starts_with("UI font Broken does not load: FreeType cannot read the font (error ");
    EXPECT_EQ(errors, 1);
    // A replaced font renders with the system font of the new name.
    const auto before = t->layout().glyphs.front().page;
    // The field still asks for "Broken"; the name now leads to another font, and the next layout()
    // has to pick that up without a new SetText.
    UIUtils::ReplaceFont("Broken", "DejaVu Serif");
    const auto& l = t->layout();
    ASSERT_FALSE(l.glyphs.empty());
    EXPECT_NE(l.glyphs.front().page, before);
    EXPECT_EQ(engine->service<UIFontManager>().GetFont("Broken")->systemName(), "DejaVu Serif");
}

}  // namespace
}  // namespace keel
