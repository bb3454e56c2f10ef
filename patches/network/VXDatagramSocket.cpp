/*
 * Sends and receives IPv4 UDP datagrams, as raw bytes or as text carried in big-endian UTF-32. The
 * base class opens the descriptor and closes it; the two create functions check it, set the socket
 * options and answer null if a step fails. Addresses and ports stay in host byte order and are
 * swapped only where they meet the socket calls. The string methods convert and then go through
 * the data methods, so the length limit and the sender filter apply to both.
 */
#include "patches/network/VXDatagramSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "graph/GFException.h"
#include "platform/Ks/core/KsString.h"

// The allocation callback throws instead of answering an object, so only the subclasses can be
// instantiated.
KsClass* VXDatagramSocket::staticClass() {
    static KsClass* record = KsClass::define("VXDatagramSocket", KsObject::staticClass(), []() -> Ref<KsObject> {
        GFThrowException(VXDatagramSocket::staticClass(), "allocWithZone:", KsGenericException,
                         "\"%@\" is an abstract class that cannot be instantiated", std::string("VXDatagramSocket"));
    });
    return record;
}
KS_DEFINE_CLASS(VXDatagramBroadcaster, VXDatagramSocket, nullptr)
KS_DEFINE_CLASS(VXDatagramReceiver, VXDatagramSocket, nullptr)

namespace {

sockaddr_in socketAddress(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    return a;
}

bool setOption(int fd, int level, int name, int value) {
    return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

// A failed socket call leaves a negative descriptor here; the create functions turn that into
// null.
VXDatagramSocket::VXDatagramSocket(uint32_t address, uint16_t port) : _address(address), _port(port) {
    _socketFD = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

VXDatagramSocket::~VXDatagramSocket() {
    if (_socketFD >= 0) ::close(_socketFD);
}

// ---- Broadcaster ----

Ref<VXDatagramBroadcaster> VXDatagramBroadcaster::create(uint32_t address, uint16_t port) {
    auto b = Ref<VXDatagramBroadcaster>::adopt(new VXDatagramBroadcaster(address, port));
    if (b->_socketFD < 0) return nullptr;
    // Address 0 stands for broadcast, and the system refuses a broadcast send on a socket without
    // this option.
    if (address == 0 && !setOption(b->_socketFD, SOL_SOCKET, SO_BROADCAST, 1)) return nullptr;
    return b;
}

bool VXDatagramBroadcaster::sendData(const uint8_t* bytes, size_t length) {
    if (length == 0 || length > maxDataLength() || _socketFD < 0) return false;
    sockaddr_in to = socketAddress(_address ? _address : INADDR_BROADCAST, _port);
    ssize_t sent;
    do {
        sent = ::sendto(_socketFD, bytes, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    // A partial send counts as failure.
    return sent >= 0 && static_cast<size_t>(sent) >= length;
}

bool VXDatagramBroadcaster::sendString(std::string_view string) {
    auto bytes = KsString::toUTF32BE(string);
    if (!bytes) return false;
    return sendData(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
}

// ---- Receiver ----

Ref<VXDatagramReceiver> VXDatagramReceiver::create(uint32_t address, uint16_t port) {
    auto r = Ref<VXDatagramReceiver>::adopt(new VXDatagramReceiver(address, port));
    int fd = r->_socketFD;
    if (fd < 0) return nullptr;
    bool multicast = VXIsMulticastAddress(address);
    // A multicast receiver joins the group on the default interface, then binds to any local
    // address rather than to the group's.
    if (multicast) {
        ip_mreq request{};
        request.imr_multiaddr.s_addr = htonl(address);
        request.imr_interface.s_addr = htonl(INADDR_ANY);
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) return nullptr;
    }
    // Both options must be set before bind, or they would not let several sockets share the port.
    if (!setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1) || !setOption(fd, SOL_SOCKET, SO_REUSEPORT, 1)) return nullptr;
    sockaddr_in at = socketAddress(multicast ? INADDR_ANY : address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return nullptr;
    return r;
}

// A negative time-out skips the poll and blocks in recvfrom; zero only checks for a waiting
// datagram. Null covers time-out, error, empty datagram and filtered sender alike, and `sender` is
// written only on success.
std::optional<KsBytes> VXDatagramReceiver::receiveData(double timeOut, uint32_t* sender, bool* cut) {
    if (cut) *cut = false;
    if (_socketFD < 0) return std::nullopt;
    if (timeOut >= 0) {
        // Whole seconds and the microseconds of the rest, cut to an integer; an absurdly long
        // time-out waits a day at a time rather than overflowing.
        double whole = std::floor(std::min(timeOut, 86400.0));
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(whole);
        // For 1.25 seconds, whole is 1 and the rest gives 250000 microseconds, so tv_nsec is
        // 250000000.
        wait.tv_nsec = static_cast<long>(static_cast<long>((std::min(timeOut, 86400.0) - whole) * 1000000.0) * 1000);
        pollfd p{_socketFD, POLLIN, 0};
        int ready = ::ppoll(&p, 1, &wait, nullptr);
        if (ready <= 0 || !(p.revents & POLLIN)) return std::nullopt;
    }
    uint8_t buffer[maxDataLength()];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n;
    do {
        // The datagram's own length comes back, so that a cut one is known as such.
        n = ::recvfrom(_socketFD, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    // With MSG_TRUNC, n can exceed what was stored, so it is clamped before the buffer is copied.
    if (size_t(n) > sizeof buffer) {
        n = sizeof buffer;
        if (cut) *cut = true;
    }
    uint32_t origin = ntohl(from.sin_addr.s_addr);
    // An empty list admits every sender; entries are compared in host byte order.
    if (!allowed_.empty() && std::find(allowed_.begin(), allowed_.end(), origin) == allowed_.end()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    if (sender) *sender = origin;
    return KsBytes(buffer, buffer + n);
}

std::optional<std::string> VXDatagramReceiver::receiveString(double timeOut) {
    auto data = receiveData(timeOut);
    if (!data) return std::nullopt;
    auto text = KsString::fromUTF32BE(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    // Text that fails to decode adds to the same count as filtered senders.
    if (!text) dropped_.fetch_add(1, std::memory_order_relaxed);
    return text;
}
