// Kernel extras of nodes: an "OpenCL:instance_kernel" gives the node an OpenCL profile running a
// document's `<kernel>` with the parameters and bindings of the instance, and an
// "OpenCL:override_input" lets a buffer the kernel fills stand in for one of the sources of the
// node's geometry. A kernel is code from the document, run in this process: it is only read when
// the caller allows document programs (never in safe mode, which the context already folds in).
// The sources a kernel computes are allocated from sizes the document gives, so they are bounded.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dae.h>
#include <dom/domCOLLADA.h>

#include "engine/core/TVXEntity.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXValue.h"
#include "engine/fx/TVXEffectProfiles.h"
#include "platform/Ks/core/KsString.h"
#include "sceneio/collada/TVXIOColladaImportHelpers.h"
#include "sceneio/collada/TVXIOColladaNodes.h"

using namespace ColladaDOM141;

namespace {

// Turns the OpenCL extras of a node into a profile attribute on that node.
// TVXIO_COLLADA_ReadNodeKernelExtras gathers the extras and drives the rest: the instance is
// resolved to a kernel, wrapped in a profile and set on the node, and only then are the overrides
// read, since they fetch that profile back from the node. The context's library links the two
// steps: sources computed for an instance's parameters are stored there by unique identifier, and
// an override finds its source by the same identifier. Kernels are shared through the library in
// the same way.
Ref<RfString> text(const std::string& s) { return RfStringCreateWithText(s); }

// A null element, or one without a name, answers false. Callers rely on this to test the result of
// resolvedURL, which may be null, without a check of their own.
bool named(daeElement* element, const char* name) {
    return element && element->getElementName() && std::strcmp(element->getElementName(), name) == 0;
}

// The element a URL attribute names, resolved against the element that holds it.
daeElement* resolvedURL(daeElement* holder, const std::string& url) {
    // An empty URL is turned away first, so that a missing attribute is not resolved against the
    // holder's own document.
    if (url.empty()) return nullptr;
    daeURI uri(*holder, url);
    return uri.getElement();
}

// The first `<technique profile="OpenCL">` of an element (an `<extra>` inside an extension's content,
// which the document model keeps as plain elements).
daeElement* openCLTechnique(daeElement* extra) {
    daeElementRefArray children = extra->getChildren();
    for (size_t i = 0; i < children.getCount(); ++i)
        if (named(children[i], "technique") && children[i]->getAttribute("profile") == "OpenCL") return children[i];
    return nullptr;
}

// "double" maps to the float type as well, so an accessor mixing "float" and "double" params still
// counts as uniform. An unknown type, or none, gives kTVXBaseTypeNone, which
// TVXIO_COLLADA_AccessorType passes over.
uint32_t accessorParamType(const std::string& type) {
    if (type == "float" || type == "double") return kTVXBaseTypeFloat;
    if (type == "int") return kTVXBaseTypeInt;
    if (type == "matrix4x4") return kTVXBaseTypeMatrix4x4;
    return kTVXBaseTypeNone;
}

// Reads the profile back from the node's attribute, so it finds one only after TVXNodeSetAttribute
// has stored it under this key. Callers test for null.
TVXFXCLProfile* profileOf(TVXNode* node) {
    return TVXObjectCast<TVXFXCLProfile>(TVXNodeGetAttribute(node, kTVXOpenCLProfileKey));
}

// A zero-filled float source of `count` values of `components` floats, which the kernel fills;
// null (logged) when its size overflows or passes the cap.
Ref<TVXMeshSource> computedSource(TVXIOColladaImportContext* context, daeElement* source, daeElement* accessor) {
    const std::string countText = accessor->getAttribute("count");
    // strtoull reports overflow through errno and leaves it alone on success, so an old error has
    // to be cleared before the call.
    errno = 0;
    char* end = nullptr;
    const unsigned long long count = std::strtoull(countText.c_str(), &end, 10);
    // The whole text must be a plain number: "12x" fails on the rest left at `end`, and an empty
    // text fails outright. The minus sign is tested separately because strtoull accepts "-1" and
    // wraps it to a huge unsigned value.
    const bool readable = !countText.empty() && end && *end == '\0' && errno == 0 && countText[0] != '-';
    uint64_t components = 0;
    daeElementRefArray children = accessor->getChildren();
    for (size_t i = 0; i < children.getCount(); ++i)
        if (named(children[i], "param")) ++components;
    // All params count as components, including those whose type TVXIO_COLLADA_AccessorType
    // skipped. Three params make 3 × 4 = 12 bytes per value.
    const uint64_t valueBytes = components * sizeof(float);
    // The cap is divided by the value size rather than the count multiplied by it, because the
    // product could wrap around and pass the test. At 12 bytes per value the largest accepted
    // count is the cap divided by 12, rounded down. The test for zero keeps the division defined.
    const bool fits = readable && (valueBytes == 0 || count <= kTVXIOColladaMaxComputedSourceBytes / valueBytes);
    if (!fits) {
        TVXIO_COLLADA_ERROR(context,
                            "The computed source %s of %s values of %llu floats is refused: it would take more than "
                            "%llu bytes",
                            source->getID() ? source->getID() : "", countText.c_str(),
                            static_cast<unsigned long long>(components),
                            static_cast<unsigned long long>(kTVXIOColladaMaxComputedSourceBytes));
        return nullptr;
    }
    // The source gets the vertex semantic whatever it will later replace. The semantic it
    // overrides is given separately, when TVXIO_COLLADA_ReadOverrideInput registers it with the
    // profile.
    return VXTVX_MeshSourceCreateMutable(nullptr, kTVXMeshSourceSemanticVertex, static_cast<int64_t>(count),
                                         static_cast<int64_t>(components), kRfNumberFloat32Type);
}

// `withID` is used as the format string and must hold exactly one %s for the identifier, so pass
// only literals. `without` is printed as plain text through "%s".
void warnSource(TVXIOColladaImportContext* context, daeElement* source, const char* withID, const char* without) {
    if (source->getID() && *source->getID())
        TVXIOColladaContextLog(context, TVXIOColladaLogEntry::kWarning, withID, source->getID());
    else
        TVXIOColladaContextLog(context, TVXIOColladaLogEntry::kWarning, "%s", without);
}

// The value of a `<newparam>` of an instance: a computed source, a float, or a source of the
// library that an OpenCL `<extra>` names; null when it has none.
Ref<KsObject> parameterValue(TVXIOColladaImportContext* context, daeElement* newparam) {
    daeElementRefArray children = newparam->getChildren();
    for (size_t i = 0; i < children.getCount(); ++i) {
        daeElement* child = children[i];
        if (named(child, "source")) {
            daeElement* common = child->getChild("technique_common");
            if (!common) {
                warnSource(context, child,
                           "The source %s does not have a Technique_common element. This might be caused by an "
                           "exporter bug. Skipping it.",
                           "The source does not have a Technique_common element. This might be caused by an "
                           "exporter bug. Skipping it.");
                continue;
            }
            daeElement* accessor = common->getChild("accessor");
            // Only a uniform float accessor gets past this point, which also means it has at least
            // one `<param>`, so the component count in computedSource is not zero here.
            if (!accessor || TVXIO_COLLADA_AccessorType(context, accessor) != kTVXBaseTypeFloat) {
                warnSource(context, child,
                           "The source %s has some unsupported traits (advanced params or non-float arrays). "
                           "Skipping it",
                           "Found a source with some unsupported traits (advanced params or non-float arrays). "
                           "Skipping it");
                continue;
            }
            Ref<RfString> unique = TVXIO_COLLADA_CreateUniqueIDForEntity(child);
            // The library is asked before anything is allocated, so a source already registered
            // under this identifier is shared instead of being made twice.
            if (RfTypeRef held = TVXLibraryGetEntryWithUniqueID(context->library, unique.get()))
                return Ref<KsObject>(const_cast<KsObject*>(held));
            Ref<TVXMeshSource> made = computedSource(context, child, accessor);
            if (!made) continue;
            // Registering the source is what lets an `<override_input>`, or the OpenCL `<extra>`
            // of another parameter, find this same object by its URL later.
            TVXLibraryAddEntryWithUniqueID(context->library, unique.get(), child->getID(), made.get());
            return made;
        }
        if (named(child, "float")) {
            const std::string number = TVXIOColladaTrimmedText(child);
            // strtof reads the longest numeric prefix, so "0.5" gives 0.5 and text that does not
            // start with a number gives 0.
            float value = std::strtof(number.c_str(), nullptr);
            Ref<TVXValue> made = TVXValueCreate(kTVXBaseTypeFloat, 1);
            TVXValueInitFrom(made.get(), &value);
            return made;
        }
        if (named(child, "extra")) {
            daeElement* technique = openCLTechnique(child);
            daeElement* input = technique ? technique->getChild("input") : nullptr;
            if (!input) return nullptr;
            const std::string url = input->getAttribute("source");
            daeElement* source = resolvedURL(technique, url);
            if (!named(source, "source")) return nullptr;
            // The source is only looked up, not created, so it must have entered the library
            // before this parameter is read.
            RfTypeRef held =
                TVXLibraryGetEntryWithUniqueID(context->library, TVXIO_COLLADA_CreateUniqueIDForEntity(source).get());
            if (!held) {
                TVXIO_COLLADA_WARN(context, "Could not locate the source for the URL %s in the library", url.c_str());
                return nullptr;
            }
            return Ref<KsObject>(const_cast<KsObject*>(held));
        }
    }
    return nullptr;
}

// Ties a kernel symbol to a parameter by name. Both the symbol and the `ref` of the
// `<OpenCL:param>` are required, while the symbol index is optional. The binding is stored on the
// kernel itself, not on the instance's profile.
void readBind(TVXIOColladaImportContext* context, daeElement* bind, TVXFXCLKernel* kernel) {
    const std::string symbol = bind->getAttribute("symbol");
    daeElement* param = bind->getChild("OpenCL:param");
    const std::string reference = param ? param->getAttribute("ref") : std::string();
    if (symbol.empty() || reference.empty()) {
        TVXIO_COLLADA_WARN(context, "Ignoring an invalid <bind>");
        return;
    }
    Ref<TVXFXBinding> binding = TVXFXBindingCreate();
    TVXFXBindingSetSymbol(binding.get(), text(symbol).get());
    TVXFXBindingSetParamRef(binding.get(), text(reference).get());
    TVXFXCLKernelSetBindingForSymbol(kernel, text(symbol).get(), binding.get());
    const std::string index = bind->getAttribute("symbolIndex");
    if (!index.empty()) {
        // A number too large for the type comes back as the highest unsigned value, and "-1" wraps
        // to the same one, so the range test below drops both and the cast to int64_t cannot turn
        // negative.
        const unsigned long long value = std::strtoull(index.c_str(), nullptr, 10);
        // Indexes past the signed range name no kernel argument; the binding keeps its name.
        if (value <= static_cast<unsigned long long>(INT64_MAX))
            TVXFXBindingSetSymbolIndex(binding.get(), static_cast<int64_t>(value));
    }
}

}  // namespace

