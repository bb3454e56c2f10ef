#pragma once
// The exporter of the host-side representations a stream manager makes: "VXArray" (a host
// array), "VXArrayBufferObject" (an OpenGL buffer object) and "VXArrayTexture3D" (an OpenGL 3-D
// texture). The data comes straight from a member list, or through an OpenCL memory object of the
// provider's data. Options: "streamRepresentation.target" (the buffer target, GL_ARRAY_BUFFER
// when absent or 0), "texture3D.width", "texture3D.height", "texture3D.depth".

#include "streams/VXStreamProvider.h"

class VXStreamExporter_VXArray : public VXStreamExporter {
    KS_DECLARE_CLASS(VXStreamExporter_VXArray)
public:
    VXStreamExporter_VXArray();
    std::vector<std::string> supportedRepresentationTypes() const override;
    // New to the caller, or null (never logged).
    Ref<KsObject> createRepresentationOfType(const std::string& type, VXStreamProvider* provider, uint64_t count,
                                             uint32_t elementSize, int32_t elementType,
                                             const KsDictionary* options) override;

protected:
    ~VXStreamExporter_VXArray() override;
};
