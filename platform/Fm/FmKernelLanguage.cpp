/*
 * Turns the source of one or more image kernels, written in a GLSL-like language, into GLSL
 * passes, and maps a shader compiler's log back to source lines. FmTranslateKernelSource has
 * Reader split the text into tokens and preprocessor lines, has Parser find the top-level
 * declarations and kernel signatures, then replaces the language's own words by byte offset. The
 * text is cut into pieces, and each kernel gets the list of pieces it needs. passBody joins
 * helpers, pieces and the fmMain from entry. Messages gather in one log, and any error leaves the
 * result without kernels.
 */
#include "platform/Fm/FmKernelLanguage.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "platform/Ks/core/KsFormat.h"

namespace detail {

namespace {

// 1048576 bytes. A source of exactly this size is still accepted, one byte more is refused.
constexpr size_t kMaxSourceBytes = 1 << 20;
constexpr int kMaxUniforms = 64;  // the engine's fmU

enum class Tok { Ident, Number, Punct };

// Holds offsets instead of text, so that the translation can cut a word out of the source and put
// another in its place without touching the bytes around it.
struct Token {
    Tok kind;
    size_t begin, end;  // byte range in the source
    int line;
    bool directive;  // inside a preprocessor line: renamed, not parsed
};

// Built-in functions of the language and the names they have in the pass.
const std::map<std::string_view, std::string_view>& builtins() {
    // Each replacement begins with "fmK_", a prefix FmTranslateKernelSource refuses in a source,
    // so a replaced call cannot meet a name the source defines. The keys also serve
    // Parser::function as names a kernel may not take.
    static const std::map<std::string_view, std::string_view> names = {
        {"sample", "fmK_sample"},
        {"samplerCoord", "fmK_samplerCoord"},
        {"samplerTransform", "fmK_samplerTransform"},
        {"samplerExtent", "fmK_samplerExtent"},
        {"samplerOrigin", "fmK_samplerOrigin"},
        {"samplerSize", "fmK_samplerSize"},
        {"destCoord", "fmK_destCoord"},
        {"premultiply", "fmK_premultiply"},
        {"unpremultiply", "fmK_unpremultiply"},
        {"compare", "fmK_compare"},
    };
    return names;
}

// The cast matters: the <cctype> functions are undefined for negative values, which a plain char
// can hold for bytes from 0x80 up.
bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Splits the source into tokens in one pass and drops comments and blanks. It goes on after most
// errors, so one run can report several; only an unterminated comment stops it.
class Reader {
public:
    // Keeps a reference, so the string must outlive the reader.
    explicit Reader(const std::string& s) : src_(s) {}

    // In source order and without overlap; the binary searches in FmTranslateKernelSource depend
    // on that order.
    std::vector<Token> tokens;
    std::vector<FmKernelMessage> errors;
    int lines = 1;
    // Preprocessor lines: from the '#' to the end of the line (continuations included), and the line.
    struct Directive {
        size_t begin, end;
        int line;
    };
    std::vector<Directive> directives;

    void error(int line, std::string text) { errors.push_back({FmKernelMessageType::Error, line, std::move(text)}); }

