/*
 * Names the inputs a render pass carries and reads or writes them by C string. Each access builds
 * a temporary RfString for the lookup, so keys match by their text and not by pointer. Getter and
 * setter share the pass's one set of inputs, which is why a value set under one of the three
 * factor names is read under the others.
 */
#include "engine/renderer/TVXFXRenderPassInputs.h"

const char* const kTVXFXRenderPassRootNode = "rootNode";
const char* const kTVXFXRenderPassPointOfView = "pointOfView";
const char* const kTVXFXRenderPassMirrorNode = "mirrorNode";
const char* const kTVXFXRenderPassNoJittering = "noJittering";
const char* const kTVXFXRenderPassProgramNameKey = "programName";
const char* const kTVXFXRenderPassProgramKey = "pass-program";
const char* const kTVXFXRenderPassProfileKey = "profile";
const char* const kTVXFXRenderPassForceNonConstantAlpha = "forceNonConstantAlpha";
const char* const kTVXFXRenderPassCopySizeFactor = "factor";
const char* const kTVXFXRenderPassDownsamplingFactor = "factor";
const char* const kTVXFXRenderPassCombineFactor = "factor";
const char* const kTVXFXRenderPassCombineRGBParameter = "combineRGBParameter";
const char* const kTVXFXRenderPassDoClear = "doClear";
const char* const kTVXFXRenderPassRenderInColorBuffer = "renderInColorBuffer";
const char* const kTVXAdd = "add";
const char* const kTVXMult = "mult";
const char* const kTVXMultFloat = "multfloat";

RfTypeRef TVXFXRenderPassGetInputNamed(TVXFXRenderPass* pass, const char* name) {
    if (!pass || !name) return nullptr;
    return TVXFXRenderPassGetInput(pass, RfStringCreateWithText(name).get());
}

bool TVXFXRenderPassGetBooleanInputNamed(TVXFXRenderPass* pass, const char* name) {
    RfTypeRef value = TVXFXRenderPassGetInputNamed(pass, name);
    if (!value) return false;
    if (RfGetTypeID(value) == RfBooleanGetTypeID()) return RfBooleanGetValue(value);
    // A value that is no number leaves 0 here and so counts as false; 0.5 counts as true.
    double number = 0;
    RfNumberGetValue(value, kRfNumberDoubleType, &number);
    return number != 0;
}

// Without a pass or a name the call does nothing; a null value is still passed on.
void TVXFXRenderPassSetInputNamed(TVXFXRenderPass* pass, const char* name, RfTypeRef value) {
    if (pass && name) TVXFXRenderPassSetInput(pass, RfStringCreateWithText(name).get(), value);
}

// Callers share this object, so an input set on it would show up in each draw that names no pass.
TVXFXRenderPass* TVXFXGetDefaultRenderPass() {
    // Kept for the process: drawing may ask for it until the very end.
    static TVXFXRenderPass* const pass = TVXFXRenderPassCreate().leak();
    return pass;
}
