#pragma once
// The resident side of a program on one OpenGL share group. A GLSL program object holds the GL
// program name, the GL locations of the program's attributes and uniforms by engine index, the
// active symbols by name, and two small caches that let drawing skip redundant updates: the
// mesh source last set on each attribute (with a changed flag) and the value last sent to each
// uniform. An OpenCL kernel object holds a kernel handle.

#include <cstdint>

#include "engine/renderer/TVXVRAMResource.h"

struct TVXFXGLSLProgramObjectAttributeValue {
    uint64_t value;  // the mesh source bound to the attribute, or 0
    uint8_t changed;
};

struct TVXFXGLSLProgramObjectBody {
    TVXVRAMResourcePart vram;  // GL name: the GL program
    int64_t* attributeLocations;
    int64_t* uniformLocations;
    uint64_t* uniformValues;  // last value sent; all ones: nothing sent since the locations were set
    int64_t uniformsCount;
    TVXFXGLSLProgramObjectAttributeValue* attributeValues;
    int64_t attributesCount;
    RfDictionary* uniformSymbols;    // active uniform name → GL location + 1 (plain integers)
    RfDictionary* attributeSymbols;  // active attribute name → GL location + 1
};
using TVXFXGLSLProgramObject = RfInstanceOf<TVXFXGLSLProgramObjectBody>;

RfTypeID TVXFXGLSLProgramObjectGetTypeID();
Ref<TVXFXGLSLProgramObject> TVXFXGLSLProgramObjectCreateWithProgramID(uint32_t program);
uint32_t TVXFXGLSLProgramObjectGetProgramID(TVXFXGLSLProgramObject* object);
// Copies the locations and gives every attribute a fresh entry (no value, flag clear).
void TVXFXGLSLProgramObjectSetAttributesLocations(TVXFXGLSLProgramObject* object, const int64_t* locations,
                                                  int64_t count);
// Copies the locations and forgets every value sent.
void TVXFXGLSLProgramObjectSetUniformsLocations(TVXFXGLSLProgramObject* object, const int64_t* locations,
                                                int64_t count);
// -1 outside 0 … count − 1.
int64_t TVXFXGLSLProgramObjectGetAttributeLocation(TVXFXGLSLProgramObject* object, int64_t index);
int64_t TVXFXGLSLProgramObjectGetUniformLocation(TVXFXGLSLProgramObject* object, int64_t index);
// The GL location of an active symbol; -1 when it is not active.
int64_t TVXFXGLSLProgramObjectGetAttributeLocationOfSymbolNamed(TVXFXGLSLProgramObject* object, RfStringRef name);
int64_t TVXFXGLSLProgramObjectGetUniformLocationOfSymbolNamed(TVXFXGLSLProgramObject* object, RfStringRef name);
// Records an active symbol (used while filling the object).
void TVXFXGLSLProgramObjectSetAttributeSymbol(TVXFXGLSLProgramObject* object, RfStringRef name, int64_t location);
void TVXFXGLSLProgramObjectSetUniformSymbol(TVXFXGLSLProgramObject* object, RfStringRef name, int64_t location);
// (name, GL location + 1, context) for every active symbol.
using TVXFXGLSLProgramObjectSymbolApplier = void (*)(RfStringRef name, int64_t locationPlusOne, void* context);
void TVXFXGLSLProgramObjectApplyFunctionForAttributes(TVXFXGLSLProgramObject* object,
                                                      TVXFXGLSLProgramObjectSymbolApplier function, void* context);
void TVXFXGLSLProgramObjectApplyFunctionForUniforms(TVXFXGLSLProgramObject* object,
                                                    TVXFXGLSLProgramObjectSymbolApplier function, void* context);
// Stored only in range; the read answers 0 out of range.
void TVXFXGLSLProgramObjectSetUniformValueAtIndex(TVXFXGLSLProgramObject* object, int64_t index, uint64_t value);
uint64_t TVXFXGLSLProgramObjectGetUniformValueAtIndex(TVXFXGLSLProgramObject* object, int64_t index);
// A different value is stored and flagged changed; out of range is reported and changes nothing.
void TVXFXGLSLProgramObjectSetAttributeValueAtIndex(TVXFXGLSLProgramObject* object, int64_t index, uint64_t value);
uint64_t TVXFXGLSLProgramObjectGetAttributeValueAtIndex(TVXFXGLSLProgramObject* object, int64_t index);
// For each attribute index in order whose location is not -1 and whose flag is set: the applier
// gets (object, location, value, context) and the flag is cleared.
using TVXFXGLSLProgramObjectValueApplier = void (*)(TVXFXGLSLProgramObject* object, int64_t location, uint64_t value,
                                                    void* context);
void TVXFXGLSLProgramObjectProcessValues(TVXFXGLSLProgramObject* object, TVXFXGLSLProgramObjectValueApplier applier,
                                         void* context);
int64_t TVXFXGLSLProgramObjectGetAttributesCount(TVXFXGLSLProgramObject* object);
int64_t TVXFXGLSLProgramObjectGetUniformsCount(TVXFXGLSLProgramObject* object);

struct TVXFXCLKernelObjectBody {
    TVXVRAMResourcePart vram;  // GL name: the kernel handle
};
using TVXFXCLKernelObject = RfInstanceOf<TVXFXCLKernelObjectBody>;

RfTypeID TVXFXCLKernelObjectGetTypeID();
Ref<TVXFXCLKernelObject> TVXFXCLKernelObjectCreateWithKernelID(uint64_t kernel);
uint64_t TVXFXCLKernelObjectGetKernelID(TVXFXCLKernelObject* object);
