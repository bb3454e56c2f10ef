/*
 * Turns a formula into an evaluator with one number parameter per variable; each execution then
 * copies the ports into the evaluator and writes its result to the output. Order ties the two
 * halves together: compiling lists the parameters in the evaluator's variable order, and executing
 * sets the variables by position, not by name. A null evaluator_ is the state after a failed
 * compile.
 */
#include "patches/programmable/VXExpression.h"

#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsScopeGuard.h"

VX_REGISTER_PATCH_CLASS(VXExpression)

VXExpression::~VXExpression() = default;

void VXExpression::setSource(const std::optional<std::string>& source, const std::string& type) {
    // Notifications stay paused until both the source and the name taken from it are set; the
    // scope guard resumes them even if a call below throws.
    pauseNotifications();
    KsScopeExit resume([this] { resumeNotifications(); });
    VXProgrammablePatch::setSource(source, type);
    setCustomizedName(source);
}

std::optional<KsDictionary> VXExpression::compileSourceOfType(const std::string& type) {
    evaluator_.reset();
    const std::string text = sourceOfType(type);
    std::optional<std::string> error, detail;
    Ref<VXMathematicalExpression> evaluator = VXMathematicalExpression::initWithString(&text, &error, &detail);
    KsDictionary status;
    if (!evaluator) {
        status.set("error", true);
        // A formula past a limit says which one.
        if (error) status.set("message", detail ? *error + ": " + *detail : *error);
        return status;
    }
    Ref<GFList> list = GFList::list();
    for (const KsValue& variable : evaluator->variables()) {
        const std::string* name = variable.getIfString();
        if (!isKeyValid(name) || !isPortKeyFree(*name)) {
            status.set("error", true);
            status.set("message", KsFormat("Cannot use variable with name \"%@\"", name ? *name : std::string()));
            return status;
        }
        list->addObject(KsValue(Ref<KsObject>(VXParameterInfo::infoWithType(kVXProgrammableType_Number, 1))),
                        KsValue(*name));
    }
    // Reached only when every variable has passed, so a refused name leaves the parameter list
    // untouched. A message without "error" accompanies a formula that still runs.
    evaluator_ = evaluator;
    setParameterList(list.get());
    if (error) status.set("message", *error);
    return status;
}

bool VXExpression::execute(VXContext*, double, const KsDictionary&) {
    if (!evaluator_) {
        outputResult->setDoubleValue(0);
        return true;
    }
    unsigned index = 0;
    for (const VXProgrammablePorts& entry : parameterPorts())
        for (const Ref<VXPort>& port : entry) {
            if (auto* number = ksCast<VXNumberPort>(port.get())) evaluator_->setVariable(number->doubleValue(), index);
            ++index;
        }
    outputResult->setDoubleValue(evaluator_->evaluate());
    return true;
}