    // Each turn of the loop consumes one blank, comment, directive head or token. Two flags carry
    // the state of the line: lineStart decides whether a '#' opens a directive, and directive
    // marks the tokens that belong to one.
    void run() {
        size_t i = 0, n = src_.size();
        int line = 1;
        bool lineStart = true;  // only blanks so far on this line
        bool directive = false;
        while (i < n) {
            char c = src_[i];
            if (c == '\n') {
                // The range stops before the newline, so whoever prints the directive has to add
                // one.
                if (directive) directives.back().end = i;
                ++line, ++i;
                lineStart = true;
                directive = false;
                continue;
            }
            // Blanks leave lineStart as it is, and so do comments, so an indented '#' still opens
            // a directive.
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++i;
                continue;
            }
            // Skips the backslash and the newline together (two bytes, or three with a carriage
            // return), so the newline branch above does not end the directive. The line still
            // counts.
            if (c == '\\' && directive && i + 1 < n &&
                (src_[i + 1] == '\n' || (src_[i + 1] == '\r' && i + 2 < n && src_[i + 2] == '\n'))) {
                // A continued preprocessor line.
                i += src_[i + 1] == '\n' ? 2 : 3;
                ++line;
                continue;
            }
            if (c == '/' && i + 1 < n && src_[i + 1] == '/') {
                while (i < n && src_[i] != '\n') ++i;
                continue;
            }
            if (c == '/' && i + 1 < n && src_[i + 1] == '*') {
                int start = line;
                size_t close = src_.find("*/", i + 2);
                if (close == std::string::npos) {
                    error(start, "unterminated comment");
                    i = n;
                    break;
                }
                // Newlines inside the comment count towards the line number but do not end a
                // directive, since a comment that begins on a preprocessor line carries that line
                // on.
                for (size_t k = i; k < close; ++k)
                    if (src_[k] == '\n') ++line;
                i = close + 2;
                continue;
            }
            if (c == '#' && lineStart) {
                lineStart = false;
                size_t j = i + 1;
                while (j < n && (src_[j] == ' ' || src_[j] == '\t')) ++j;
                size_t k = j;
                while (k < n && isIdentChar(src_[k])) ++k;
                std::string_view name(src_.data() + j, k - j);
                static const std::set<std::string_view> allowed = {"define", "undef", "if",    "ifdef", "ifndef",
                                                                   "else",   "elif",  "endif", "pragma"};
                if (name.empty() && (k >= n || src_[k] == '\n')) {
                    i = k;  // a lone '#' is allowed by the preprocessor
                    continue;
                }
                // The error is logged, yet the line is still read as a directive. Its tokens
                // therefore stay out of the parser and further errors can still be found.
                if (!allowed.count(name)) {
                    error(line, KsFormat("preprocessor directive \"#%s\" is not allowed in kernels",
                                         std::string(name).c_str()));
                }
                directive = true;
                // The end is provisional: it stays at the end of the source if no newline follows,
                // and is set by the newline branch otherwise.
                directives.push_back({i, n, line});
                // Reading goes on behind the directive's name, so "define" or "if" gives no token,
                // while the words after it do. Those are needed for renaming and for finding which
                // functions a macro mentions.
                i = k;
                continue;
            }
            lineStart = false;
            size_t start = i;
            if (isIdentStart(c)) {
                while (i < n && isIdentChar(src_[i])) ++i;
                tokens.push_back({Tok::Ident, start, i, line, directive});
                continue;
            }
            if (std::isdigit(static_cast<unsigned char>(c)) ||
                (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(src_[i + 1])))) {
                // Takes letters and dots too, so that "1.5e-3" or "2u" is one token and its
                // letters are not mistaken for an identifier. A sign belongs to the number only
                // right after an 'e' or 'E': "1.5-3" gives three tokens.
                while (i < n) {
                    char d = src_[i];
                    if (isIdentChar(d) || d == '.') {
                        ++i;
                    } else if ((d == '+' || d == '-') && (src_[i - 1] == 'e' || src_[i - 1] == 'E')) {
                        ++i;
                    } else {
                        break;
                    }
                }
                tokens.push_back({Tok::Number, start, i, line, directive});
                continue;
            }
            static const char kPunct[] = "+-*/%<>=!&|^~?:;,.()[]{}";
            // strchr also finds the terminating zero of kPunct, so a zero byte has to be excluded
            // first. Operators come out one character at a time: "<=" is two tokens, which is
            // enough for a parser that only looks at brackets, commas and semicolons.
            if (c != '\0' && std::strchr(kPunct, c)) {
                ++i;
                tokens.push_back({Tok::Punct, start, i, line, directive});
                continue;
            }
            if (directive) {
                ++i;  // the preprocessor judges its own lines
                continue;
            }
            unsigned code = static_cast<unsigned char>(c);
            // Printable characters are shown as they are, other bytes in hexadecimal, which keeps
            // the message readable for control characters and parts of UTF-8 sequences.
            error(line, code >= 0x20 && code < 0x7f ? KsFormat("unexpected character '%c'", c)
                                                    : KsFormat("unexpected byte 0x%02X", code));
            ++i;
        }
        lines = line;
    }

private:
    const std::string& src_;
};

// What a parameter type of the language becomes outside the shader and in GLSL.
struct ParamType {
    const char* cls;
    // Count of numbers for vectors and matrices (a mat3 has 9), 0 for samplers, single numbers and
    // colours. Parser::function and entry read 0 as one number unless the class is FmColor, which
    // takes 4.
    int size;
    const char* glsl;
    int uniforms;
};

// Answers null for a type no kernel may take, such as int. "__color" and "vec4" have the same GLSL
// type and differ in the class the caller sees.
const ParamType* paramType(std::string_view t) {
    static const std::map<std::string_view, ParamType> types = {
        {"sampler", {"FmSampler", 0, "int", 1}}, {"float", {"KsNumber", 0, "float", 1}},
        {"vec2", {"FmVector", 2, "vec2", 2}},    {"vec3", {"FmVector", 3, "vec3", 3}},
        {"vec4", {"FmVector", 4, "vec4", 4}},    {"__color", {"FmColor", 0, "vec4", 4}},
        {"mat2", {"FmMatrix", 4, "mat2", 4}},    {"mat3", {"FmMatrix", 9, "mat3", 9}},
        {"mat4", {"FmMatrix", 16, "mat4", 16}},
    };
    auto it = types.find(t);
    return it == types.end() ? nullptr : &it->second;
}

// Finds the top-level declarations by matching brackets and checks the head of each kernel.
// Expressions and statements are not examined. Results go to `out`, and both the source and the
// token vector must outlive the parser, since toks_ points into that vector.
class Parser {
public:
    Parser(const std::string& src, const std::vector<Token>& toks, FmKernelTranslation& out)
        : src_(src), all_(toks), out_(out) {
        // Directive tokens are left out, so a '(' or '{' in a macro body cannot upset the bracket
        // matching.
        for (const Token& t : all_)
            if (!t.directive) toks_.push_back(&t);
    }

