#pragma once
// The desktop metadata search: free text to an ordered list of files. This backend searches file
// names: every word of the text must occur, ignoring case and literally (no pattern syntax), in
// the file's display name or in its folder's path. The roots are VEXILO_SEARCH_ROOTS (paths
// separated by ':') or the user's pictures folder. A search descends at most kMaxDepth folders,
// looks at most at kMaxFiles entries and runs at most kMaxSeconds; results are sorted by display
// name.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsBase.h"

class DsQuery {
public:
    static constexpr unsigned kMaxDepth = 8;
    static constexpr size_t kMaxFiles = 100000;
    static constexpr double kMaxSeconds = 10;

    // The content type restricts the results ("public.image": files the image layer reads; an
    // empty type: any file); the sort key must be "displayName". Nothing for an empty text (no
    // words), another sort key or an unknown content type.
    static std::optional<DsQuery> createFromFreeText(const std::string& text, const std::string& contentType,
                                                     const std::string& sortKey);
    // The search roots in effect.
    static std::vector<std::string> searchRoots();

    // Runs the search to completion; false when no root could be read or a cap was reached.
    bool run();
    size_t resultCount() const { return results_.size(); }
    const std::string& resultPath(size_t index) const { return results_.at(index); }

private:
    DsQuery() = default;
    std::vector<std::string> words_;  // lower case
    bool imagesOnly_ = false;
    std::vector<std::string> results_;
};
