/*
 * Answers host name and IPv4 questions about this computer from the POSIX calls and turns each
 * failure into a Windows Sockets error number. The lookup keeps only the first IPv4 entry
 * getaddrinfo gives, and the interface scan keeps only the first up, non-loopback IPv4 interface
 * getifaddrs lists; both free the system's list before returning.
 */
#include "platform/netinfo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

bool HostName(std::string& name, int& wsaError)
{
    char buffer[512];
    if (gethostname(buffer, sizeof buffer) != 0) {
        // A name longer than the buffer or a bad size counts as WsaEFault; any other failure is
        // reported as WsaENetDown.
        wsaError = (errno == ENAMETOOLONG || errno == EINVAL) ? WsaEFault : WsaENetDown;
        return false;
    }
    buffer[sizeof buffer - 1] = '\0';  // a truncated name need not be terminated
    name = buffer;
    return true;
}

int GaiErrorToWsa(int gaiError)
{
    switch (gaiError) {
    case EAI_NONAME: return WsaHostNotFound;
    case EAI_AGAIN: return WsaTryAgain;
    case EAI_FAIL: return WsaNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA: return WsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WsaNoData;
#endif
    case EAI_SYSTEM: return WsaENetDown;
    default: return 0;
    }
}

bool LookUpIpv4(const std::string& host, uint8_t bytes[4], int& wsaError)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type; wsaError
    // is left untouched on success.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        wsaError = GaiErrorToWsa(rc);
        return false;
    }
    bool found = false;
    for (const addrinfo* a = list; a && !found; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            std::memcpy(bytes, &sin->sin_addr.s_addr, 4);
            found = true;
        }
    }
    freeaddrinfo(list);
    if (!found)
        wsaError = WsaNoData;
    return found;
}

bool FirstInterfaceIpv4(uint8_t bytes[4])
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* i = list; i && !found; i = i->ifa_next) {
        // getifaddrs may list entries with no address; those and non-IPv4 ones are skipped before
        // the flags are read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        std::memcpy(bytes, &sin->sin_addr.s_addr, 4);
        found = true;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace platform
