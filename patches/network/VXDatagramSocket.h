#pragma once
// One IPv4 UDP socket each: the broadcaster sends datagrams to an address and port (the limited
// broadcast address when the address is 0), the receiver binds to a port, joins the multicast
// group when its address is one, and reads one datagram at a time with a time-out. A datagram
// carries at most 548 bytes; strings travel as UTF-32 big-endian text without a byte-order mark
// or terminator.
//
// Everything that arrives is outside input. The receiver can be told which senders to accept
// (`setAllowedSenders`); datagrams from others are dropped and counted, as are datagrams that are
// not text where text is asked for.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class VXDatagramSocket : public KsObject {
    KS_DECLARE_CLASS(VXDatagramSocket)
public:
    // Largest datagram, in bytes, that is sent or received.
    static constexpr size_t maxDataLength() { return 548; }
    // Largest string, in UTF-16 units, whose UTF-32 form always fits into maxDataLength().
    static constexpr size_t maxStringLength() { return 137; }

    // Host byte order; 0 means broadcast for a broadcaster, any local address for a receiver.
    uint32_t address() const { return _address; }
    uint16_t port() const { return _port; }
    int socketFD() const { return _socketFD; }

protected:
    // Opens the socket; socketFD() stays negative when that failed.
    VXDatagramSocket(uint32_t address, uint16_t port);
    ~VXDatagramSocket() override;

    uint32_t _address = 0;
    uint16_t _port = 0;
    int _socketFD = -1;
};

class VXDatagramBroadcaster : public VXDatagramSocket {
    KS_DECLARE_CLASS(VXDatagramBroadcaster)
public:
    // Null when the socket or, for address 0, its broadcast permission cannot be had.
    static Ref<VXDatagramBroadcaster> create(uint32_t address, uint16_t port);
    static Ref<VXDatagramBroadcaster> create(uint16_t port) { return create(0, port); }

    // One datagram of exactly these bytes; refused (false, nothing sent) when empty or longer
    // than maxDataLength(). True when the system took the whole datagram.
    bool sendData(const uint8_t* bytes, size_t length);
    bool sendData(const KsBytes& data) { return sendData(data.data(), data.size()); }
    // The string as UTF-32 big-endian; false when it holds a lone surrogate or is too long.
    bool sendString(std::string_view string);

protected:
    VXDatagramBroadcaster(uint32_t address, uint16_t port) : VXDatagramSocket(address, port) {}
    ~VXDatagramBroadcaster() override = default;
};

class VXDatagramReceiver : public VXDatagramSocket {
    KS_DECLARE_CLASS(VXDatagramReceiver)
public:
    // Null when the socket, the group join, the reuse options or the bind fail.
    static Ref<VXDatagramReceiver> create(uint32_t address, uint16_t port);
    static Ref<VXDatagramReceiver> create(uint16_t port) { return create(0, port); }

    // One datagram, cut to maxDataLength(). With a time-out of 0 or more, waits at most that long
    // for one (0 polls); a negative time-out blocks until one arrives. Nothing on a time-out, a
    // failed read, an empty datagram or one from a sender that is not allowed. `sender`, when
    // given, receives the sender's address (host byte order); `cut`, when given, whether the
    // datagram was longer and lost its end.
    std::optional<KsBytes> receiveData(double timeOut, uint32_t* sender = nullptr, bool* cut = nullptr);
    // receiveData() decoded as UTF-32 big-endian; nothing when it is not such text.
    std::optional<std::string> receiveString(double timeOut);

    // Senders (IPv4 addresses, host byte order) whose datagrams are accepted; empty (the
    // default) accepts every sender. Set before the receiver is shared with a worker.
    void setAllowedSenders(std::vector<uint32_t> senders) { allowed_ = std::move(senders); }
    const std::vector<uint32_t>& allowedSenders() const { return allowed_; }
    // Datagrams dropped since creation: from senders not allowed, or not text when text was
    // asked for.
    uint64_t droppedCount() const { return dropped_.load(std::memory_order_relaxed); }

protected:
    VXDatagramReceiver(uint32_t address, uint16_t port) : VXDatagramSocket(address, port) {}
    ~VXDatagramReceiver() override = default;

private:
    std::vector<uint32_t> allowed_;
    std::atomic<uint64_t> dropped_{0};
};

// True for 224.0.0.0 to 239.255.255.255 (host byte order).
inline bool VXIsMulticastAddress(uint32_t address) { return (address >> 28) == 0xE; }