    // The declarations cover the tokens without gaps: each one runs from its first token to the
    // one before the next start. Comments and preprocessor lines between two of them belong to
    // neither.
    void run() {
        size_t i = 0;
        while (i < toks_.size()) {
            // declaration() sets this name only for a function definition, so the name of the
            // previous one has to go first.
            definedFunction_.clear();
            size_t next = declaration(i);
            declarations.push_back(
                {toks_[i]->begin, toks_[std::max(next, i + 1) - 1]->end, toks_[i]->line, std::move(definedFunction_)});
            i = next;
        }
    }

    std::set<size_t> kernelWords;  // positions of the `kernel` keywords (byte offsets)
    // The declarations at the top of the source, in order: their bytes, first line, and the name
    // of the function they define (empty for anything else).
    struct Declaration {
        // From the first token to the end of the last, which is normally the ';' or the closing
        // '}'.
        size_t begin, end;
        int line;
        std::string function;
    };
    std::vector<Declaration> declarations;

private:
    std::string_view text(const Token* t) const { return std::string_view(src_.data() + t->begin, t->end - t->begin); }
    bool is(size_t i, std::string_view s) const { return i < toks_.size() && text(toks_[i]) == s; }
    void error(int line, std::string s) { out_.log.push_back({FmKernelMessageType::Error, line, std::move(s)}); }
    int lineAt(size_t i) const { return i < toks_.size() ? toks_[i]->line : (toks_.empty() ? 1 : toks_.back()->line); }

    // The index after the bracket matching the one at `open`, or the end with an error.
    size_t matching(size_t open) {
        // Holds the brackets still open, innermost last. From the first '(' of "(a[1])", the stack
        // grows to "([", shrinks at ']' and empties at ')', and the index after that ')' is the
        // answer.
        std::vector<char> stack;
        for (size_t i = open; i < toks_.size(); ++i) {
            if (toks_[i]->kind != Tok::Punct) continue;
            char c = src_[toks_[i]->begin];
            if (c == '(' || c == '[' || c == '{') {
                stack.push_back(c);
            } else if (c == ')' || c == ']' || c == '}') {
                char want = c == ')' ? '(' : (c == ']' ? '[' : '{');
                if (stack.empty() || stack.back() != want) {
                    error(toks_[i]->line, KsFormat("unexpected '%c'", c));
                    // Answering the end stops the parse: after a wrong bracket the borders of
                    // later declarations can no longer be told.
                    return toks_.size();
                }
                stack.pop_back();
                if (stack.empty()) return i + 1;
            }
        }
        char c = src_[toks_[open]->begin];
        error(toks_[open]->line, KsFormat("'%c' is not closed", c));
        return toks_.size();
    }

    // One declaration or function definition from `i`; answers where the next one starts.
    size_t declaration(size_t start) {
        // Walks the tokens at depth 0 and jumps over whole bracket groups, so a ';' or ',' inside
        // parentheses or a body cannot end the declaration.
        size_t i = start;
        size_t paren = std::string::npos;  // the first '(' at depth 0
        while (i < toks_.size()) {
            const Token* t = toks_[i];
            std::string_view s = text(t);
            if (t->kind == Tok::Ident && s == "kernel") {
                if (i != start) error(t->line, "\"kernel\" must begin a function definition");
                // Recorded even after the error. translate() drops just the words at these
                // offsets.
                kernelWords.insert(t->begin);
            }
            if (s == ";") return i + 1;
            if (s == "(" || s == "[") {
                // The first one is the parameter list if this proves to be a function; the token
                // before it is then the function's name.
                if (s == "(" && paren == std::string::npos) paren = i;
                i = matching(i);
                continue;
            }
            if (s == ")" || s == "]" || s == "}") {
                error(t->line, KsFormat("unexpected '%s'", std::string(s).c_str()));
                return i + 1;
            }
            if (s == "{") {
                size_t end = matching(i);
                // A '{' right after a ')' opens a function body. "struct S { float x; };" has no
                // parenthesis before its brace, so it takes the path below and ends at its ';'.
                if (paren != std::string::npos && (i == 0 || text(toks_[i - 1]) == ")")) {
                    if (paren > start && toks_[paren - 1]->kind == Tok::Ident)
                        definedFunction_ = std::string(text(toks_[paren - 1]));
                    function(start, paren, i, end);
                    return end;
                }
                // A structure or an initialiser: the declaration goes on to its ';'.
                i = end;
                continue;
            }
            ++i;
        }
        if (start < toks_.size()) error(lineAt(toks_.size() - 1), "the source ends inside a declaration");
        return toks_.size();
    }

