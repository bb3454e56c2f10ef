#pragma once
// Copies data between the shapes OpenCL works on, on the device: a flat stream, a 2-D image and a
// 3-D image. The copy type (state key "copyType") decides the ports:
//   0 stream → 2-D image   _inputStream, _outputWidth, _outputHeight → _outputImage
//   1 2-D image → stream   _inputImage → _outputStream
//   2 stream → 3-D image   _inputStream, _outputWidth, _outputHeight, _outputDepth → _outputImage3D
//   3 3-D image → stream   _inputStream → _outputStream
// The port keys keep their leading underscore: files link to them under those keys (files saved
// with the keys without it still load; graph loading maps them). A stream made from an image keeps
// the image's pixel format, so that the image made from it again has the same component order.
// Missing inputs and zero sizes clear the outputs. Half-float images are refused: their 16-bit
// components have no element type of their own.

#include <cstdint>

#include "runtime/VXPatch.h"

class VXOpenCLConverter : public VXPatch {
    VX_PATCH_CLASS(VXOpenCLConverter, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXOpenCLConverterUI");
        c.safe();
        c.stateKeys({"copyType"});
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    uint64_t copyType() const { return copyType_; }
    // Makes the ports of the type exist (those already there keep their values and links) and
    // removes the others; a type of 4 or more changes no port.
    void setCopyType(uint64_t type);

    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

private:
    static void defineProperties();
    VXPort* port(const char* key) const;
    void clearOutputs();
    bool failed(const char* what);
    bool streamToImage(VXContext* context, bool volume);
    bool imageToStream(VXContext* context, bool volume);

    uint64_t copyType_ = UINT64_MAX;
};
