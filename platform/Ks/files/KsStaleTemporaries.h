#pragma once
// Leftovers of writes that were cut short.

#include <string>

// Removes the temporary files that earlier writes of `path` left beside it when they were cut
// short (a crash, a kill): regular files of this user named ".NAME.XXXXXX" after the path's last
// component, unchanged for an hour, as atomic writes name and clear them. Writers that put a
// temporary of that name beside their target call it before they make theirs.
void KsRemoveStaleTemporariesOf(const std::string& path);
