#pragma once
// Localised texts: the names of the system compositions and the framework's own string tables.

#include <optional>
#include <string>

// Localised names of the system compositions and their parameters, from the resource
// "Localizable.plist" of "Compositions/.Localization.bundle" in the system library domain.
// With a name: its localised text, or the name itself when the tables lack it. Without one: the
// digest identifying the localisation data in use (32 hexadecimal digits), or nothing when
// there is no localisation resource.
std::optional<std::string> GetLocalizedString(const std::optional<std::string>& name, bool isParameter);
// Test hook: forgets the tables and the digest.
void GetLocalizedStringResetForTesting();

// The framework's own string tables: "Localizable" (nothing when the framework bundle cannot be
// found) and "VXUserInterface" ("" then). A key the table lacks answers itself.
std::optional<std::string> VXLocalizedString(const std::string& key);
std::string VXLocalizedStringUI(const std::string& key);
