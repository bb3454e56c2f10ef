#include "patches/services/VXHostFacts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string rooted(const std::string& path) {
    const char* root = std::getenv("VEXILO_SYS_ROOT");
    return root && *root ? std::string(root) + path : path;
}

std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(rooted(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b);
}

// The value of KEY=value in a shell-style file, quotes removed.
std::optional<std::string> shellValue(const std::string& path, const std::string& key) {
    std::optional<std::string> text = readText(path);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string v = trim(line.substr(key.size() + 1));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> VXHostKernelVersion() {
    std::optional<std::string> text = readText("/proc/version");
    if (!text) return std::nullopt;
    std::string v = trim(*text);
    // Linux follows the release with the builder, the compiler and a build time that holds colons: the
    // release ends at the first parenthesis; a text without one ends at its first colon.
    size_t end = v.find(" (");
    if (end == std::string::npos) end = v.find(':');
    return end == std::string::npos ? v : v.substr(0, end);
}

std::optional<std::vector<VXCPUTicks>> VXHostCPUTicks() {
    std::optional<std::string> text = readText("/proc/stat");
    if (!text) return std::nullopt;
    std::vector<VXCPUTicks> ticks;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        std::istringstream fields(line);
        std::string name;
        VXCPUTicks t;
        if (!(fields >> name >> t.user >> t.nice >> t.system >> t.idle)) return std::nullopt;
        ticks.push_back(t);
    }
    if (ticks.empty()) return std::nullopt;
    return ticks;
}

uint64_t VXHostPhysicalMemory() {
    long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

std::string VXHostCPUType() {
    std::optional<std::string> text = readText("/proc/cpuinfo");
    if (text) {
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("model name", 0) != 0) continue;
            size_t colon = line.find(':');
            if (colon != std::string::npos) return trim(line.substr(colon + 1));
        }
    }
    return "unknown";
}

std::string VXHostComputerModel() {
    std::optional<std::string> text = readText("/sys/class/dmi/id/product_name");
    std::string model = text ? trim(*text) : std::string();
    return model.empty() ? "Linux computer" : model;
}

std::string VXHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

std::string VXHostSharingName() {
    std::optional<std::string> pretty = shellValue("/etc/machine-info", "PRETTY_HOSTNAME");
    return pretty && !pretty->empty() ? *pretty : VXHostName();
}

std::string VXHostOSVersion() { return shellValue("/etc/os-release", "PRETTY_NAME").value_or("Linux"); }

std::pair<std::string, std::string> VXHostUserNames() {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    std::string full = found->pw_gecos ? found->pw_gecos : "";
    full = full.substr(0, full.find(','));
    return {found->pw_name ? found->pw_name : "", full};
}

std::vector<std::string> VXHostAddresses() {
    std::vector<std::string> v4, v6;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) v4.emplace_back(text);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            auto* in = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
            if (::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text)) v6.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}