// Finds the one type the params share, or kTVXBaseTypeNone. Params with an unknown type are
// ignored: "float", "name", "float" gives the float type. Two different known types, such as
// "float" then "int", are logged and give none, as does an accessor with no typed param.
uint32_t TVXIO_COLLADA_AccessorType(TVXIOColladaImportContext* context, daeElement* accessor) {
    if (!accessor) return kTVXBaseTypeNone;
    uint32_t type = kTVXBaseTypeNone;
    daeElementRefArray children = accessor->getChildren();
    for (size_t i = 0; i < children.getCount(); ++i) {
        daeElement* param = children[i];
        if (!param) {
            TVXIO_COLLADA_WARN(context, "We do not support skipping <param>s yet");
            return kTVXBaseTypeNone;
        }
        if (!named(param, "param")) continue;
        const uint32_t u = accessorParamType(param->getAttribute("type"));
        if (u == type || u == kTVXBaseTypeNone) continue;
        if (type == kTVXBaseTypeNone) {
            type = u;
            continue;
        }
        TVXIO_COLLADA_WARN(context, "We do not support alternating types yet");
        return kTVXBaseTypeNone;
    }
    return type;
}

// Answers the kernel for a `<kernel>` element, building it on the first request and taking it from
// the library afterwards. The pointer returned is borrowed: the local reference ends with this
// function, so the kernel must be held by its library entry. Elements that fail a check are not
// registered and will be examined again on the next request.
RfTypeRef TVXIO_COLLADA_ReadKernel(TVXIOColladaImportContext* context, daeElement* element) {
    if (!context || !element) return nullptr;
    Ref<RfString> unique = TVXIO_COLLADA_CreateUniqueIDForEntity(element);
    if (RfTypeRef held = TVXLibraryGetEntryWithUniqueID(context->library, unique.get())) return held;
    daeElement* code = element->getChild("code");
    daeElement* name = element->getChild("name");
    if (!code || !name) return nullptr;
    const std::string entry = TVXIOColladaTrimmedText(name);
    // The `<name>` must point at this `<code>`: its `source` attribute has to equal the code's
    // `sid`, character for character.
    if (entry.empty() || name->getAttribute("source") != code->getAttribute("sid")) {
        TVXIO_COLLADA_WARN(context, "Ignoring kernel with invalid <code> or <name>");
        return nullptr;
    }
    // The code is taken as it stands, without the trimming the entry point gets, and is checked
    // for valid UTF-8 before a string is made from it.
    const std::string source = code->getCharData();
    Ref<TVXFXCLKernel> kernel =
        KsString::isValidUTF8(source) ? TVXFXCLKernelCreateWithSource(text(source).get()) : nullptr;
    if (!kernel) {
        TVXIO_COLLADA_WARN(context, "Could not interpret the source, ignoring a kernel");
        return nullptr;
    }
    // The entry point names a function of the source: text that is not UTF-8 names none.
    if (!KsString::isValidUTF8(entry)) {
        TVXIO_COLLADA_WARN(context, "Could not interpret the entry point, ignoring a kernel");
        return nullptr;
    }
    TVXFXCLKernelSetEntryPointFunctionName(kernel.get(), text(entry).get());
    TVXIO_COLLADA_ReadEntityID(element, kernel.get());
    TVXLibraryAddEntryWithUniqueID(context->library, unique.get(), element->getID(), kernel.get());
    return kernel.get();
}

