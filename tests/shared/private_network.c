/*
 * Moves the process into a network namespace of its own and brings its loopback interface up. As
 * root, only a new network namespace is needed. Otherwise a user namespace is created in the same
 * call, and the caller's own uid and gid are mapped onto themselves with a range of one. Each
 * failing step makes enter_private_network print errno and return false, which main turns into
 * exit code 1.
 */
#define _GNU_SOURCE
#include "private_network.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

static bool write_file(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const size_t size = strlen(text);
    /* A short write counts as a failure, so a map line is accepted only when all of it was
       written. */
    const bool ok = write(fd, text, size) == (ssize_t)size;
    close(fd);
    return ok;
}

static bool unshare_network(void) {
    if (geteuid() == 0) {
        return unshare(CLONE_NEWNET) == 0;
    }
    const unsigned uid = (unsigned)geteuid();
    const unsigned gid = (unsigned)getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return false;
    }
    char map[64];
    /* The result is not checked; if setgroups was not denied, the failure shows up in the gid_map
       write. */
    write_file("/proc/self/setgroups", "deny");
    /* One id mapped to itself, for example "1000 1000 1": the same uid inside and outside, with a
       range of 1. */
    snprintf(map, sizeof map, "%u %u 1", uid, uid);
    if (!write_file("/proc/self/uid_map", map)) {
        return false;
    }
    snprintf(map, sizeof map, "%u %u 1", gid, gid);
    return write_file("/proc/self/gid_map", map);
}

static bool loopback_up(void) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    struct ifreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        /* The current flags are read first and OR-ed, so setting up and running leaves the
           interface's other flags as they were. */
        request.ifr_flags = (short)(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return ok;
}

bool enter_private_network(void) {
    if (!unshare_network()) {
        fprintf(stderr, "private network: unshare failed: %s\n", strerror(errno));
        return false;
    }
    if (!loopback_up()) {
        fprintf(stderr, "private network: loopback not up: %s\n", strerror(errno));
        return false;
    }
    return true;
}
