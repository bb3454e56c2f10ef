/*
 * Compiles a script's main against a set of kernels and later runs it with framework values.
 * executeScript replaces the script context, has parseMain read the declaration, evaluates the
 * text stripped by filterMainSource, then calls main once with dummy arguments through runMain.
 * executeMain works in the context this left behind: it converts its arguments with convertToJS
 * and goes through the same runMain, so both report errors as the same kind of status dictionary.
 * The context and the filter are replaced and released under the process-wide mutex. A runner has
 * to be owned by a shared_ptr, because executeScript takes shared and weak pointers to it.
 */
#include "patches/programmable/VXKernelScriptRunner.h"

#include <cstring>

#include "graph/GFLog.h"
#include "patches/programmable/VXProgrammablePatch.h"

namespace {

struct TypeWord {
    const char* word;
    int32_t type;
    uint64_t size;
};

// Serves both parseMain, which looks words up here, and filterMainSource, which erases them, so a
// word added here is at once accepted and stripped. The dummy arguments in executeScript are
// chosen by the word itself and need their own case if 0 does not suit.
const TypeWord kTypeWords[] = {
    {"__image", kVXProgrammableType_Image, 1}, {"__color", kVXProgrammableType_Color, 1},
    {"__vec2", kVXProgrammableType_Number, 2}, {"__vec3", kVXProgrammableType_Number, 3},
    {"__vec4", kVXProgrammableType_Number, 4}, {"__number", kVXProgrammableType_Number, 1},
    {"__index", kVXProgrammableType_Index, 1}, {"__boolean", kVXProgrammableType_Boolean, 1},
};

// The match is exact and case-sensitive; the pointer answered refers to the static table and never
// expires.
const TypeWord* typeWord(const std::string& word) {
    for (const TypeWord& t : kTypeWords) {
        if (word == t.word) {
            return &t;
        }
    }
    return nullptr;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A scanner over the text that skips nothing by itself.
struct Scanner {
    // Held by reference, so the string must outlive the scanner and stay unchanged while it is
    // read.
    const std::string& text;
    size_t pos = 0;
    bool atEnd() const { return pos >= text.size(); }
    size_t skipSpace() {
        size_t start = pos;
        while (!atEnd() && isSpace(text[pos])) {
            ++pos;
        }
        return pos - start;
    }
    bool scan(const char* word) {
        size_t n = std::strlen(word);
        // At most n characters are compared, so a remainder shorter than the word does not match.
        // On a mismatch pos stays put and the caller can try something else.
        if (text.compare(pos, n, word) == 0) {
            pos += n;
            return true;
        }
        return false;
    }
    // Up to (not over) the first character of `stop`; empty when there is none before it.
    std::string upTo(const std::function<bool(char)>& stop) {
        size_t start = pos;
        while (!atEnd() && !stop(text[pos])) {
            ++pos;
        }
        return text.substr(start, pos - start);
    }
};

// Each type word comes with its trailing space, ready to be followed by the name: an FmVector of
// size 3 gives "__vec3 ", one of size 1 "__number ". An unknown class gives no word at all.
std::string describeKernelClass(const FmKernelParameter& p) {
    if (p.className == "FmSampler") {
        return "__image ";
    }
    if (p.className == "FmVector") {
        return p.vectorSize == 1 ? "__number " : "__vec" + std::to_string(p.vectorSize) + " ";
    }
    if (p.className == "FmColor") {
        return "__color ";
    }
    if (p.className == "KsNumber") {
        return "__number ";
    }
    return "";
}

KsDictionary parseFailure() {
    return KsDictionary{{"error", true}, {"message", "Incorrect or missing \"main\" function"}};
}

// Values of `from` win; keys it lacks keep what `into` had.
void merge(KsDictionary& into, const KsDictionary& from) {
    for (const auto& [key, value] : from) {
        into.set(key, value);
    }
}

}  // namespace

// The constructor is private, which rules out std::make_shared here.
std::shared_ptr<VXKernelScriptRunner> VXKernelScriptRunner::make(Patch patch) {
    return std::shared_ptr<VXKernelScriptRunner>(new VXKernelScriptRunner(std::move(patch)));
}

VXKernelScriptRunner::~VXKernelScriptRunner() {
    // Another runner may be using the engine on another thread, so the script objects are released
    // under the lock.
    std::lock_guard<std::recursive_mutex> lock(VXKernelScriptMutex());
    filter_.reset();
    context_.reset();
}

// A patch that supplies no inSafeMode function counts as not in safe mode.
bool VXKernelScriptRunner::scriptInSafeMode() const { return patch_.inSafeMode && patch_.inSafeMode(); }

void VXKernelScriptRunner::scriptLog(const std::string& message) const {
    if (patch_.logMessage) {
        patch_.logMessage(message);
    }
}

// Samplers a and b and a two-component vector p on a kernel k give "main(__image a, __image b,
// __vec2 p)" with the body "return k.apply(a.definition.union(b.definition), null, a, b, p);". The
// kernel is called by its name, the same name under which executeScript installs it as a global.
std::string VXKernelScriptRunner::javascriptFromKernel(const FmKernel& kernel) {
    std::string declaration = "function __image main(";
    std::string domain;
    std::string names;
    bool first = true;
    for (const FmKernelParameter& p : kernel.parameters()) {
        if (!first) {
            declaration += ", ";
            names += ", ";
        }
        first = false;
        declaration += describeKernelClass(p) + p.name;
        names += p.name;
        if (p.className == "FmSampler") {
            domain += domain.empty() ? p.name + ".definition" : ".union(" + p.name + ".definition)";
        }
    }
    // With no sampler there is no image to take a domain from, so the script passes null.
    if (domain.empty()) {
        domain = "null";
    }
    std::string arguments = domain + ", null, " + names;
    return declaration + ") {\n      return " + kernel.name() + ".apply(" + arguments + ");\n}";
}

// "function __image main(__vec2 p)" becomes "function  main( p)". Only the words go, the spaces
// around them stay, and since no word holds a line break, the lines the engine reports still match
// the user's text.
std::string VXKernelScriptRunner::filterMainSource(const std::string& text) {
    std::string out = text;
    for (const TypeWord& t : kTypeWords) {
        size_t n = std::strlen(t.word);
        for (size_t at = out.find(t.word); at != std::string::npos; at = out.find(t.word, at)) {
            out.erase(at, n);
        }
    }
    return out;
}

KsDictionary VXKernelScriptRunner::parseMain(const std::string& text, bool samplerOptions,
                                             std::vector<VXKernelParameterEntry>* parameters) {
    // Cleared first, so that no failure leaves the arguments of an earlier script behind.
    mainArguments_.clear();
    // Same status as the other failures; it only adds a log message when the patch is debugging.
    auto debugFailure = [&]() {
        if (patch_.debugging && patch_.debugging() && patch_.logMessage) {
            patch_.logMessage(patch_.name + ": Parameter scanning failed");
        }
        mainArguments_.clear();
        return parseFailure();
    };
    Scanner s{text};
    // 1. The declaration "function <ws> __image <ws> main".
    for (;;) {
        size_t at = text.find("function", s.pos);
        if (at == std::string::npos) {
            mainArguments_.clear();
            return parseFailure();
        }
        s.pos = at + std::strlen("function");
        size_t mark = s.pos;
        if (s.skipSpace() > 0 && s.scan("__image") && s.skipSpace() > 0 && s.scan("main")) {
            break;
        }
        // Back to just after the keyword, so the next search starts there and skips nothing that a
        // partial match consumed.
        s.pos = mark;
        if (s.atEnd()) {
            return debugFailure();
        }
    }
    // 2. "(" and the parameter text up to ")".
    s.skipSpace();
    if (!s.scan("(")) {
        mainArguments_.clear();
        return parseFailure();
    }
    s.skipSpace();
    std::string parameterText = s.upTo([](char c) { return c == ')'; });
    // Fails when the closing parenthesis is missing, and also for "main()": main needs at least
    // one parameter.
    if (s.atEnd() || parameterText.empty()) {
        mainArguments_.clear();
        return parseFailure();
    }
    // 3. "type name" pairs, each ended by a comma.
    parameterText += ",";
    Scanner p{parameterText};
    std::vector<VXKernelParameterEntry> list;
    std::vector<VXKernelMainArgument> arguments;
    while (!p.atEnd()) {
        std::string word = p.upTo([](char c) { return isSpace(c); });
        if (word.empty() || p.atEnd()) {
            return debugFailure();
        }
        if (p.skipSpace() == 0) {
            return debugFailure();
        }
        // Everything up to the comma belongs to the name, including blanks before the comma;
        // isKeyValid judges it as it stands.
        std::string name = p.upTo([](char c) { return c == ','; });
        if (name.empty() || p.atEnd()) {
            return debugFailure();
        }
        const TypeWord* type = typeWord(word);
        bool repeated = false;
        for (const auto& a : arguments) {
            repeated = repeated || a.name == name;
        }
        // Refuses an unknown type word, a name used twice and a name that the patch does not
        // accept as a key.
        if (type == nullptr || repeated || !VXProgrammablePatch::isKeyValid(&name)) {
            mainArguments_.clear();
            return parseFailure();
        }
        list.emplace_back(name, VXParameterInfo::infoWithType(type->type, type->size));
        // The mode entries go into the parameter list only, not into main's arguments: "__image a,
        // __vec2 p" makes the list a, a-WrapMode, a-FilterMode, p, while main still takes two
        // arguments.
        if (type->type == kVXProgrammableType_Image && samplerOptions) {
            list.emplace_back(name + "-WrapMode", VXParameterInfo::infoWithType(kVXProgrammableType_Index, 1));
            list.emplace_back(name + "-FilterMode", VXParameterInfo::infoWithType(kVXProgrammableType_Index, 1));
        }
        arguments.push_back({name, word});
        p.scan(",");
        p.skipSpace();
    }
    // Stored only once the whole declaration has been read, so a failure halfway leaves neither a
    // partial argument list nor a changed `parameters`.
    mainArguments_ = std::move(arguments);
    if (parameters != nullptr) {
        *parameters = std::move(list);
    }
    return KsDictionary();
}

KsDictionary VXKernelScriptRunner::executeScript(const std::string& text, const std::vector<Ref<FmKernel>>& kernels,
                                                 bool samplerOptions, std::vector<VXKernelParameterEntry>* parameters,
                                                 bool* parsed) {
    // Stays false on every path except a test run of main that ends without error.
    syntaxOK_ = false;
    if (parsed != nullptr) {
        *parsed = false;
    }
    KsDictionary status{{"line", 0}, {"message", ""}};
    // Empty text is not an error: the status has no "error" key, and the context, filter and main
    // arguments remain as they were.
    if (text.empty()) {
        return status;
    }
    std::lock_guard<std::recursive_mutex> lock(VXKernelScriptMutex());
    // A fresh context in the same group (a new group the first time).
    std::shared_ptr<EsContextGroup> group = context_ ? context_->groupPointer() : EsContextGroup::create(kHeapLimit);
    filter_.reset();
    context_.reset();
    if (group) {
        // Runs after the old context is let go, so that its objects can be freed before the new
        // one fills the same limited heap.
        group->collectGarbage();
        context_ = EsContext::create(group);
    }
    // With context_ left null, executeMain reports a failure and the next compile starts with a
    // new group.
    if (!context_) {
        status.set("error", true);
        status.set("message", "Script engine unavailable");
        return status;
    }
    // Set at each compile, because the group is reused and executeMain leaves the shorter frame
    // budget on it.
    group->setTimeBudget(kEditingBudget);
    // The runner owns the filter, so the filter is given a weak pointer back; a shared one could
    // keep both alive for good.
    filter_ = std::make_shared<VXFilter>(weak_from_this(), group);
    VXKernelScriptObjects::installGlobals(*context_, shared_from_this(), filter_);
    EsObject global = context_->globalObject();
    // Lets the script tell this pass from a real run. It is true while the top-level code is
    // evaluated and during the test call.
    global.set("editingPass", EsValue::boolean(true));
    // Installed before the evaluation, so top-level code can already use the kernels.
    for (const Ref<FmKernel>& kernel : kernels) {
        if (kernel) {
            global.set(kernel->name(), VXKernelScriptObjects::makeKernel(*context_, kernel));
        }
    }
    KsDictionary declaration = parseMain(text, samplerOptions, parameters);
    merge(status, declaration);
    // A text whose declaration cannot be read is never evaluated.
    if (!declaration.findBool("error").value_or(false)) {
        if (parsed != nullptr) {
            *parsed = true;
        }
        EsValue exception;
        // Line counting starts at 1.
        context_->evaluate(filterMainSource(text), "main", 1, &exception);
        if (!exception.isUndefined()) {
            status.set("error", true);
            if (exception.isObject()) {
                status.set("message", context_->toString(exception));
                // The engine's line, 1-based like the kernel compiler's.
                EsValue line = exception.objectValue().get("line");
                status.set("line", line.isNumber() ? line.numberValue() : 0.0);
            }
        } else {
            // One zero value per main argument, in declared order, of the kind that convertToJS
            // makes at execution. Images are empty ones.
            std::vector<EsValue> dummies;
            for (const VXKernelMainArgument& a : mainArguments_) {
                if (a.type == "__image") {
                    dummies.push_back(
                        VXKernelScriptObjects::makeImage(*context_, KsDictionary{{"image", FmImage::emptyImage()}}));
                } else if (a.type == "__color" || a.type == "__vec4") {
                    dummies.push_back(VXKernelScriptObjects::makeVec(*context_, {0, 0, 0, 0}));
                } else if (a.type == "__vec2") {
                    dummies.push_back(VXKernelScriptObjects::makeVec(*context_, {0, 0}));
                } else if (a.type == "__vec3") {
                    dummies.push_back(VXKernelScriptObjects::makeVec(*context_, {0, 0, 0}));
                } else if (a.type == "__boolean") {
                    // A number rather than a script boolean, as convertToJS also turns numeric
                    // values into numbers.
                    dummies.push_back(EsValue::number(0));
                } else {
                    dummies.push_back(EsValue::number(0));
                }
            }
            // Only the status matters here, so the image that main answers is dropped.
            KsDictionary run = runMain(dummies, nullptr);
            if (run.findBool("error").value_or(false)) {
                merge(status, run);
            } else {
                syntaxOK_ = true;
            }
        }
    }
    // Reached after failures too, so that runs through executeMain see false.
    global.set("editingPass", EsValue::boolean(false));
    return status;
}

// A dictionary is taken for an image dictionary. Arrays and vectors are cut to four components,
// the most a Vec holds: the array 1, 2, 3, 4, 5 becomes a Vec of 1, 2, 3, 4.
EsValue VXKernelScriptRunner::convertToJS(const KsValue& value) {
    if (const KsDictionary* d = value.getIfDictionary()) {
        return VXKernelScriptObjects::makeImage(*context_, *d);
    }
    if (const KsArray* a = value.getIfArray()) {
        std::vector<double> components;
        for (size_t i = 0; i < a->size() && components.size() < 4; ++i) {
            components.push_back((*a)[i].doubleValue());
        }
        return VXKernelScriptObjects::makeVec(*context_, components);
    }
    if (auto* v = value.getIfObject<FmVector>()) {
        std::vector<double> components(v->values().begin(), v->values().begin() + std::min<size_t>(v->count(), 4));
        return VXKernelScriptObjects::makeVec(*context_, components);
    }
    if (auto* c = value.getIfObject<FmColor>()) {
        return VXKernelScriptObjects::makeVec(*context_, {c->red(), c->green(), c->blue(), c->alpha()});
    }
    if (value.isNumeric()) {
        return EsValue::number(value.doubleValue());
    }
    GFLog("Bad input for _convertToJS");
    return EsValue();
}

// `raised` tells an exception from main apart from a missing main or a wrong answer. Those two,
// and thrown values that are not objects, get the general message without a line.
KsDictionary VXKernelScriptRunner::failure(const EsValue& exception, bool raised) {
    if (raised && exception.isObject()) {
        EsValue line = exception.objectValue().get("line");
        return KsDictionary{{"message", context_->toString(exception)},
                            {"error", true},
                            {"line", line.isNumber() ? line.numberValue() : 0.0}};
    }
    return KsDictionary{{"message", "Error executing main function"}, {"error", true}};
}

// The caller must hold the kernel mutex and have made sure that context_ exists.
KsDictionary VXKernelScriptRunner::runMain(const std::vector<EsValue>& arguments, std::optional<KsDictionary>* result) {
    if (result != nullptr) {
        result->reset();
    }
    EsObject global = context_->globalObject();
    EsObject main = global.get("main").objectValue();
    // The script can assign something else to main after declaring it, so it is checked again at
    // each run.
    if (!main || !main.isFunction()) {
        return failure(EsValue(), false);
    }
    EsValue exception;
    EsValue answer = context_->call(main, global.value(), arguments, &exception);
    if (!exception.isUndefined()) {
        return failure(exception, true);
    }
    std::optional<KsDictionary> dictionary;
    // Null means an empty image, undefined means no result, and an Image object is converted.
    // Anything else, such as a number or a Vec, is a failure.
    if (answer.isNull()) {
        dictionary = KsDictionary{{"image", FmImage::emptyImage()}};
    } else if (answer.isUndefined()) {
        dictionary.reset();
    } else {
        KsValue converted = answer.objectValue() && answer.objectValue().isOfClass(VXKernelScriptObjects::imageClass())
                                ? VXKernelScriptObjects::convertToFm(answer)
                                : KsValue();
        const KsDictionary* d = converted.getIfDictionary();
        if (d == nullptr) {
            return failure(EsValue(), false);
        }
        dictionary = *d;
    }
    // Written only on success; after a failure the caller finds the empty result set at the start.
    if (result != nullptr) {
        *result = std::move(dictionary);
    }
    return KsDictionary();
}

KsDictionary VXKernelScriptRunner::executeMain(const std::vector<KsValue>& arguments,
                                               std::optional<KsDictionary>* result) {
    std::lock_guard<std::recursive_mutex> lock(VXKernelScriptMutex());
    if (result != nullptr) {
        result->reset();
    }
    // True before the first compile and after one that could not create a context.
    if (!context_) {
        return failure(EsValue(), false);
    }
    // Needed at each run, since a compile leaves the longer editing budget on the shared group.
    context_->group().setTimeBudget(kFrameBudget);
    std::vector<EsValue> converted;
    converted.reserve(arguments.size());
    // Arguments reach main by position, so the caller must pass them in the order of the
    // declaration.
    for (const KsValue& a : arguments) {
        converted.push_back(convertToJS(a));
    }
    return runMain(converted, result);
}

void VXKernelScriptRunner::collectGarbage() {
    std::lock_guard<std::recursive_mutex> lock(VXKernelScriptMutex());
    if (context_) {
        context_->collectGarbage();
    }
}