// Wraps the kernel an instance names as the program of a single pass, in a single technique filed
// under "OpenCL", then reads the instance's parameters and bindings. Null means that the URL did
// not lead to a usable `<kernel>`. The node argument is unused: the caller attaches the returned
// profile.
Ref<KsObject> TVXIO_COLLADA_CreateInstanceKernel(TVXIOColladaImportContext* context, daeElement* instance, TVXNode*) {
    if (!context || !instance) return nullptr;
    daeElement* target = resolvedURL(instance, instance->getAttribute("url"));
    if (!named(target, "kernel")) return nullptr;
    auto* kernel = TVXObjectCast<TVXFXCLKernel>(TVXIO_COLLADA_ReadKernel(context, target));
    if (!kernel) return nullptr;
    Ref<TVXFXCLProfile> profile = TVXFXCLProfileCreate();
    Ref<TVXFXTechnique> technique = TVXFXTechniqueCreate();
    Ref<TVXFXPass> pass = TVXFXPassCreate();
    TVXFXPassSetProgram(pass.get(), TVXObjectCast<TVXFXProgram>(kernel));
    TVXFXTechniqueAppendPass(technique.get(), pass.get());
    TVXEffectProfileSetTechniqueWithID(profile.get(), text("OpenCL").get(), technique.get());
    daeElement* settings = instance->getChild("technique");
    // An instance without settings is still valid and gives a profile with no parameters.
    if (!settings) return profile;
    daeElementRefArray children = settings->getChildren();
    for (size_t i = 0; i < children.getCount(); ++i) {
        daeElement* child = children[i];
        if (named(child, "newparam")) {
            const std::string sid = child->getAttribute("sid");
            if (sid.empty()) {
                TVXIO_COLLADA_WARN(context, "Skipping a <newparam> without a SID");
                continue;
            }
            Ref<TVXFXParameter> parameter = TVXFXParameterCreate();
            // The parameter is registered before its value is looked for, so one whose value
            // cannot be read stays in the profile without a value, and the warning below is its
            // only trace.
            TVXEffectProfileSetParameterWithID(profile.get(), text(sid).get(), parameter.get());
            if (Ref<KsObject> value = parameterValue(context, child))
                TVXFXParameterSetValue(parameter.get(), value.get());
            else
                TVXIO_COLLADA_WARN(context, "No value set for the param %s", sid.c_str());
        } else if (named(child, "bind")) {
            readBind(context, child, kernel);
        }
    }
    return profile;
}

