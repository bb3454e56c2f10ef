#pragma once
// The filter catalogue of CPU operations: loaded once, at the first use of the filter registry.

#include <string>
#include <vector>

#include "platform/Fm/FmFilter.h"

// Registers the catalogue's filters (once; later calls do nothing).
void FmCatalogueLoad();
// The operations behind the listed filters, sorted by filter name.
std::vector<std::string> FmCatalogueOperationNames();
// The operation a catalogue filter runs; empty for our own filters.
std::string FmCatalogueOperationForFilter(const std::string& filterName);
// A filter on a catalogue operation by the operation's name, also when one of our filters has
// taken its filter name ("gegl:gaussian-blur"); null for operations that are not listed.
Ref<FmFilter> FmCatalogueFilterWithOperation(const std::string& operation);
// Whether an operation name is on the deny list (file, device, network, program or graph access).
bool FmCatalogueIsDenied(const std::string& operation);
// Whether the operations library was told to use OpenCL (never).
bool FmCatalogueUsesOpenCL();
