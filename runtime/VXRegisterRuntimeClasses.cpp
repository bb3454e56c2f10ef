// The class registrar of the runtime: defines the class records of its port, link and value
// classes, so that they are found by name. Patch classes register themselves with
// VX_REGISTER_PATCH_CLASS.
#include "runtime/VXArray.h"
#include "runtime/VXLink.h"
#include "runtime/VXList.h"
#include "runtime/VXMesh.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"

void VXRegisterRuntimeClasses() {
    VXPort::staticClass();
    VXBooleanPort::staticClass();
    VXIndexPort::staticClass();
    VXNumberPort::staticClass();
    VXColorPort::staticClass();
    VXStringPort::staticClass();
    VXVirtualPort::staticClass();
    VXObjectPort::staticClass();
    VXStructurePort::staticClass();
    VXStructureDictionaryPort::staticClass();
    VXStructureArrayPort::staticClass();
    VXStructureFmVectorPort::staticClass();
    VXMeshPort::staticClass();
    VXSplitterIndexPort::staticClass();
    VXMultiplexerVirtualPort::staticClass();
    VXMultiplexerBooleanPort::staticClass();
    VXMultiplexerIndexPort::staticClass();
    VXMultiplexerNumberPort::staticClass();
    VXMultiplexerColorPort::staticClass();
    VXMultiplexerStringPort::staticClass();
    VXMultiplexerStructurePort::staticClass();
    VXMultiplexerMeshPort::staticClass();
    VXProxyPort::staticClass();
    VXLink::staticClass();
    VXList::staticClass();
    VXStructure::staticClass();
    VXArray::staticClass();
    VXMesh::staticClass();
}
