/*
 * Moves the calling process into a network namespace of its own, whose loopback interface it then
 * brings up with interface ioctls. A caller that is not root first enters a new user namespace
 * mapping its own ids onto themselves, which lets unshare create the network namespace without
 * privilege. IPv6 on loopback is probed, but its absence is only reported, not treated as failure.
 */
#include "support/private_network.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace corvane::test {

namespace {

bool write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool unshare_network() {
    if (::geteuid() == 0) {
        return ::unshare(CLONE_NEWNET) == 0;
    }
    const auto uid = ::geteuid();
    const auto gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return false;
    }
    // setgroups must be denied before a process without privilege may write gid_map; this result
    // is not checked, and a failure shows up in the gid_map write.
    write_file("/proc/self/setgroups", "deny");
    // Each map line is inside id, outside id, count: one id mapped to itself, so uid 1000 stays
    // 1000 inside.
    return write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

bool loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        // The flags are read first and OR'd, so the other flags on lo are kept.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::string ipv6_loopback_missing() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::string("no IPv6 sockets: ") + std::strerror(errno);
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    // errno is saved before close, which may change it.
    const int error = errno;
    ::close(fd);
    return bound ? std::string{} : std::string("::1 is not up: ") + std::strerror(error);
}

bool enter_private_network() {
    if (!unshare_network()) {
        std::fprintf(stderr, "private network: unshare failed: %s\n", std::strerror(errno));
        return false;
    }
    if (!loopback_up()) {
        std::fprintf(stderr, "private network: loopback not up: %s\n", std::strerror(errno));
        return false;
    }
    if (const auto missing = ipv6_loopback_missing(); !missing.empty()) {
        // Missing IPv6 is not a failure; the namespace is still used with IPv4 only.
        std::fprintf(stderr, "private network: IPv4 only (%s)\n", missing.c_str());
    }
    return true;
}

}  // namespace corvane::test
