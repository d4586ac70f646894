#include "platform/assets/Shader.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace keel {

namespace {

// Counting '\r' as blank lets directives in files with CRLF line ends parse like the others.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Splits off the first blank-separated word.
std::string_view NextWord(std::string_view& s) {
    // Moves s past the word and the blanks after it: "queue 3000" gives "queue" and leaves "3000".
    // A blank s gives an empty word, which callers must expect.
    s = Trim(s);
    std::size_t n = 0;
    while (n < s.size() && s[n] != ' ' && s[n] != '\t') ++n;
    std::string_view w = s.substr(0, n);
    s = Trim(s.substr(n));
    return w;
}

// Plain ASCII ranges, so the locale has no influence. An empty word or a leading digit fails.
bool IsIdentifier(std::string_view w) {
    if (w.empty() || (w[0] >= '0' && w[0] <= '9')) return false;
    return std::all_of(w.begin(), w.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Whether `word` appears in `text` as a whole identifier.
bool HasIdentifier(std::string_view text, std::string_view word) {
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool startOk = at == 0 || !IsIdentifier(text.substr(at - 1, 1));
        const std::size_t end = at + word.size();
        const bool endOk = end >= text.size() || !IsIdentifier(text.substr(end, 1));
        if (startOk && endOk) return true;
    }
    return false;
}

// Compares the whole of w with case: "alpha" is found, "Alpha" and "alpha x" are not. A miss
// leaves out as it was.
template <class E>
bool Pick(std::string_view w, const std::map<std::string_view, E>& table, E& out) {
    auto it = table.find(w);
    if (it == table.end()) return false;
    out = it->second;
    return true;
}

struct Parsed {
    std::string name;
    bool hasName = false;
    ShaderState state;
    std::vector<std::string> keywords;
    std::string body;
};

// On failure out may be partly filled, so callers must drop it. When a directive is repeated, the
// last name or state value wins, while keywords add up.
bool ParseSource(std::string_view src, Parsed& out, std::string& reason) {
    static const std::map<std::string_view, BlendMode> blends = {{"off", BlendMode::Off},
                                                                 {"alpha", BlendMode::Alpha},
                                                                 {"premultiplied", BlendMode::Premultiplied},
                                                                 {"additive", BlendMode::Additive},
                                                                 {"multiply", BlendMode::Multiply}};
    static const std::map<std::string_view, DepthTest> tests = {
        {"less", DepthTest::Less},       {"lequal", DepthTest::LessEqual},  {"equal", DepthTest::Equal},
        {"gequal", DepthTest::GreaterEqual}, {"greater", DepthTest::Greater}, {"notequal", DepthTest::NotEqual},
        {"always", DepthTest::Always},   {"never", DepthTest::Never}};
    static const std::map<std::string_view, CullMode> culls = {
        {"back", CullMode::Back}, {"front", CullMode::Front}, {"off", CullMode::Off}};
    static const std::map<std::string_view, bool> onOff = {{"on", true}, {"off", false}};

    out.body.reserve(src.size());
    int lineNo = 0;
    std::size_t pos = 0;
    // The way out is the break after a line without '\n'. pos can equal src.size(): for "a\n" the
    // second pass starts at 2, sees an empty line and stops there. An empty source also gets one
    // pass.
    while (pos <= src.size()) {
        const std::size_t nl = src.find('\n', pos);
        const std::string_view line = src.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        ++lineNo;
        auto fail = [&](const std::string& why) {
            reason = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        };
        std::string_view rest = Trim(line);
        bool directive = false;
        if (rest.starts_with("#")) {
            rest.remove_prefix(1);
            std::string_view word = NextWord(rest);
            if (word == "version") return fail("the renderer writes the #version line itself; remove it");
            if (word == "pragma") {
                std::string_view what = NextWord(rest);
                directive = true;
                if (what == "name") {
                    std::string_view n = rest;
                    // Quotes come off only as a pair, and a name without them is taken as it is. A
                    // name of just two quotes becomes empty and is refused below.
                    if (n.size() >= 2 && n.front() == '"' && n.back() == '"') n = n.substr(1, n.size() - 2);
                    if (n.empty()) return fail("#pragma name needs a name");
                    out.name = std::string(n);
                    out.hasName = true;
                } else if (what == "queue") {
                    int q = 0;
                    auto r = std::from_chars(rest.data(), rest.data() + rest.size(), q);
                    // from_chars stops at the first character that does not fit, so the pointer
                    // test is what refuses "20x". Overflow and a missing number show up in ec, and
                    // "-1" parses but fails the range.
                    if (r.ec != std::errc() || r.ptr != rest.data() + rest.size() || q < 0 || q > 5000)
                        return fail("#pragma queue needs an integer from 0 to 5000");
                    out.state.queue = q;
                } else if (what == "blend") {
                    if (!Pick(rest, blends, out.state.blend))
                        return fail("#pragma blend takes off, alpha, premultiplied, additive or multiply");
                } else if (what == "zwrite") {
                    if (!Pick(rest, onOff, out.state.zwrite)) return fail("#pragma zwrite takes on or off");
                } else if (what == "ztest") {
                    if (!Pick(rest, tests, out.state.ztest))
                        return fail("#pragma ztest takes less, lequal, equal, gequal, greater, notequal, always or never");
                } else if (what == "cull") {
                    if (!Pick(rest, culls, out.state.cull)) return fail("#pragma cull takes back, front or off");
                } else if (what == "keywords") {
                    // An empty list is accepted and adds nothing. "A B A" stores A and B, in the
                    // order of their first appearance.
                    while (!rest.empty()) {
                        std::string_view k = NextWord(rest);
                        if (!IsIdentifier(k)) return fail("keyword " + std::string(k) + " is not an identifier");
                        if (std::find(out.keywords.begin(), out.keywords.end(), k) == out.keywords.end())
                            out.keywords.emplace_back(k);
                    }
                } else {
                    directive = false;  // one of GLSL's own pragmas
                }
            }
        }
        // The untrimmed line is added, so indentation and a trailing '\r' survive.
        if (!directive) out.body.append(line);
        if (nl == std::string_view::npos) break;
        out.body.push_back('\n');
        pos = nl + 1;
    }
    // Searches the body and not the source, so a keyword named VERTEX in a directive does not
    // count as a vertex part.
    if (!HasIdentifier(out.body, "VERTEX") || !HasIdentifier(out.body, "FRAGMENT")) {
        reason = "the source has no VERTEX and FRAGMENT parts (#ifdef VERTEX ... #endif, #ifdef FRAGMENT ... #endif)";
        return false;
    }
    return true;
}

}  // namespace

// The base is initialised before the member, so it reads shaderName before the move empties it.
Shader::Shader(std::string shaderName, std::string resourcePath)
    : Asset(kKind, shaderName, std::move(resourcePath)), shaderName_(std::move(shaderName)) {}

Ref<Shader> Shader::Parse(std::string_view source, std::string defaultName, std::string resourcePath,
                          std::string* reason) {
    Parsed p;
    std::string why;
    // The parser needs a string to write to, while the caller's reason may be null; why stands
    // between the two.
    if (!ParseSource(source, p, why)) {
        if (reason) *reason = why;
        return nullptr;
    }
    auto s = std::make_shared<Shader>(p.hasName ? p.name : std::move(defaultName), std::move(resourcePath));
    s->state_ = p.state;
    s->keywords_ = std::move(p.keywords);
    s->body_ = std::move(p.body);
    return s;
}

bool Shader::Check(std::string_view source, std::string& reason) {
    Parsed p;
    return ParseSource(source, p, reason);
}

// An exact match with case, against the keywords listed in the source.
bool Shader::DeclaresKeyword(std::string_view k) const {
    return std::find(keywords_.begin(), keywords_.end(), k) != keywords_.end();
}

// Once the list is empty, DeclaresKeyword answers false for every word.
void Shader::ReleaseData() {
    body_.clear();
    keywords_.clear();
}

}  // namespace keel
