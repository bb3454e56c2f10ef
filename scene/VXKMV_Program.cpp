/*
 * Stores shader sources and a table of parameters by symbol, and tells observers about changes
 * through the default notification centre. The shader and single-parameter setters post
 * will-change, write, then post did-change, so an observer of the first still reads the old state
 * and an observer of the second reads the new one. The semantic and option calls are thin layers
 * over the parameter table, which is made on first use.
 */
#include "scene/VXKMV_Program.h"

#include "platform/Ks/runloop/KsNotificationCenter.h"

KS_DEFINE_CLASS(VXKMV_Parameter, KsObject, nullptr)
KS_DEFINE_CLASS(VXKMV_Program, KsObject, nullptr)

const char* const VXKMV_ProgramWillChangeNotification = "VXKMV_ProgramWillChangeNotification";
const char* const VXKMV_ProgramDidChangeNotification = "VXKMV_ProgramDidChangeNotification";
const char* const VXKMV_ProgramMappingChannelKey = "mappingChannel";
const char* const VXKMV_ErrorDomain = "VXKMV_ErrorDomain";

Ref<VXKMV_Parameter> VXKMV_Parameter::parameterWithSemantic(std::optional<std::string> semantic,
                                                            std::optional<KsDictionary> options) {
    Ref<VXKMV_Parameter> p = parameter();
    p->setSemantic(std::move(semantic));
    p->setOptions(std::move(options));
    return p;
}

void VXKMV_Program::post(const char* name, const KsDictionary& info) {
    KsNotificationCenter::defaultCenter().post(name, this, info);
}

void VXKMV_Program::setVertexShader(std::optional<std::string> source) {
    post(VXKMV_ProgramWillChangeNotification, {});
    vertexShader_ = std::move(source);
    post(VXKMV_ProgramDidChangeNotification, {});
}

void VXKMV_Program::setFragmentShader(std::optional<std::string> source) {
    post(VXKMV_ProgramWillChangeNotification, {});
    fragmentShader_ = std::move(source);
    post(VXKMV_ProgramDidChangeNotification, {});
}

// An absent table and an empty one differ for allSymbols, which answers null for the first and an
// empty list for the second. Even a lookup through parameterForSymbol makes the table.
void VXKMV_Program::_createParametersIfNeeded() {
    if (!parameters_) parameters_.emplace();
}

void VXKMV_Program::setParameter(VXKMV_Parameter* parameter, const std::string& symbol) {
    _createParametersIfNeeded();
    const KsDictionary info{{"parameter", KsValue(symbol)}};
    post(VXKMV_ProgramWillChangeNotification, info);
    // Removing a symbol that has no entry changes nothing, yet both notifications still go out.
    if (parameter)
        (*parameters_)[symbol] = parameter;
    else
        parameters_->erase(symbol);
    post(VXKMV_ProgramDidChangeNotification, info);
}

Ref<VXKMV_Parameter> VXKMV_Program::parameterForSymbol(const std::string& symbol) {
    _createParametersIfNeeded();
    auto it = parameters_->find(symbol);
    return it == parameters_->end() ? nullptr : it->second;
}

void VXKMV_Program::setSemantic(std::optional<std::string> semantic, const std::string& symbol,
                                std::optional<KsDictionary> options) {
    // The temporary reference lives until the call ends, by which time the table holds its own.
    setParameter(VXKMV_Parameter::parameterWithSemantic(std::move(semantic), std::move(options)).get(), symbol);
}

std::optional<std::string> VXKMV_Program::semanticForSymbol(const std::string& symbol) {
    Ref<VXKMV_Parameter> p = parameterForSymbol(symbol);
    return p ? p->semantic() : std::nullopt;
}

std::optional<KsDictionary> VXKMV_Program::optionsForSymbol(const std::string& symbol) {
    Ref<VXKMV_Parameter> p = parameterForSymbol(symbol);
    return p ? p->options() : std::nullopt;
}

std::optional<std::vector<std::string>> VXKMV_Program::allSymbols() const {
    if (!parameters_) return std::nullopt;
    std::vector<std::string> symbols;
    // The map is ordered, so the symbols come out sorted by name, not in the order they were set.
    for (const auto& [symbol, parameter] : *parameters_) symbols.push_back(symbol);
    return symbols;
}

std::map<std::string, Ref<VXKMV_Parameter>> VXKMV_Program::parameters() const {
    return parameters_ ? *parameters_ : std::map<std::string, Ref<VXKMV_Parameter>>{};
}

void VXKMV_Program::setParameters(const std::map<std::string, Ref<VXKMV_Parameter>>& parameters) {
    _createParametersIfNeeded();
    *parameters_ = parameters;
}

void VXKMV_Program::setDelegate(KsObject* delegate) {
    // The address alone is not enough: after a delegate dies, a new object may sit at the same
    // address. The weak reference is then empty, the comparison fails and the new delegate is
    // taken.
    if (delegate == delegateIdentity_ && delegate_.lock().get() == delegate) return;
    delegate_ = WeakRef<KsObject>(delegate);
    delegateIdentity_ = delegate;
    post(VXKMV_ProgramDidChangeNotification, KsDictionary{{"shouldUpdateDelegate", KsValue(true)}});
}

Ref<VXKMV_Program> VXKMV_Program::copy() const {
    Ref<VXKMV_Program> c = program();
    c->vertexShader_ = vertexShader_;
    c->fragmentShader_ = fragmentShader_;
    c->name_ = name_;
    // Copies the table, so a symbol added to one program does not appear in the other.
    c->parameters_ = parameters_;
    return c;
}
