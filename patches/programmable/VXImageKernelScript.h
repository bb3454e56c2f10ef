#pragma once
// Advanced mode of the image kernel patch: the script engine it calls through
// VXImageKernelScriptEngine, backed per patch by a VXKernelScriptRunner kept in the patch's
// scriptState(). The engine installs itself when the classes are first looked up by name (as a
// composition file does); install() does it at once.

#include "patches/programmable/VXImageKernel.h"

class VXImageKernelScript : public VXImageKernelScriptEngine {
public:
    static VXImageKernelScript& shared();
    // Makes the engine the image kernel's script engine.
    static void install();

    KsDictionary compileMain(VXImageKernel& patch, const std::string& source) override;
    Result runMain(VXImageKernel& patch, VXContext* context, const std::vector<KsValue>& arguments) override;
    std::string generateMain(VXImageKernel& patch, const FmKernel& kernel) override;
    void cleanup(VXImageKernel& patch) override;
    void release(VXImageKernel& patch) override;
};
