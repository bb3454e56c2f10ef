// vexilo-render: loads a composition, starts its root patch on a context without a drawing
// surface, sets its published inputs, renders it at the given times and prints its published
// outputs after each frame; --info describes the composition.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "runtime/VXRuntime.h"

namespace {

const char* const kUsage =
    "usage: vexilo-render FILE.vxc [--time T | --times START:END:STEP] [--set KEY=VALUE ...] [--json]\n"
    "       vexilo-render --info FILE.vxc [--json]\n"
    "       vexilo-render --help\n"
    "\n"
    "Loads a composition (a binary property list, or XML for the .xml extension), sets its\n"
    "published inputs, evaluates it at the given times (0 by default) and prints its published\n"
    "outputs. --info prints the composition's attributes, protocols and published ports.\n"
    "\n"
    "  --time T           evaluate at T seconds\n"
    "  --times A:B:STEP   evaluate at A, A+STEP, ... up to B\n"
    "  --set KEY=VALUE    set a published input; VALUE is a number, true/false, or text\n"
    "                     (number and index inputs take numbers, boolean inputs true/false)\n"
    "  --json             print JSON\n"
    "  --info             describe the composition instead of evaluating it\n"
    "  --verbose          also print the library's log messages\n";

struct Options {
    std::string file;
    std::vector<double> times;
    std::vector<std::pair<std::string, std::string>> inputs;
    bool json = false;
    bool info = false;
    bool verbose = false;
};

// The library's log messages: kept so that a failure can say why, printed with --verbose.
std::vector<std::string>& logMessages() {
    static std::vector<std::string> messages;
    return messages;
}
bool gVerbose = false;

void logCallback(const KsObject*, const std::string& message, void*) {
    logMessages().push_back(message);
    if (gVerbose) std::fprintf(stderr, "%s\n", message.c_str());
}

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "vexilo-render: %s\n(run vexilo-render --help for the options)\n", message.c_str());
    std::exit(2);
}

bool parseDouble(const std::string& text, double* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

Options parseArguments(int argc, char** argv) {
    Options o;
    bool timesGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](const char* what) -> std::string {
            if (i + 1 >= argc) usageError(std::string(what) + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--info") {
            o.info = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--time") {
            double t;
            if (timesGiven || !parseDouble(next("--time"), &t)) usageError("--time takes one number, once");
            o.times = {t};
            timesGiven = true;
        } else if (a == "--times") {
            std::string spec = next("--times");
            size_t c1 = spec.find(':'), c2 = c1 == std::string::npos ? c1 : spec.find(':', c1 + 1);
            double start, end, step;
            if (timesGiven || c2 == std::string::npos || !parseDouble(spec.substr(0, c1), &start) ||
                !parseDouble(spec.substr(c1 + 1, c2 - c1 - 1), &end) || !parseDouble(spec.substr(c2 + 1), &step) ||
                !(step > 0) || end < start || (end - start) / step > 1e6)
                usageError("--times takes START:END:STEP with STEP above 0 and END not below START");
            for (long k = 0;; ++k) {
                double t = start + k * step;
                if (t > end + step * 1e-9) break;
                o.times.push_back(t);
            }
            timesGiven = true;
        } else if (a == "--set") {
            std::string assignment = next("--set");
            size_t eq = assignment.find('=');
            if (eq == std::string::npos || eq == 0) usageError("--set takes KEY=VALUE");
            o.inputs.push_back({assignment.substr(0, eq), assignment.substr(eq + 1)});
        } else if (!a.empty() && a[0] == '-') {
            usageError("unknown option " + a);
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            usageError("only one composition file may be given");
        }
    }
    if (o.file.empty()) usageError("no composition file given");
    if (o.times.empty()) o.times = {0};
    return o;
}

std::string jsonString(const std::string& s) { return KsQuoteText(s, KsTextDialect::JSON); }