// Replaces one source of the node's geometry with a source from the library. The profile and the
// geometry must already be attributes of the node, and the geometry's mesh must already hold a
// source of that semantic. When a check fails the function returns with the node unchanged.
void TVXIO_COLLADA_ReadOverrideInput(TVXIOColladaImportContext* context, daeElement* override, TVXNode* node) {
    if (!context || !override || !node) return;
    TVXFXCLProfile* profile = profileOf(node);
    if (!profile) {
        TVXIO_COLLADA_WARN(context, "Got an override_input but no instance_kernel!");
        return;
    }
    const std::string semanticText = override->getAttribute("semantic");
    const char* semantic = TVXIO_COLLADA_GetSourceSemantic(semanticText.c_str());
    if (!semantic) {
        TVXIO_COLLADA_WARN(context, "Unknown semantic %s", semanticText.c_str());
        return;
    }
    auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
    if (!geometry) {
        TVXIO_COLLADA_WARN(context, "To override a source, a node needs to have a geometry");
        return;
    }
    Ref<RfString> semanticName = text(semantic);
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
    // Only input set 0 is searched, so for a semantic with several sets, such as texture
    // coordinates, the first set is the one that can be overridden.
    TVXMeshSource* replaced = mesh ? VXTVX_MeshGetSourceWithSemanticAndInputSet(
                                         mesh, TVXMeshSourceSemanticForSemanticString(semanticName.get()), 0)
                                   : nullptr;
    if (!replaced) {
        TVXIO_COLLADA_WARN(context, "Could not find a source with the given semantic, aborting the override");
        return;
    }
    const std::string url = override->getAttribute("source");
    daeElement* source = resolvedURL(override, url);
    if (!named(source, "source")) return;
    auto* overriding = TVXObjectCast<TVXMeshSource>(
        TVXLibraryGetEntryWithUniqueID(context->library, TVXIO_COLLADA_CreateUniqueIDForEntity(source).get()));
    if (!overriding) {
        TVXIO_COLLADA_WARN(context, "Could not locate the source for the URL %s in the library", url.c_str());
        return;
    }
    // The overriding source has to cover as many values as the one it replaces. With 500 values in
    // the mesh and 300 computed, room for 200 more is prepared; when the computed source is as
    // long or longer, it is left as it is.
    const int64_t missing = VXTVX_MeshSourceGetCount(replaced) - VXTVX_MeshSourceGetCount(overriding);
    if (missing > 0) TVXMeshSourcePrepareAppend(overriding, missing);
    TVXFXCLProfileSetOverridingSourceForSemantic(profile, semanticName.get(), overriding);
}