    void function(size_t start, size_t paren, size_t bodyOpen, size_t end) {
        // declaration() jumps over the body, so a "kernel" in there would go unnoticed without
        // this loop. It runs for ordinary functions as well.
        for (size_t k = bodyOpen; k < end; ++k)
            if (text(toks_[k]) == "kernel") {
                error(toks_[k]->line, "\"kernel\" must begin a function definition");
                kernelWords.insert(toks_[k]->begin);
            }
        // Ordinary functions end here; the rest checks a kernel and builds its signature. Each
        // check that fails logs an error and returns before the kernel is added, except that an
        // unused parameter only gives a warning.
        if (!is(start, "kernel")) return;
        int line = toks_[start]->line;
        // With the keyword at index 0, "kernel vec4 k(" puts the type at 1, the name at 2 and the
        // parenthesis at 3. Any qualifier or missing word moves the parenthesis and is refused
        // here, which makes the fixed indices below valid.
        if (paren != start + 3 || toks_[start + 1]->kind != Tok::Ident || toks_[start + 2]->kind != Tok::Ident) {
            error(line, "a kernel is declared as \"kernel vec4 name(parameters)\"");
            return;
        }
        std::string name(text(toks_[start + 2]));
        if (text(toks_[start + 1]) != "vec4") {
            error(line, KsFormat("kernel %s must answer vec4, not %s", name.c_str(),
                                 std::string(text(toks_[start + 1])).c_str()));
            return;
        }
        // Such a name would be replaced by translate(), and the call that entry() writes with the
        // original name would then find no function.
        if (builtins().count(name) || paramType(name) || name == "kernel") {
            error(line, KsFormat("%s is a name of the kernel language", name.c_str()));
            return;
        }
        // Kernels cannot be overloaded, though ordinary functions can.
        for (const FmKernelSignature& k : out_.kernels)
            if (k.name == name) {
                error(line, KsFormat("kernel %s is defined twice", name.c_str()));
                return;
            }
        FmKernelSignature sig;
        sig.name = name;
        sig.line = line;
        // Parameters: between the parentheses, split at the commas.
        size_t close = bodyOpen - 1;
        // Starts with one empty list, so there is one list more than there are commas. "(a, )"
        // gives an empty second list, which the "type name" check refuses.
        std::vector<std::vector<const Token*>> params(1);
        for (size_t k = paren + 1; k < close; ++k) {
            if (text(toks_[k]) == ",")
                params.emplace_back();
            else
                params.back().push_back(toks_[k]);
        }
        // Both "k()" and "k(void)" leave one list that stands for no parameter.
        if (params.size() == 1 && (params[0].empty() || (params[0].size() == 1 && text(params[0][0]) == "void")))
            params.clear();
        std::set<std::string> names;
        for (const auto& p : params) {
            // Counts the qualifiers in front of the type. They do not change the signature, and
            // translate() removes "__table" from the text.
            size_t k = 0;
            while (k < p.size() && (text(p[k]) == "const" || text(p[k]) == "in" || text(p[k]) == "__table")) ++k;
            int pline = p.empty() ? line : p[0]->line;
            if (k < p.size() && (text(p[k]) == "out" || text(p[k]) == "inout")) {
                error(pline, KsFormat("parameters of kernel %s are inputs only", name.c_str()));
                return;
            }
            // Exactly two identifiers must remain, so an array parameter such as "float a[2]" is
            // refused too. k cannot exceed p.size(), so the subtraction does not wrap.
            if (p.size() - k != 2 || p[k]->kind != Tok::Ident || p[k + 1]->kind != Tok::Ident) {
                error(pline, KsFormat("a parameter of kernel %s is not \"type name\"", name.c_str()));
                return;
            }
            std::string type(text(p[k])), pname(text(p[k + 1]));
            const ParamType* pt = paramType(type);
            if (!pt) {
                error(pline, KsFormat("kernels take no parameter of type %s (parameter %s of kernel %s)", type.c_str(),
                                      pname.c_str(), name.c_str()));
                return;
            }
            if (!names.insert(pname).second) {
                error(pline, KsFormat("parameter %s of kernel %s is declared twice", pname.c_str(), name.c_str()));
                return;
            }
            FmKernelParameter param;
            param.name = pname;
            param.className = pt->cls;
            param.vectorSize = pt->size;
            sig.parameters.push_back(param);
            // parameters, samplerIndex and uniformOffset are parallel. Samplers are numbered from
            // 0 in order of appearance, and other parameters get -1.
            sig.samplerIndex.push_back(type == "sampler" ? sig.samplerCount++ : -1);
            // A placeholder: the offsets depend on the total number of samplers, known only after
            // this loop.
            sig.uniformOffset.push_back(-1);
        }
        if (sig.samplerCount > kFmKernelMaxSamplers) {
            error(line, KsFormat("kernel %s takes more than %d samplers", name.c_str(), kFmKernelMaxSamplers));
            return;
        }
        // Uniforms: the samplers' modes first (by sampler index), then the values in order.
        int offset = sig.samplerCount;
        // For (sampler a, vec2 p, sampler b, float x) samplerCount is 2, so a and b get offsets 0
        // and 1, p gets 2 and x gets 4, for a uniformCount of 5.
        for (size_t k = 0; k < sig.parameters.size(); ++k) {
            if (sig.samplerIndex[k] >= 0) {
                sig.uniformOffset[k] = sig.samplerIndex[k];
                continue;
            }
            sig.uniformOffset[k] = offset;
            const FmKernelParameter& p = sig.parameters[k];
            // Must agree with the count n in entry(), which reads the same numbers back from fmU.
            offset += p.className == "FmColor" ? 4 : (p.vectorSize ? p.vectorSize : 1);
        }
        // The samplers' mode slots count towards the limit as well: with one sampler, 63 numbers
        // are left for values.
        if (offset > kMaxUniforms) {
            error(line, KsFormat("the parameters of kernel %s need more than %d numbers", name.c_str(), kMaxUniforms));
            return;
        }
        sig.uniformCount = offset;
        // Parameters the body never names.
        std::set<std::string> used;
        // A match by name alone: any equal identifier in the body counts as a use, even a
        // component after a dot. Words on preprocessor lines do not count.
        for (size_t k = bodyOpen; k < end; ++k)
            if (toks_[k]->kind == Tok::Ident) used.insert(std::string(text(toks_[k])));
        for (const FmKernelParameter& p : sig.parameters)
            if (!used.count(p.name))
                out_.log.push_back({FmKernelMessageType::Warning, line,
                                    KsFormat("parameter %s of kernel %s is not used", p.name.c_str(), name.c_str())});
        // Reached only when the whole head was accepted, so these entries match the signatures one
        // for one and in order.
        out_.log.push_back({FmKernelMessageType::FunctionName, line, name});
        out_.kernels.push_back(std::move(sig));
    }