std::string json(const KsValue& v) {
    switch (v.type()) {
        case KsValueType::Null: return "null";
        case KsValueType::Boolean: return v.boolValue() ? "true" : "false";
        case KsValueType::Number: {
            if (v.isIntegerNumber()) return std::to_string(v.integerValue());
            double d = v.doubleValue();
            if (!std::isfinite(d)) return "null";
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.17g", d);
            return buf;
        }
        case KsValueType::String: return jsonString(*v.getIfString());
        case KsValueType::Array: {
            std::string out = "[";
            bool first = true;
            for (const KsValue& e : *v.getIfArray()) {
                out += (first ? "" : ", ") + json(e);
                first = false;
            }
            return out + "]";
        }
        case KsValueType::Dictionary: {
            std::string out = "{";
            bool first = true;
            for (const auto& [k, e] : *v.getIfDictionary()) {
                out += (first ? "" : ", ") + jsonString(k) + ": " + json(e);
                first = false;
            }
            return out + "}";
        }
        default: return jsonString(v.description());
    }
}

std::string lastReason() {
    for (auto it = logMessages().rbegin(); it != logMessages().rend(); ++it)
        if (!it->empty()) {
            std::string m = *it;
            for (char& c : m)
                if (c == '\n') c = ' ';
            return m;
        }
    return "unknown error";
}

// The first message logged after `mark`: the cause, where later lines only say that the load failed.
std::string firstReasonSince(size_t mark) {
    for (size_t i = mark; i < logMessages().size(); ++i)
        if (!logMessages()[i].empty()) {
            std::string m = logMessages()[i];
            for (char& c : m)
                if (c == '\n') c = ' ';
            return m;
        }
    return lastReason();
}

[[noreturn]] void loadError(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "vexilo-render: cannot load composition \"%s\": %s\n", file.c_str(), reason.c_str());
    std::exit(1);
}

int describe(const Options& o) {
    size_t mark = logMessages().size();
    Ref<VXComposition> composition = VXComposition::compositionWithFile(o.file);
    std::optional<KsDictionary> attributes = composition ? composition->attributes() : std::nullopt;
    if (!attributes) loadError(o.file, firstReasonSince(mark));
    KsArray protocols = composition->protocols().value_or(KsArray());
    KsArray inputs = composition->inputKeys().value_or(KsArray());
    KsArray outputs = composition->outputKeys().value_or(KsArray());
    KsDictionary descriptive, inputPorts, outputPorts;
    for (const auto& [key, value] : *attributes) {
        bool isInput = std::find(inputs.begin(), inputs.end(), KsValue(key)) != inputs.end();
        bool isOutput = std::find(outputs.begin(), outputs.end(), KsValue(key)) != outputs.end();
        if (isInput)
            inputPorts.set(key, value);
        else if (isOutput)
            outputPorts.set(key, value);
        else
            descriptive.set(key, value);
    }
    if (o.json) {
        KsDictionary all{{"file", o.file},
                         {"attributes", descriptive},
                         {"protocols", protocols},
                         {"inputs", inputPorts},
                         {"outputs", outputPorts},
                         {"inputKeys", inputs},
                         {"outputKeys", outputs}};
        std::printf("%s\n", json(KsValue(all)).c_str());
        return 0;
    }
    std::printf("Composition: %s\n", o.file.c_str());
    std::printf("Attributes:\n");
    for (const auto& [k, v] : descriptive) std::printf("  %s = %s\n", k.c_str(), json(v).c_str());
    std::printf("Protocols:%s\n", protocols.empty() ? " none" : "");
    for (const KsValue& p : protocols) std::printf("  %s\n", p.stringValue().c_str());
    std::printf("Published inputs:%s\n", inputs.empty() ? " none" : "");
    for (const KsValue& k : inputs)
        std::printf("  %s %s\n", k.stringValue().c_str(), json(inputPorts.get(k.stringValue()).value_or(KsValue())).c_str());
    std::printf("Published outputs:%s\n", outputs.empty() ? " none" : "");
    for (const KsValue& k : outputs)
        std::printf("  %s %s\n", k.stringValue().c_str(), json(outputPorts.get(k.stringValue()).value_or(KsValue())).c_str());
    return 0;
}

