#pragma once
// libxml2's side of the schema validation of the coherency test: the structured error handler
// installed for the validation, with the context it is given, and the node walk of the tolerance
// rules.

#include <cstdint>

class Coherencytest;
struct _xmlError;
struct _xmlNode;

struct XMLSchemaValidationContext {
    uint64_t errors = 0;
    Coherencytest* test = nullptr;
    bool strict = false;  // "UseIOStrictMode": every error-level report counts
};

// Drops a report that a tolerance rule covers (with the rule's warning), records every other
// error-level report as a detailed error of code 1005 with its line, and only logs warnings.
// Reports without a node match only the rules that do not look at one.
void XMLSchemaValidityErrorFunc(void* context, _xmlError* error);

// Whether the node or one of its ancestors bears the name.
bool XMLNodeHasAncestor(const _xmlNode* node, const char* name);