// Entry point for a node's kernel extras. A node that has none counts as imported, and one that
// has some while document programs are off is reported as not imported. Once reading starts the
// result is kImported, even if the kernel or an override was dropped along the way, so the log is
// where such losses show.
TVXIOColladaImportResult TVXIO_COLLADA_ReadNodeKernelExtras(TVXIOColladaImportContext* context, TVXNode* node,
                                                            domNode* element) {
    if (!context || !node || !element) return TVXIOColladaImportResult::kFailed;
    TVXIOColladaExtras extras = TVXIOColladaExtrasOf(element);
    daeElement* instance = TVXIO_COLLADA_ExtraElementAtPath(extras, "OpenCL:instance_kernel", "OpenCL");
    std::vector<daeElement*> overrides;
    // Overrides are collected from all OpenCL techniques of all the extras, in document order,
    // whereas a node takes a single kernel instance.
    for (daeElement* extra : extras.elements) {
        daeElementRefArray techniques = extra->getChildren();
        for (size_t t = 0; t < techniques.getCount(); ++t) {
            if (!named(techniques[t], "technique") || techniques[t]->getAttribute("profile") != "OpenCL") continue;
            daeElementRefArray children = techniques[t]->getChildren();
            for (size_t c = 0; c < children.getCount(); ++c)
                if (named(children[c], "OpenCL:override_input")) overrides.push_back(children[c]);
        }
    }
    if (!instance && overrides.empty()) return TVXIOColladaImportResult::kImported;
    // This test stands before the first call that reads kernel code, so with document programs off
    // no kernel is created or registered.
    if (!context->allowDocumentPrograms) {
        TVXIO_COLLADA_WARN(context, "The node's kernel is not used: document programs are off");
        return TVXIOColladaImportResult::kNotImported;
    }
    if (instance)
        if (Ref<KsObject> profile = TVXIO_COLLADA_CreateInstanceKernel(context, instance, node))
            TVXNodeSetAttribute(node, kTVXOpenCLProfileKey, profile.get());
    // This must follow the attribute set above, because an override without a profile on the node
    // is refused. It must also come before the sources are made immutable below, since an override
    // may still have to grow its source.
    for (daeElement* override : overrides) TVXIO_COLLADA_ReadOverrideInput(context, override, node);
    // Once grown to their geometry's counts, the overriding sources hold what the kernel writes into
    // their buffers: drawing takes them from there, not from their (zero) bytes in memory.
    if (TVXFXCLProfile* profile = profileOf(node))
        TVXFXCLProfileApplyForOverridingSources(
            profile, [](RfStringRef, TVXMeshSource* source, void*) { TVXMeshSourceMakeImmutable(source); }, nullptr);
    return TVXIOColladaImportResult::kImported;
}
