#pragma once
// The class names files store for some node classes: names of earlier releases, and classes that
// are saved as a variant of another class. One table serves loading and saving. Likewise the port
// keys of classes whose keys changed.

#include <optional>
#include <span>
#include <string>

#include "graph/GFNode.h"

namespace detail {

// One side of a renaming: a class name and, where the side is a variant, its identifier (null:
// none). Read from, a side without an identifier takes any; written to, it keeps the node's
// identifier when the other side has none either, and drops it otherwise.
struct GFRenamedClass {
    const char* className;
    const char* identifier;
};
struct GFClassRenaming {
    GFRenamedClass stored;   // as files have it
    GFRenamedClass current;  // the class the graph makes
};

std::span<const GFClassRenaming> GFClassRenamings();

struct GFNodeClassName {
    std::optional<std::string> className;
    GFIdentifier identifier;
    bool operator==(const GFNodeClassName&) const = default;
};
// The class a stored name stands for, and the name a class is stored under; names the table does
// not hold stay as they are.
GFNodeClassName GFLoadingName(const std::optional<std::string>& className, const GFIdentifier& identifier);
GFNodeClassName GFSavingName(const std::string& className, const GFIdentifier& identifier);

// Port keys: a class whose keys gained a prefix, which files of earlier releases stored without.
// Loading finds a port under either key; saving writes the current one.
struct GFRenamedPortKeys {
    const char* className;
    const char* prefix;
};
std::span<const GFRenamedPortKeys> GFPortKeyRenamings();

// The current key a stored key of a class's port stands for, when the class renamed its keys and
// the stored key lacks the prefix; none otherwise.
std::optional<std::string> GFLoadingPortKey(const std::string& className, const std::string& storedKey);
// The key earlier files stored a class's port under, or none.
std::optional<std::string> GFEarlierPortKey(const std::string& className, const std::string& key);

}  // namespace detail
