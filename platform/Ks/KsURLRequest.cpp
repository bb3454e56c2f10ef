#include "platform/Ks/KsURLRequest.h"

std::string KsURLStringForLog(const std::string& url) {
    std::string s = url.substr(0, url.find('#'));
    // user-info: between "//" and the first "@" of the authority.
    size_t scheme = s.find("://");
    if (scheme != std::string::npos) {
        size_t start = scheme + 3;
        size_t end = s.find_first_of("/?", start);
        if (end == std::string::npos) end = s.size();
        size_t at = s.rfind('@', end - 1);
        if (at != std::string::npos && at >= start && at < end) s.erase(start, at + 1 - start);
    }
    size_t q = s.find('?');
    if (q == std::string::npos) return s;
    std::string out = s.substr(0, q + 1);
    std::string query = s.substr(q + 1);
    size_t i = 0;
    bool first = true;
    while (i <= query.size()) {
        size_t amp = query.find('&', i);
        if (amp == std::string::npos) amp = query.size();
        std::string pair = query.substr(i, amp - i);
        if (!first) out += '&';
        first = false;
        size_t eq = pair.find('=');
        out += eq == std::string::npos ? pair : pair.substr(0, eq + 1);
        i = amp + 1;
    }
    return out;
}
