#include "app/core/tcplistenercore.h"

#include "common/core/ipv4.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

namespace {

double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The peer's IPv4 address (host byte order) and its text; false for anything but IPv4.
bool PeerOf(int fd, uint32_t& address, std::string& text)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        text = "unknown";
        return false;
    }
    char buffer[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        ::inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer);
        text = buffer;
        address = ntohl(in->sin_addr.s_addr);
        return true;
    }
    if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            uint32_t v4 = 0;
            std::memcpy(&v4, in6->sin6_addr.s6_addr + 12, sizeof v4);
            in_addr a{v4};
            ::inet_ntop(AF_INET, &a, buffer, sizeof buffer);
            text = buffer;
            address = ntohl(v4);
            return true;
        }
        ::inet_ntop(AF_INET6, &in6->sin6_addr, buffer, sizeof buffer);
        text = buffer;
        return false;
    }
    text = "unknown";
    return false;
}

// The Windows Sockets numbers the log has always shown for these errors.
int WinSockCode(int error)
{
    switch (error) {
    case ECONNREFUSED: return 10061;
    case ECONNRESET:
    case EPIPE: return 10054;
    case EACCES: return 10013;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case ETIMEDOUT: return 10060;
    case ENETDOWN:
    case ENETUNREACH: return 10050;
    default: return 10053;
    }
}

// A kind of line is named by the text its lines carry, "..." where the address stands.
std::string KindOf(const char* before, const char* after = "")
{
    return std::string(before) + "..." + after;
}

// The cap on clients: the budget, and never more than a quarter of the descriptors the
// process may open.
size_t ClientCapFor(size_t budget)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        budget = std::min<size_t>(budget, static_cast<size_t>(limit.rlim_cur / 4));
    return std::max<size_t>(budget, 1);
}

}  // namespace

void TcpClientHost::FailedSendPause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(TcpClientTable::FailedSendPauseMs));
}

TcpClientTable::TcpClientTable(TcpClientHost& host, const std::string& allowedAddress, ReadEvent onRead)
    : TcpClientTable(host, allowedAddress, std::move(onRead), Budgets{}, {})
{
}

TcpClientTable::TcpClientTable(TcpClientHost& host, const std::string& allowedAddress, ReadEvent onRead,
                               Budgets budgets, Clock clock, PeerLogLimiter::Sink logSink)
    : host_(host),
      onRead_(std::move(onRead)),
      budgets_(budgets),
      clock_(clock ? std::move(clock) : Clock(&SteadySeconds)),
      peerLog_(PeerLogLimiter::Limits{5, 60.0, 64, budgets.PeerLinesPerMinute}, clock_, logSink),
      refusalLog_(PeerLogLimiter::Limits{1, 60.0, 64, budgets.RefusalLinesPerMinute}, clock_, logSink)
{
    budgets_.QueuedBlocks = std::max<size_t>(budgets_.QueuedBlocks, 1);
    budgets_.BlocksPerPass = std::max<size_t>(budgets_.BlocksPerPass, 1);
    clientCap_ = ClientCapFor(budgets_.MaxClients);
    // Only the exact wildcard text allows everyone. The address is taken in the one form the
    // operator reads as it is (four decimal numbers, no leading zeros): "0177.0.0.1" would
    // otherwise let in 127.0.0.1. A setting that is not such an address allows nobody.
    allowAll_ = allowedAddress == AnyAddress;
    allowedParsed_ = !allowAll_ && ParseDottedDecimalIpv4(allowedAddress, allowedValue_);
    if (!allowAll_ && !allowedParsed_) {
        const std::string line =
            "TcpRemoteAddress \"" + allowedAddress + "\" is no dotted-decimal address: no client is allowed";
        if (logSink)
            logSink(line, 255);
        else
            LogInfo(line, 255, false);
    }
}

TcpClientTable::~TcpClientTable()
{
    for (const ClientPtr& c : clients_)
        if (c->fd >= 0) {
            host_.Unwatch(c->fd);
            ::close(c->fd);
        }
}

bool TcpClientTable::IsAllowedPeer(uint32_t address) const
{
    return allowAll_ || (allowedParsed_ && address == allowedValue_);
}

int32_t TcpClientTable::ClientCount() const
{
    return static_cast<int32_t>(std::count_if(clients_.begin(), clients_.end(), [](const ClientPtr& c) { return c->open; }));
}