    const std::string& src_;
    const std::vector<Token>& all_;
    std::vector<const Token*> toks_;
    FmKernelTranslation& out_;
    std::string definedFunction_;
};

// The language's helpers for `samplers` sampler slots. Samplers are passed as their index; the
// pass's inputs hold their images, FMK_MODE<index> their modes (1: clamp, 2: nearest).
std::string helpers(int samplers) {
    // fmK_read takes the mode apart: an odd mode clamps, 2 or 3 reads the nearest texel, otherwise
    // it filters by hand so that each of the four texels is clamped on its own. For p.x = 10.25, f
    // is 9.75, i is 9 and w is 0.75: the texel centred at 9.5 weighs 0.25 and the one at 10.5
    // weighs 0.75. Clamping stops at the centres of the extent's edge texels. An empty extent
    // gives transparent black, and fmK_unpremultiply gives the same for zero alpha instead of
    // dividing by it.
    std::string s = R"(
vec2 fmK_destCoord() { return fmDestCoord(); }
vec4 fmK_premultiply(vec4 c) { return vec4(c.rgb * c.a, c.a); }
vec4 fmK_unpremultiply(vec4 c) { return c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0); }
float fmK_compare(float x, float a, float b) { return x < 0.0 ? a : b; }
vec2 fmK_compare(vec2 x, vec2 a, vec2 b) { return mix(b, a, vec2(lessThan(x, vec2(0.0)))); }
vec3 fmK_compare(vec3 x, vec3 a, vec3 b) { return mix(b, a, vec3(lessThan(x, vec3(0.0)))); }
vec4 fmK_compare(vec4 x, vec4 a, vec4 b) { return mix(b, a, vec4(lessThan(x, vec4(0.0)))); }
// Outside the rendered tile (which lies inside the extent) the texture's border is transparent.
vec4 fmK_texel(sampler2D t, vec4 r, vec4 e, bool clampMode, vec2 c) {
    if (clampMode) c = clamp(c, e.xy + 0.5, e.xy + e.zw - 0.5);
    return texture2D(t, (c - r.xy) / r.zw);
}
vec4 fmK_read(sampler2D t, vec4 r, vec4 e, float mode, vec2 p) {
    if (e.z <= 0.0 || e.w <= 0.0) return vec4(0.0);
    bool clampMode = mod(mode, 2.0) >= 0.5;
    if (mode >= 1.5) return fmK_texel(t, r, e, clampMode, floor(p) + 0.5);
    vec2 f = p - 0.5;
    vec2 i = floor(f);
    vec2 w = f - i;
    vec4 a = mix(fmK_texel(t, r, e, clampMode, i + vec2(0.5, 0.5)), fmK_texel(t, r, e, clampMode, i + vec2(1.5, 0.5)), w.x);
    vec4 b = mix(fmK_texel(t, r, e, clampMode, i + vec2(0.5, 1.5)), fmK_texel(t, r, e, clampMode, i + vec2(1.5, 1.5)), w.x);
    return mix(a, b, w.y);
}
vec2 fmK_samplerTransform(int s, vec2 p) { return p; }
vec2 fmK_samplerCoord(int s) { return fmDestCoord(); }
)";
    // The functions that take a sampler index become a chain of comparisons, because each image is
    // a separately named input. An index outside the chain falls through to vec4(0.0).
    std::string sample = "vec4 fmK_sample(int s, vec2 p) {\n";
    std::string extent = "vec4 fmK_samplerExtent(int s) {\n";
    std::string modes;
    for (int i = 0; i < samplers; ++i) {
        // The modes are constants of the program (see FmKernelSamplerModeDefines): a program per
        // combination, with no branch on them left.
        modes += KsFormat("#ifndef FMK_MODE%d\n#define FMK_MODE%d 0.0\n#endif\n", i, i);
        sample += KsFormat("    if (s == %d) return fmK_read(fmSrc%d, fmSrcRect%d, fmExtent%d, FMK_MODE%d, p);\n", i, i,
                           i, i, i);
        extent += KsFormat("    if (s == %d) return fmExtent%d;\n", i, i);
    }
    // The mode defaults go first because the code after them uses the macros. Being under #ifndef,
    // they give way to definitions placed ahead of this text.
    s = modes + s + sample + "    return vec4(0.0);\n}\n";
    s += extent + "    return vec4(0.0);\n}\n";
    s += "vec2 fmK_samplerOrigin(int s) { return fmK_samplerExtent(s).xy; }\n";
    s += "vec2 fmK_samplerSize(int s) { return fmK_samplerExtent(s).zw; }\n";
    return s;
}

}  // namespace

