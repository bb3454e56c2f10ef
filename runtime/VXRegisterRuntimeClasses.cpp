// The class registrar of the runtime: defines the class records of its patch, port, link and
// value classes, so that they are found by name.
#include "runtime/VXArray.h"
#include "runtime/VXIteratorPatch.h"
#include "runtime/VXLink.h"
#include "runtime/VXList.h"
#include "runtime/VXMesh.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"

void VXRegisterRuntimeClasses() {
    VXPatch::staticClass();
    VXIterator::staticClass();
    VXIteratorVariables::staticClass();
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