size_t TcpClientTable::UnsentBytes() const
{
    size_t n = 0;
    for (const ClientPtr& c : clients_)
        n += c->unsent.size();
    return n;
}

size_t TcpClientTable::QueuedBlocks() const
{
    size_t n = 0;
    for (const ClientPtr& c : clients_)
        n += c->queued;
    return n;
}

bool TcpClientTable::AnyQueued() const
{
    return std::any_of(clients_.begin(), clients_.end(), [](const ClientPtr& c) { return c->queued > 0; });
}

TcpClientTable::ClientPtr TcpClientTable::Find(int fd) const
{
    for (const ClientPtr& c : clients_)
        if (c->open && c->fd == fd)
            return c;
    return nullptr;
}

void TcpClientTable::PeerLine(const std::string& peer, const std::string& kind, const std::string& line, int32_t code)
{
    peerLog_.Log(peer + PeerLogLimiter::KindSeparator + kind, line, code);
}

void TcpClientTable::FlushLog()
{
    peerLog_.Flush();
    refusalLog_.Flush();
}

void TcpClientTable::Close()
{
    closing_ = true;
    // The descriptors go now, not when the table does: the clean-up writes its files next, and
    // peers must not hold the descriptors those need. Blocks still queued are never handed on.
    const std::vector<ClientPtr> clients = std::move(clients_);
    clients_.clear();
    for (const ClientPtr& c : clients)
        if (c->open) {
            c->open = false;
            host_.Unwatch(c->fd);
            ::close(c->fd);
            c->fd = -1;
            c->unsent.clear();
            c->queued = 0;
        }
    peerLog_.FlushAll();
    refusalLog_.FlushAll();
}

void TcpClientTable::Refuse(int fd, const std::string& peer)
{
    // Closed before a single byte it sent is read; it never gets a reply.
    ::close(fd);
    refusalLog_.Log(peer + PeerLogLimiter::KindSeparator + KindOf(DisconnectText), DisconnectText + peer, 0);
    // The sound blocks the window for its length: a refused peer that connects again and again
    // must not keep it asleep.
    const double now = clock_();
    if (now - lastWarning_ >= budgets_.RefusalWarningSeconds) {
        lastWarning_ = now;
        SpeakerWarble();
    }
    refusalLog_.Log(peer + PeerLogLimiter::KindSeparator + KindOf(ConnectedText, NotAllowedText),
                    ConnectedText + peer + NotAllowedText, 0);
}

void TcpClientTable::Accept(int fd)
{
    if (closing_) {
        ::close(fd);
        return;
    }
    uint32_t address = 0;
    std::string peer;
    const bool v4 = PeerOf(fd, address, peer);
    if (!v4 || !IsAllowedPeer(address)) {
        Refuse(fd, peer);
        return;
    }
    if (static_cast<size_t>(ClientCount()) >= clientCap_ && !GiveWay()) {
        // Each client costs a descriptor and up to its unsent budget: enough of them would
        // leave the program none for its own files. One line for all of them, a few a minute.
        // Clients cannot lock a controller out for good: one without an accepted request for
        // long enough gives way (above), and keepalive ends those whose peer is gone.
        ::close(fd);
        PeerLine(peer, KindOf(ConnectedText, TooManyText), ConnectedText + peer + TooManyText, 0);
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        PeerLine(peer, KindOf(ErrorText), ErrorText + peer, WinSockCode(errno));
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &KeepAliveIdleSeconds, sizeof KeepAliveIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &KeepAliveIntervalSeconds, sizeof KeepAliveIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &KeepAliveProbes, sizeof KeepAliveProbes);
    auto client = std::make_shared<Client>();
    client->serial = nextSerial_++;
    client->fd = fd;
    client->peer = peer;
    client->connected = clock_();
    client->blocks.resize(budgets_.QueuedBlocks);
    client->counts.resize(budgets_.QueuedBlocks);
    clients_.push_back(client);
    host_.Watch(fd);
    PeerLine(peer, KindOf(ConnectedText), ConnectedText + peer, 0);
}

