#pragma once
// What a server answered: the URL, the HTTP status, the MIME type and the announced length.

#include <cstdint>
#include <string>

#include "platform/Ks/core/KsValue.h"

class KsURLResponse {
public:
    // The expected length when the server announced none: all bits set.
    static constexpr int64_t kUnknownLength = -1;

    KsURLResponse() = default;
    KsURLResponse(std::string url, int statusCode, std::string mimeType, int64_t expectedContentLength,
                  KsDictionary headers = {})
        : url_(std::move(url)),
          statusCode_(statusCode),
          mimeType_(std::move(mimeType)),
          expectedContentLength_(expectedContentLength),
          headers_(std::move(headers)) {}

    const std::string& url() const { return url_; }
    // The HTTP status; 0 for responses that are not HTTP.
    int statusCode() const { return statusCode_; }
    const std::string& mimeType() const { return mimeType_; }
    int64_t expectedContentLength() const { return expectedContentLength_; }
    // Header fields by lower-case name.
    const KsDictionary& allHeaderFields() const { return headers_; }

    // Statuses that fail a load: 400 and above.
    static bool isErrorStatus(int statusCode) { return statusCode >= 400; }

private:
    std::string url_;
    int statusCode_ = 0;
    std::string mimeType_;
    int64_t expectedContentLength_ = kUnknownLength;
    KsDictionary headers_;
};