// Reads, checks and then translates. Up to the check of `ok` it only gathers messages; everything
// after that relies on a source without errors.
FmKernelTranslation FmTranslateKernelSource(const std::string& source) {
    FmKernelTranslation out;
    if (source.size() > kMaxSourceBytes) {
        out.log.push_back({FmKernelMessageType::Error, 0, "the source is longer than 1 MiB"});
        return out;
    }
    Reader reader(source);
    reader.run();
    out.sourceLines = reader.lines;
    out.log = reader.errors;
    std::vector<FmKernelMessage> lexical = std::move(out.log);
    out.log.clear();
    Parser parser(source, reader.tokens, out);
    // Skipped after lexical errors: a rejected character leaves no token, and the parser would
    // report errors that merely follow from that.
    if (lexical.empty()) parser.run();
    // Puts the lexical messages ahead of the parser's.
    out.log.insert(out.log.begin(), lexical.begin(), lexical.end());

    // Identifiers kept for the engine.
    for (const Token& t : reader.tokens) {
        if (t.kind != Tok::Ident) continue;
        std::string_view s(source.data() + t.begin, t.end - t.begin);
        // Refuses "fmU" and "fm_x" but lets "fmod" through, whose third letter is lower case. The
        // helpers and entry() use such names, for example fmU and fmMain.
        if (s.size() >= 3 && s[0] == 'f' && s[1] == 'm' &&
            (std::isupper(static_cast<unsigned char>(s[2])) || s[2] == '_')) {
            out.log.push_back(
                {FmKernelMessageType::Error, t.line,
                 KsFormat("identifier %s: names beginning with \"fm\" and a capital or \"_\" are reserved",
                          std::string(s).c_str())});
            break;
        }
        if (s.find("__") != std::string_view::npos && s != "__color" && s != "__table" && s != "__LINE__" &&
            s != "__FILE__" && s != "__VERSION__") {
            out.log.push_back({FmKernelMessageType::Error, t.line,
                               KsFormat("identifier %s: names with \"__\" are reserved", std::string(s).c_str())});
            break;
        }
    }
    bool failed = std::any_of(out.log.begin(), out.log.end(),
                              [](const FmKernelMessage& m) { return m.type == FmKernelMessageType::Error; });
    if (!failed && out.kernels.empty()) out.log.push_back({FmKernelMessageType::Error, 0, "the source has no kernel"});
    out.ok = std::none_of(out.log.begin(), out.log.end(),
                          [](const FmKernelMessage& m) { return m.type == FmKernelMessageType::Error; });
    if (!out.ok) {
        // A source with one faulty kernel therefore yields none at all. The log keeps its
        // FunctionName entries for those that were accepted.
        out.kernels.clear();
        return out;
    }

    // The translation: the same text, with the language's words replaced in place so that every
    // line keeps its number.
    auto translate = [&](size_t begin, size_t end) {
        // Copies [begin, end) and swaps words on the way: `at` marks how far the source has been
        // copied. "kernel vec4 k(sampler s)" becomes " vec4 k(int s)". No replacement holds a
        // newline, so lines stay put while columns may shift.
        std::string text;
        text.reserve(end - begin + 16);
        size_t at = begin;
        // The tokens are sorted by offset, so a binary search finds the first one of the range.
        auto first = std::lower_bound(reader.tokens.begin(), reader.tokens.end(), begin,
                                      [](const Token& t, size_t b) { return t.begin < b; });
        for (auto t = first; t != reader.tokens.end() && t->end <= end; ++t) {
            if (t->kind != Tok::Ident) continue;
            std::string_view s(source.data() + t->begin, t->end - t->begin);
            std::string_view replacement;
            bool replace = true;
            // Only the keyword positions recorded by the parser are dropped; the same word on a
            // preprocessor line stays.
            if (s == "kernel" && !t->directive && parser.kernelWords.count(t->begin))
                replacement = "";
            else if (s == "sampler")
                replacement = "int";
            else if (s == "__color")
                replacement = "vec4";
            else if (s == "__table")
                replacement = "";
            else if (auto it = builtins().find(s); it != builtins().end())
                replacement = it->second;
            else
                replace = false;
            if (!replace) continue;
            text.append(source, at, t->begin - at);
            text.append(replacement);
            at = t->end;
        }
        text.append(source, at, end - at);
        return text;
    };
    // The identifiers of a stretch of the source.
    auto namesIn = [&](size_t begin, size_t end) {
        // The views point into `source`, not into a copy, so they stay valid for the whole
        // function.
        std::set<std::string_view> names;
        auto first = std::lower_bound(reader.tokens.begin(), reader.tokens.end(), begin,
                                      [](const Token& t, size_t b) { return t.begin < b; });
        for (auto t = first; t != reader.tokens.end() && t->end <= end; ++t)
            if (t->kind == Tok::Ident) names.emplace(source.data() + t->begin, t->end - t->begin);
        return names;
    };

    int samplers = 1;
    // One helper text serves all kernels, so it is made for the one with the most samplers, and
    // for at least one.
    for (const FmKernelSignature& k : out.kernels) samplers = std::max(samplers, k.samplerCount);
    out.helpers = helpers(samplers);
    out.common = out.helpers + "#line 0\n" + translate(0, source.size()) + "\n";

    // A pass takes its kernel, the functions it calls (at any depth), and whatever is not a
    // function definition (preprocessor lines, declarations, structures, prototypes) with what
    // that calls: a source of many kernels does not give each pass the whole source.
    using Piece = FmKernelTranslation::Piece;
    // Several pieces under one name are overloads. They are taken together, since choosing among
    // them would need the types of the arguments.
    std::map<std::string_view, std::vector<size_t>> definitions;  // function name -> its pieces
    // Parallel to out.pieces: the identifiers each piece mentions. Whoever adds a piece has to add
    // its entry here too.
    std::vector<std::set<std::string_view>> uses;
    size_t nextDirective = 0;
    // Merges the preprocessor lines into the pieces in source order. nextDirective only moves
    // forward, so each line is added once, and the calls must come with rising limits.
    auto addDirectivesBefore = [&](size_t limit, int inside) {
        for (; nextDirective < reader.directives.size() && reader.directives[nextDirective].begin < limit;
             ++nextDirective) {
            const auto& d = reader.directives[nextDirective];
            out.pieces.push_back(Piece{d.line, translate(d.begin, d.end), true, inside});
            uses.push_back(namesIn(d.begin, d.end));
        }
    };
    for (const auto& d : parser.declarations) {
        addDirectivesBefore(d.begin, -1);
        const size_t at = out.pieces.size();
        out.pieces.push_back(Piece{d.line, translate(d.begin, d.end), d.function.empty(), -1});
        // Includes parameters, variables and types. Names without a definition are ignored by
        // closure().
        uses.push_back(namesIn(d.begin, d.end));
        if (!d.function.empty()) definitions[d.function].push_back(at);
        // Preprocessor lines inside a function stay with it, and apply without it as well.
        addDirectivesBefore(d.end, int(at));
    }
    // The limit lies beyond the last byte, so all preprocessor lines still left are added.
    addDirectivesBefore(source.size() + 1, -1);
    auto closure = [&](std::vector<size_t> pending, std::vector<bool>& taken) {
        // Follows names to definitions until nothing new turns up. A piece is marked before it is
        // queued, so functions that name themselves or each other do not loop. The starting pieces
        // are not marked here; that is up to the caller.
        while (!pending.empty()) {
            size_t i = pending.back();
            pending.pop_back();
            for (std::string_view name : uses[i]) {
                auto it = definitions.find(name);
                if (it == definitions.end()) continue;
                for (size_t j : it->second)
                    if (!taken[j]) {
                        taken[j] = true;
                        pending.push_back(j);
                    }
            }
        }
    };
    // What all passes share: the functions reached from pieces that are always present. A
    // prototype names its function, so that function ends up in every pass.
    std::vector<bool> base(out.pieces.size(), false);
    std::vector<size_t> roots;
    for (size_t i = 0; i < out.pieces.size(); ++i)
        if (out.pieces[i].always) roots.push_back(i);
    closure(roots, base);
    for (const FmKernelSignature& k : out.kernels) {
        // Starts from the shared set, whose own closure is complete, so only what the kernel adds
        // has to be followed.
        std::vector<bool> taken = base;
        std::vector<size_t> start;
        for (size_t j : definitions[k.name])
            if (!taken[j]) {
                taken[j] = true;
                start.push_back(j);
            }
        closure(start, taken);
        // Filled by rising index, which keeps source order: GLSL wants names declared before use,
        // and a macro applies only after its #define.
        std::vector<size_t> chosen;
        for (size_t i = 0; i < out.pieces.size(); ++i) {
            const Piece& p = out.pieces[i];
            // A preprocessor line inside a function that is taken comes with the function's text.
            if (p.always ? (p.inside < 0 || !taken[size_t(p.inside)]) : taken[i]) chosen.push_back(i);
        }
        // One list per kernel, in the order of out.kernels; passBody uses the same index for both.
        out.passPieces.push_back(std::move(chosen));
    }
    return out;
}