bool TcpClientTable::GiveWay()
{
    const double now = clock_();
    // Only an accepted request counts as heard: what a client sends that the processor refuses
    // keeps no place. A client that never made one counts from its connect.
    const auto since = [](const Client& c) { return c.accepted ? c.lastAccepted : c.connected; };
    ClientPtr chosen;
    for (const ClientPtr& c : clients_) {
        if (!c->open || now - since(*c) < budgets_.SecondsWithoutAcceptedRequestToGiveWay)
            continue;
        if (chosen == nullptr || (chosen->accepted && !c->accepted) ||
            (chosen->accepted == c->accepted && since(*c) < since(*chosen)))
            chosen = c;
    }
    if (chosen == nullptr)
        return false;
    const std::string seconds = std::to_string(static_cast<long long>(now - since(*chosen)));
    const std::string why = chosen->accepted ? "no accepted request for " + seconds + " s"
                                             : "no accepted request in the " + seconds + " s since its connect";
    PeerLine(chosen->peer, KindOf(DisconnectText, (": ..." + std::string(GaveWayText)).c_str()),
             DisconnectText + chosen->peer + ": " + why + GaveWayText, 0);
    ClientDisconnect(chosen, true);
    return true;
}

void TcpClientTable::ServingRequestAccepted()
{
    if (const ClientPtr client = serving_.lock(); client != nullptr && client->open) {
        client->accepted = true;
        client->lastAccepted = clock_();
    }
}

void TcpClientTable::AcceptFailed(const std::string& why)
{
    refusalLog_.Log(std::string("server") + PeerLogLimiter::KindSeparator + AcceptErrorText + "...", AcceptErrorText + why, 0);
}

void TcpClientTable::ClientDisconnect(const ClientPtr& client, bool quiet)
{
    if (!client->open)
        return;
    client->open = false;
    // The watches stop before the descriptor goes; one may be running this very call.
    host_.Unwatch(client->fd);
    ::close(client->fd);
    client->fd = -1;
    client->unsent.clear();
    // What it sent before it went is still handed on; then it leaves the table.
    if (client->queued == 0)
        clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    if (!closing_ && !quiet)
        PeerLine(client->peer, KindOf(DisconnectText), DisconnectText + client->peer, 0);
}

void TcpClientTable::ClientError(const ClientPtr& client, int winSockCode)
{
    if (closing_ || !client->open)
        return;
    PeerLine(client->peer, KindOf(ErrorText), ErrorText + client->peer, winSockCode);
    ClientDisconnect(client);
}

