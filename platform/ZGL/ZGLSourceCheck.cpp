/*
 * Works out what a GLSL source grows to once its macros are expanded, without building the
 * expansion. Making a Checker splits the text into code tokens and macro definitions; run() then
 * walks the code, adding up tokens for the whole source and operators for each statement, and
 * stops at the first bound passed. A macro's cost is measured on first use and kept, and an
 * invocation multiplies its arguments' costs by how often the body uses them, so the work stays
 * small even where the expansion would be huge. Tokens are views into the source text, which must
 * outlive the checker.
 */
#include "platform/ZGL/ZGLSourceCheck.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace {

// `text` points into the checked source and owns nothing. Punctuation makes one token per
// character, so "&&" is two tokens and counts as two operators.
struct Token {
    std::string_view text;
    unsigned line = 0;
    bool identifier = false;
};

// What a stretch of tokens becomes once expanded: tokens, and operators counted as above.
struct Cost {
    uint64_t tokens = 0, operators = 0;
};
// Counts stop here instead of wrapping. Two saturated counts add up to 2^51, well inside 64 bits,
// so add() needs no overflow test; times() divides first because its product could wrap.
constexpr uint64_t kSaturated = uint64_t(1) << 50;
uint64_t add(uint64_t a, uint64_t b) { return std::min(kSaturated, a + b); }
uint64_t times(uint64_t a, uint64_t n) { return n && a > kSaturated / n ? kSaturated : std::min(kSaturated, a * n); }
Cost& operator+=(Cost& a, const Cost& b) {
    a.tokens = add(a.tokens, b.tokens);
    a.operators = add(a.operators, b.operators);
    return a;
}

bool isOperator(std::string_view t) {
    if (t.size() != 1) return false;
    return std::string_view("+-*/%<>=!&|^~?:([").find(t[0]) != std::string_view::npos;
}

// `own` and `uses` are filled together by ownCost(). `active` is set while the body is being
// measured, so a macro that names itself, directly or through another, counts there as a plain
// token instead of recursing for ever.
struct Macro {
    bool function = false;
    std::vector<std::string_view> parameters;
    std::vector<Token> body;
    // The body's cost without its parameters, and how often each parameter appears.
    std::optional<Cost> own;
    std::vector<uint64_t> uses;
    bool active = false;
};

// Macro chains deeper than this are refused rather than followed.
constexpr unsigned kMaxMacroNesting = 64;

class Checker {
public:
    explicit Checker(std::string_view source) { tokenize(source); }

    // The statement count restarts at ";", "{" and "}" of the code itself. The same tokens inside
    // a macro body do not restart it, so all operators of an invocation fall to the statement it
    // stands in.
    std::optional<ZGLSourceProblem> run() {
        uint64_t statement = 0, depth = 0, total = 0;
        for (size_t i = 0; i < code_.size() && !problem_;) {
            const Token& t = code_[i];
            Cost c;
            if (t.text == ";" || t.text == "{" || t.text == "}") {
                statement = 0;
                if (t.text == "{" && ++depth > kZGLMaxBlockDepth)
                    return fail(t.line, "blocks nest more than " + std::to_string(kZGLMaxBlockDepth) + " levels deep");
                // A "}" without a "{" is passed over, since taking 1 from a depth of 0 would wrap
                // the unsigned count.
                if (t.text == "}" && depth) --depth;
                c.tokens = 1;
                ++i;
            } else {
                c = costAt(code_, i, 0);
            }
            statement = add(statement, c.operators);
            total = add(total, c.tokens);
            if (problem_) break;
            if (statement > kZGLMaxExpressionOperators)
                return fail(t.line,
                            "an expression has more than " + std::to_string(kZGLMaxExpressionOperators) + " operators");
            if (total > kZGLMaxExpandedTokens)
                return fail(t.line,
                            "the source expands to more than " + std::to_string(kZGLMaxExpandedTokens) + " tokens");
        }
        return problem_;
    }

private:
    std::vector<Token> code_;
    std::map<std::string_view, Macro> macros_;
    std::optional<ZGLSourceProblem> problem_;

    std::optional<ZGLSourceProblem> fail(unsigned line, std::string message) {
        // The first problem is kept; those met while the recursion unwinds do not replace it.
        if (!problem_) problem_ = ZGLSourceProblem{line, std::move(message)};
        return problem_;
    }