// Writes the fmMain that calls the kernel, with samplers as their index and other arguments
// gathered from fmU. For k(sampler a, vec2 p, float x) the call is k(0, vec2(fmU[1], fmU[2]),
// fmU[3]). An index out of range throws, as after a failed translation, which has no kernels.
std::string FmKernelTranslation::entry(size_t index) const {
    const FmKernelSignature& k = kernels.at(index);
    std::string call;
    for (size_t i = 0; i < k.parameters.size(); ++i) {
        if (i) call += ", ";
        const FmKernelParameter& p = k.parameters[i];
        int o = k.uniformOffset[i];
        if (k.samplerIndex[i] >= 0) {
            call += std::to_string(k.samplerIndex[i]);
            continue;
        }
        int n = p.className == "FmColor" ? 4 : (p.vectorSize ? p.vectorSize : 1);
        if (n == 1) {
            call += KsFormat("fmU[%d]", o);
            continue;
        }
        // The count alone does not settle the type: 4 numbers are a mat2 for FmMatrix and a vec4
        // otherwise. GLSL matrix constructors fill column by column, so the numbers have to lie in
        // fmU in that order.
        const char* type = p.className == "FmMatrix" ? (n == 4 ? "mat2" : (n == 9 ? "mat3" : "mat4"))
                                                     : (n == 2 ? "vec2" : (n == 3 ? "vec3" : "vec4"));
        call += type;
        call += "(";
        for (int c = 0; c < n; ++c) call += KsFormat(c ? ", fmU[%d]" : "fmU[%d]", o + c);
        call += ")";
    }
    return KsFormat("vec4 fmMain() { return %s(%s); }\n", k.name.c_str(), call.c_str());
}

