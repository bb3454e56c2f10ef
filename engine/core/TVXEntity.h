#pragma once
// Entities: named engine objects (nodes, meshes, geometries, materials, cameras, lights, scenes and
// the others of their kind). The first field of an entity's body is its entity part, a dictionary
// of attributes made on the first attribute set: the name, the identifier, the object-layer
// wrapper and whatever importers or users attach (a node's geometry, camera and light). Changes of
// an attribute are announced on the shared notification centre before and after; an entity
// announces its death (kTVXNotificationAnimatableObjectWillDie, with its address as a number) so
// that animations driving it can let go.
//
// An entity type registers with kTVXTypeHasEntityPart | kTVXTypeIsEntity; the animation types carry
// the entity part without passing RfTypeIsTVXEntity. Every accessor takes such an object and a key
// that must not be null ("null argument": the operation is not performed).

#include "engine/foundation/TVXProtocols.h"

struct TVXEntityPart {
    RfDictionary* attributes;  // object keys and values, retained; null until the first attribute
};

// "kNameKey", "kIDKey", and the key of the object-layer wrapper (never copied to another entity).
extern const char* const kTVXNameKey;
extern const char* const kTVXIDKey;
extern const char* const kTVXWrapperKey;

// The value under the key (borrowed), or null.
RfTypeRef TVXEntityGetAttribute(RfTypeRef entity, const char* key);
// Sets (or, for null, removes) an attribute with the will-change and did-change notices.
void TVXEntitySetAttribute(RfTypeRef entity, const char* key, RfTypeRef value);
// The same, with the notices only when `notify` is set. Setting the reference already held posts
// nothing.
void TVXEntitySetAttribute(RfTypeRef entity, const char* key, RfTypeRef value, bool notify);
bool TVXEntityHasAttribute(RfTypeRef entity, const char* key);
// The dictionary itself (borrowed), or null.
RfDictionaryRef TVXEntityGetAttributes(RfTypeRef entity);
// Keeps a copy of the dictionary (none for null); posts nothing.
void TVXEntitySetAttributes(RfTypeRef entity, RfDictionaryRef attributes);
RfTypeRef TVXEntityGetName(RfTypeRef entity);
void TVXEntitySetName(RfTypeRef entity, RfTypeRef name);
RfTypeRef TVXEntityGetID(RfTypeRef entity);
void TVXEntitySetID(RfTypeRef entity, RfTypeRef identifier);
// The destination's attributes become a copy of the source's, then the destination's wrapper is
// removed (with notices).
void TVXEntityCopyTo(RfTypeRef source, RfTypeRef destination);

// The entity's part of its property list: "attributes" (what TVXCreatePropertyListFromDictionary
// keeps of them) when it has any. Reading takes the older "entity-name" and "entity-ID" first,
// then "attributes" (a dictionary) replaces every attribute; reading never fails.
bool TVXEntityInitWithPropertyList(RfTypeRef entity, const KsValue* propertyList, const KsDictionary* options,
                                   Ref<KsError>* error);
KsValue TVXEntityCopyPropertyList(RfTypeRef entity, TVXLibraryRef library, const KsDictionary* options,
                                  Ref<KsError>* error);
// The entity part of an entity type's finalizer: the will-die notice, then the attributes go.
void TVXEntityRfFinalize(RfTypeRef entity);

// Whether the object's type is one of the entity types; false for null.
bool RfTypeIsTVXEntity(RfTypeRef object);