    // The cost of the token at `i` (a macro's whole invocation), moving `i` past what it used.
    Cost costAt(const std::vector<Token>& tokens, size_t& i, unsigned nesting) {
        const Token& t = tokens[i++];
        Cost c{1, isOperator(t.text) ? 1u : 0u};
        if (!t.identifier) return c;
        auto found = macros_.find(t.text);
        if (found == macros_.end() || found->second.active) return c;
        Macro& m = found->second;
        // This also bounds the recursion of costAt() itself, through bodies and arguments alike.
        if (nesting >= kMaxMacroNesting) {
            fail(t.line, "macros nest more than " + std::to_string(kMaxMacroNesting) + " levels deep");
            return c;
        }
        std::vector<Cost> arguments;
        if (m.function) {
            // A function-like macro named without an argument list is no invocation, so only its
            // name counts.
            if (i >= tokens.size() || tokens[i].text != "(") return c;
            // The arguments, split at commas outside brackets, each expanded on its own.
            ++i;
            unsigned brackets = 0;
            Cost argument;
            while (i < tokens.size() && !problem_) {
                const std::string_view x = tokens[i].text;
                if (brackets == 0 && (x == "," || x == ")")) {
                    ++i;
                    arguments.push_back(argument);
                    argument = Cost();
                    if (x == ")") break;
                    continue;
                }
                // Only brackets met as plain tokens are counted here; a nested invocation consumes
                // its own inside costAt().
                if (x == "(") ++brackets;
                if (x == ")") --brackets;
                if (brackets > kZGLMaxExpressionOperators) {
                    fail(tokens[i].line,
                         "an expression has more than " + std::to_string(kZGLMaxExpressionOperators) + " operators");
                    break;
                }
                argument += costAt(tokens, i, nesting + 1);
            }
        }
        Cost own = ownCost(m, nesting);
        // With `#define SQ(x) ((x)*(x))` the body without x costs 7 tokens and 4 operators, and x
        // is used twice. SQ(a+b) has an argument of 3 tokens and 1 operator, so it comes to 7 + 2
        // × 3 = 13 tokens and 4 + 2 × 1 = 6 operators.
        for (size_t p = 0; p < m.uses.size(); ++p) {
            const Cost a = p < arguments.size() ? arguments[p] : Cost();
            own += Cost{times(a.tokens, m.uses[p]), times(a.operators, m.uses[p])};
        }
        return own;
    }

    // Keeping the result is what makes chains cheap: 30 macros that each name the one before twice
    // are measured in 30 steps, though the last expands to 2^30 copies. Parameters are looked up
    // before macros, so a parameter hides a macro of the same name.
    Cost ownCost(Macro& m, unsigned nesting) {
        if (m.own) return *m.own;
        m.active = true;
        Cost c;
        m.uses.assign(m.parameters.size(), 0);
        for (size_t i = 0; i < m.body.size() && !problem_;) {
            auto p = std::find(m.parameters.begin(), m.parameters.end(), m.body[i].text);
            if (m.body[i].identifier && p != m.parameters.end()) {
                ++m.uses[size_t(p - m.parameters.begin())];
                ++i;
                continue;
            }
            c += costAt(m.body, i, nesting + 1);
        }
        m.active = false;
        m.own = c;
        return c;
    }

    // Splits the source into tokens of code and macro definitions; other directives are dropped.
    void tokenize(std::string_view s) {
        size_t i = 0;
        unsigned line = 1;
        bool lineStart = true;
        std::vector<Token>* into = &code_;
        std::vector<Token> directive;
        auto endDirective = [&] {
            if (into == &directive) {
                // "#line N": the next line is line N + 1, as GLSL counts.
                if (directive.size() >= 3 && directive[1].text == "line" &&
                    std::isdigit(static_cast<unsigned char>(directive[2].text[0])) && directive[2].text.size() < 9)
                    line = unsigned(std::stoul(std::string(directive[2].text)));
                define(directive);
                directive.clear();
                into = &code_;
            }
        };
        while (i < s.size()) {
            const char c = s[i];
            // A continued line stays in its directive, so only the line count moves.
            if (c == '\\' && i + 1 < s.size() && s[i + 1] == '\n') {
                i += 2;
                ++line;
                continue;
            }
            if (c == '\n') {
                endDirective();
                ++i;
                ++line;
                lineStart = true;
                continue;
            }
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
                continue;
            }
            // The newline itself is left for the next round, which ends the directive.
            if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
                while (i < s.size() && s[i] != '\n') ++i;
                continue;
            }
            if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
                i += 2;
                while (i + 1 < s.size() && !(s[i] == '*' && s[i + 1] == '/')) line += s[i++] == '\n';
                i = std::min(s.size(), i + 2);
                continue;
            }
            if (c == '#' && lineStart) {
                into = &directive;
                lineStart = false;
                directive.push_back({s.substr(i, 1), line, false});
                ++i;
                continue;
            }
            lineStart = false;
            size_t end = i + 1;
            const bool word = std::isalpha(static_cast<unsigned char>(c)) || c == '_';
            if (word || std::isdigit(static_cast<unsigned char>(c)))
                while (end < s.size() &&
                       (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_' || (!word && s[end] == '.')))
                    ++end;
            // A function-like definition has its '(' right after the name.
            Token t{s.substr(i, end - i), line, word};
            // `F(x)` takes parameters, while `F (x)` is a plain macro with the body "(x)". White
            // space is not kept as a token, so positions in the text tell them apart, and the
            // bracket is renamed "(#", which no token cut from the source can be.
            if (into == &directive && c == '(' && directive.size() == 3 && directive[1].text == "define" &&
                directive[2].text.data() + directive[2].text.size() == s.data() + i)
                t.text = "(#";
            into->push_back(t);
            i = end;
        }
        endDirective();
    }

    void define(const std::vector<Token>& d) {
        if (d.size() < 3 || d[1].text != "define" || !d[2].identifier) return;
        Macro m;
        size_t i = 3;
        if (i < d.size() && d[i].text == "(#") {
            m.function = true;
            for (++i; i < d.size() && d[i].text != ")"; ++i)
                if (d[i].identifier) m.parameters.push_back(d[i].text);
            // Without a closing bracket `i` ends past d.size(), and the test below then leaves the
            // body empty.
            ++i;
        }
        if (i < d.size()) m.body.assign(d.begin() + long(i), d.end());
        macros_[d[2].text] = std::move(m);
    }
};

}  // namespace

std::optional<ZGLSourceProblem> ZGLCheckShaderSource(std::string_view source) { return Checker(source).run(); }