KsDictionary publishedOutputs(VXPatch* root) {
    KsDictionary values;
    for (GFPort* port : root->outputPorts())
        if (VXPort* p = ksCast<VXPort>(port); p && !(p->_flags() & kVXPortFlagSystem))
            if (std::optional<std::string> key = p->key()) values.set(*key, p->value());
    return values;
}

// The published input `key` of the root, or null.
VXPort* publishedInput(VXPatch* root, const std::string& key) {
    VXPort* port = ksCast<VXPort>(root->portForKey(key));
    if (!port || (port->_flags() & kVXPortFlagSystem)) return nullptr;
    for (GFPort* p : root->inputPorts())
        if (p == port) return port;
    return nullptr;
}

// Stops the root when the run ends, whichever way it ends.
struct RunScope {
    VXContext* context;
    VXPatch* root;
    ~RunScope() {
        if (root->isRendering()) context->stopRenderingPatch(root);
    }
};

int evaluate(const Options& o) {
    std::optional<KsDictionary> composition = VXCompositionFromFile(o.file);
    if (!composition) loadError(o.file, lastReason());
    bool ok = false;
    Ref<VXPatch> root = VXPatchFromComposition(&*composition, &ok);
    if (!root) loadError(o.file, lastReason());
    if (!ok) loadError(o.file, "the composition loaded with errors: " + lastReason());
    for (const auto& [key, text] : o.inputs)
        if (!publishedInput(root.get(), key)) {
            std::fprintf(stderr, "vexilo-render: the composition has no published input \"%s\"\n", key.c_str());
            return 2;
        }

    // A context without a drawing surface: it evaluates the graph and replays its consumers.
    Ref<VXContext> context = makeRef<VXContext>();
    size_t logged = logMessages().size();
    if (!context->startRenderingPatch(root.get(), nullptr)) {
        std::string reason = logMessages().size() > logged ? lastReason() : "a patch could not be set up";
        std::fprintf(stderr, "vexilo-render: cannot start composition \"%s\": %s\n", o.file.c_str(), reason.c_str());
        return 1;
    }
    RunScope run{context.get(), root.get()};
    for (const auto& [key, text] : o.inputs)
        if (std::optional<KsValue> value = publishedInput(root.get(), key)->valueFromText(text);
            !value || !publishedInput(root.get(), key)->setValue(*value)) {
            std::fprintf(stderr, "vexilo-render: the input \"%s\" refuses the value \"%s\"\n", key.c_str(), text.c_str());
            return 2;
        }

    KsArray frames;
    for (double t : o.times) {
        logged = logMessages().size();
        if (!root->render(t, KsDictionary())) {
            std::string reason = logMessages().size() > logged ? lastReason() : "a patch failed";
            std::fprintf(stderr, "vexilo-render: rendering \"%s\" failed at time %g: %s\n", o.file.c_str(), t, reason.c_str());
            return 1;
        }
        KsDictionary outputs = publishedOutputs(root.get());
        if (!o.json) {
            std::printf("time %g\n", t);
            for (const auto& [key, value] : outputs) std::printf("  %s = %s\n", key.c_str(), json(value).c_str());
        }
        frames.push_back(KsDictionary{{"time", t}, {"outputs", outputs}});
    }
    if (o.json) std::printf("%s\n", json(KsValue(KsDictionary{{"file", o.file}, {"frames", frames}})).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parseArguments(argc, argv);
    gVerbose = o.verbose;
    GFSetLogMessageCallback(logCallback, nullptr);
    if (!KsFileManager::fileExists(o.file)) loadError(o.file, "no such file");
    if (!VXFileIsComposition(o.file)) loadError(o.file, "the file name must end in .vxc or .xml");
    try {
        return o.info ? describe(o) : evaluate(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexilo-render: %s\n", e.what());
        return 1;
    }
}