void TcpClientTable::OnReadable(int fd)
{
    const ClientPtr client = Find(fd);
    if (closing_ || client == nullptr)
        return;
    while (client->queued < client->blocks.size()) {
        const size_t slot = (client->head + client->queued) % client->blocks.size();
        Block& block = client->blocks[slot];
        block.fill(0);
        const ssize_t n = ::recv(fd, block.data(), block.size(), 0);
        if (n > 0) {
            client->counts[slot] = static_cast<int32_t>(n);
            ++client->queued;
            // A short read took all there was; the watch fires again when more comes.
            if (static_cast<size_t>(n) < block.size())
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // A peer that closes or resets is the disconnect's business, not an error.
        if (n < 0 && errno != ECONNRESET)
            ClientError(client, WinSockCode(errno));
        ClientDisconnect(client);
        break;
    }
    if (client->open && client->queued == client->blocks.size() && client->reading) {
        // Full: what it sends next waits in the system until these have been handed on.
        client->reading = false;
        host_.WatchRead(fd, false);
    }
    if (client->queued > 0)
        AskForPass();
}

void TcpClientTable::AskForPass()
{
    if (passAsked_)
        return;
    passAsked_ = true;
    host_.SchedulePass();
}

void TcpClientTable::ProcessPass()
{
    passAsked_ = false;
    if (processing_)
        return;  // the pass under us asks for the next one when it is done
    processing_ = true;
    const std::weak_ptr<int> alive = alive_;
    uint8_t request[remoteprotocol::TcpBlockBytes];
    const double start = clock_();
    for (size_t handed = 0; handed < budgets_.BlocksPerPass && !closing_; ++handed) {
        // The next client after the one served last that has a block waiting.
        ClientPtr next;
        for (const ClientPtr& c : clients_)
            if (c->queued > 0 && c->serial > lastServed_) {
                next = c;
                break;
            }
        if (next == nullptr)
            for (const ClientPtr& c : clients_)
                if (c->queued > 0) {
                    next = c;
                    break;
                }
        if (next == nullptr)
            break;
        lastServed_ = next->serial;
        const int32_t count = next->counts[next->head];
        std::memcpy(request, next->blocks[next->head].data(), static_cast<size_t>(count));
        next->head = (next->head + 1) % next->blocks.size();
        --next->queued;
        if (next->queued == 0) {
            if (!next->open)
                clients_.erase(std::remove(clients_.begin(), clients_.end(), next), clients_.end());
            else if (!next->reading) {
                next->reading = true;
                host_.WatchRead(next->fd, true);
            }
        }
        servingPeer_ = next->peer;
        serving_ = next;
        if (onRead_)
            onRead_(count, request);
        if (alive.expired())
            return;
        servingPeer_.clear();
        serving_.reset();
        if (clock_() - start >= budgets_.PassSeconds)
            break;  // slow requests: the event loop comes round before the next
    }
    processing_ = false;
    if (!closing_ && AnyQueued())
        AskForPass();
}

void TcpClientTable::OnWritable(int fd)
{
    const ClientPtr client = Find(fd);
    if (client == nullptr)
        return;
    while (!client->unsent.empty()) {
        const ssize_t n = ::send(fd, client->unsent.data(), client->unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            client->unsent.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        ClientError(client, WinSockCode(n < 0 ? errno : EPIPE));
        return;
    }
    host_.WatchWrite(fd, false);
}

bool TcpClientTable::SendTo(const ClientPtr& target, const uint8_t* bytes, size_t count, bool& overBudget)
{
    overBudget = false;
    Client& client = *target;
    size_t done = 0;
    // Bytes still waiting go first: replies reach every client in the order they were made.
    while (client.unsent.empty() && done < count) {
        const ssize_t n = ::send(client.fd, bytes + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        return false;
    }
    if (done == count)
        return true;
    const size_t rest = count - done;
    if (client.unsent.size() + rest > budgets_.MaxUnsentBytes) {
        overBudget = true;
        return false;
    }
    // One budget for all: the client furthest behind goes first, this one included.
    while (UnsentBytes() + rest > budgets_.MaxUnsentBytesTotal) {
        ClientPtr furthest = target;
        size_t behind = client.unsent.size() + rest;
        for (const ClientPtr& c : clients_)
            if (c->open && c != target && c->unsent.size() > behind) {
                furthest = c;
                behind = c->unsent.size();
            }
        if (furthest == target) {
            overBudget = true;
            return false;
        }
        DropOut(furthest, true);
    }
    const bool wasEmpty = client.unsent.empty();
    client.unsent.append(reinterpret_cast<const char*>(bytes) + done, count - done);
    if (wasEmpty)
        host_.WatchWrite(client.fd, true);
    return true;
}

void TcpClientTable::DropOut(const ClientPtr& client, bool overBudget)
{
    if (overBudget)
        PeerLine(client->peer, KindOf(DropOutText, UnsentText), DropOutText + client->peer + UnsentText, 1);
    else
        PeerLine(client->peer, KindOf(DropOutText), DropOutText + client->peer, 1);
    ClientDisconnect(client);
    pauseOwed_ = true;
}

void TcpClientTable::SendToAll(const uint8_t* bytes, size_t count)
{
    // An empty reply puts nothing on the wire: there is nothing to send and no drop-out.
    if (closing_ || count == 0)
        return;
    pauseOwed_ = false;
    // A copy: a client may drop out while the reply goes round.
    const std::vector<ClientPtr> clients = clients_;
    for (const ClientPtr& client : clients) {
        if (ProgramEnding || closing_)
            return;
        if (!client->open)
            continue;
        try {
            bool overBudget = false;
            if (!SendTo(client, bytes, count, overBudget))
                DropOut(client, overBudget);
        } catch (const std::exception& e) {
            PeerLine(client->peer, std::string(SendExceptionText) + "...", std::string(SendExceptionText) + e.what(), 1);
            ClientDisconnect(client);
        }
    }
    // The pause after failed sends, once for the reply however many failed: hundreds of
    // clients reset at once must not hold the window for seconds.
    if (pauseOwed_) {
        pauseOwed_ = false;
        host_.FailedSendPause();
    }
}