std::string FmKernelTranslation::passBody(size_t index) const {
    // The helpers come first because the pieces call them, and fmMain last because it calls the
    // kernel.
    std::string body = helpers;
    for (size_t i : passPieces.at(index)) {
        const Piece& p = pieces[i];
        // One less than the piece's first line, by the same rule as in `common`. Each piece needs
        // its own directive, since the pieces left out would shift the numbers.
        body += KsFormat("#line %d\n", p.line - 1);
        body += p.text;
        body += '\n';
    }
    return body + entry(index);
}

std::string FmKernelSamplerModeDefines(const std::vector<float>& modes) {
    std::string s;
    // One decimal makes the value a float literal, as mod() in fmK_read needs: modes {1, 2} define
    // FMK_MODE0 as 1.0 and FMK_MODE1 as 2.0. The lines have to precede the helpers, whose defaults
    // would otherwise be defined first.
    for (size_t i = 0; i < modes.size(); ++i) s += KsFormat("#define FMK_MODE%zu %.1f\n", i, double(modes[i]));
    return s;
}

// Reads the log line by line and keeps those that carry a position in one of the two known forms.
// A message is an error unless the line says warning.
std::vector<FmKernelMessage> FmKernelMessagesFromCompilerLog(const std::string& log, int sourceLines) {
    std::vector<FmKernelMessage> out;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        FmKernelMessage m;
        m.type = FmKernelMessageType::Error;
        std::string rest = line;
        // "ERROR: 0:12: text" or "WARNING: 0:12: text"
        for (const char* prefix : {"ERROR: ", "WARNING: "}) {
            if (rest.rfind(prefix, 0) == 0) {
                if (prefix[0] == 'W') m.type = FmKernelMessageType::Warning;
                rest = rest.substr(std::strlen(prefix));
            }
        }
        // "<string>:<line>(<column>): error: text" or "<string>:<line>: text"
        int number = 0;
        // "ERROR: 0:12: text" has lost its prefix by now: the digits up to this colon are the
        // string number, which is checked but not kept, and 12 becomes the line.
        size_t colon = rest.find(':');
        bool located = false;
        if (colon != std::string::npos && colon > 0 &&
            std::all_of(rest.begin(), rest.begin() + std::ptrdiff_t(colon), ::isdigit)) {
            size_t k = colon + 1;
            size_t digits = k;
            while (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k]))) ++k;
            // At most eight digits are accepted, so std::stoi cannot overflow an int.
            if (k > digits && k - digits < 9) {
                number = std::stoi(rest.substr(digits, k - digits));
                if (k < rest.size() && rest[k] == '(') {
                    size_t close = rest.find(')', k);
                    // Skips the column of "0:12(5): error: text", whose number is not kept.
                    if (close != std::string::npos) k = close + 1;
                }
                if (k < rest.size() && rest[k] == ':') {
                    ++k;
                    located = true;
                    rest = rest.substr(k);
                }
            }
        }
        if (!located) continue;  // a continuation or a summary line
        while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (rest.rfind("error: ", 0) == 0) {
            rest = rest.substr(7);
        } else if (rest.rfind("warning: ", 0) == 0) {
            m.type = FmKernelMessageType::Warning;
            rest = rest.substr(9);
        }
        // Positions outside the user's source become 0, the same value the translator uses for
        // messages without a line.
        m.line = number >= 1 && number <= sourceLines ? number : 0;
        m.description = rest;
        // A message equal to an earlier one is dropped, and the others keep the order of the log.
        if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(std::move(m));
    }
    return out;
}

}  // namespace detail
