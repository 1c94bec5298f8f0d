// The remote-control listener's client table on real loopback connections, driven by a script
// of events read from the input: clients that connect (allowed or refused), send, read or not,
// close, the watches firing and the passes running, time passing. Asserted: a block handed on
// is 1 to 1460 bytes of one allowed client's stream, the next ones of it, in order; a refused
// or turned-away client's bytes never are; at the cap only a client a minute without an
// accepted request gives way, one that never made one first, then the one silent longest; the
// queues and the unsent bytes stay within their budgets, per client and in total, and a full
// queue is not read; each client receives the replies in order (a prefix of them when it was dropped or gave
// way); once the events have run out, everything a client sent that was not dropped has been
// handed on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/tcplistenercore.h"
#include "common/core/moxerrorlog.h"
#include "fuzzsupport.h"

namespace {

using fuzzsupport::QuietToneSink;

constexpr size_t MaxClients = 4;
constexpr size_t MaxServed = 3;  // the cap, below MaxClients so it is reached
constexpr size_t MaxUnsent = 4096;  // small, so the drop rule is reached by a short input
constexpr size_t MaxUnsentTotal = 6144;  // below MaxClients x MaxUnsent: the rule for all is reached too
// Far beyond what the zero-window timer can hold data back, on a loaded machine too.
constexpr int SettleSeconds = 60;

struct Host : TcpClientHost {
    void Watch(int fd) override
    {
        CHECK(watched.count(fd) == 0);
        watched.insert(fd);
        reading[fd] = true;
        writing[fd] = false;
    }
    void WatchRead(int fd, bool on) override
    {
        CHECK(watched.count(fd) == 1);
        reading[fd] = on;
    }
    void WatchWrite(int fd, bool on) override
    {
        CHECK(watched.count(fd) == 1);
        writing[fd] = on;
    }
    void Unwatch(int fd) override
    {
        CHECK(watched.erase(fd) == 1);
        reading.erase(fd);
        writing.erase(fd);
        unwatched[fd] = sending;
    }
    void SchedulePass() override { passAsked = true; }
    void FailedSendPause() override {}
    std::set<int> watched;
    // Closed by the table; true when it was closed while replies were being sent to it.
    std::map<int, bool> unwatched;
    bool sending = false;
    std::map<int, bool> reading;
    std::map<int, bool> writing;
    bool passAsked = false;
};

struct Client {
    int end = -1;        // the client's end
    int server = -1;     // the table's end
    bool refused = false;
    bool shut = false;    // it sent its last byte (a close without losing any)
    bool aborted = false; // it went without reading its replies
    bool dropped = false; // the table closed it while sending to it
    bool gaveWay = false; // the table closed it for a newcomer at the cap
    double connected = 0;
    bool accepted = false;  // a block of it was taken as a request while it was open
    double lastAccepted = 0;
    std::string sent;
    size_t handed = 0;
    std::string expected;  // every reply sent while it was connected
    std::string received;
};

uint16_t ListenPort(int& listener)
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    CHECK(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    CHECK(::listen(listener, 16) == 0);
    CHECK(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0);
    return ntohs(a.sin_port);
}

class Script {
public:
    Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Done() const { return pos_ >= size_; }
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

class Run {
public:
    Run(const uint8_t* data, size_t size, int listener, uint16_t port) : script_(data, size), listener_(listener), port_(port)
    {
        budgets_.QueuedBlocks = 1 + script_.Byte() % 4;
        budgets_.BlocksPerPass = 1 + script_.Byte() % 8;
        budgets_.MaxUnsentBytes = MaxUnsent;
        budgets_.MaxUnsentBytesTotal = MaxUnsentTotal;
        budgets_.MaxClients = MaxServed;
        table_ = std::make_unique<TcpClientTable>(
            host_, "127.0.0.1", [this](int32_t n, const uint8_t* b) { OnBlock(n, b); }, budgets_,
            [this] { return now_; }, [this](const std::string&, int32_t) { ++lines_; });
    }
    ~Run()
    {
        // Ends that reset the connection leave nothing behind in the system for the next input.
        for (Client& c : clients_)
            Abort(c);
        table_.reset();
    }

    void Go()
    {
        while (!script_.Done()) {
            Step(script_.Byte());
            Check();
        }
        Settle();
        for (const Client& c : clients_) {
            CHECK(c.handed <= c.sent.size());
            if (!c.refused && !c.dropped && !c.aborted && !c.gaveWay)
                CHECK(c.handed == c.sent.size());
        }
    }

private:
    Client* Pick()
    {
        if (clients_.empty())
            return nullptr;
        return &clients_[script_.Byte() % clients_.size()];
    }
    bool Open(const Client& c) const { return c.server >= 0 && host_.watched.count(c.server) == 1; }

    void Connect(bool refused)
    {
        if (clients_.size() >= MaxClients)
            return;
        Client c;
        c.refused = refused;
        c.end = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int small = 4096;
        ::setsockopt(c.end, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, refused ? "127.0.0.2" : "127.0.0.1", &local.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        CHECK(::bind(c.end, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0);
        const int r = ::connect(c.end, reinterpret_cast<sockaddr*>(&to), sizeof to);
        CHECK(r == 0 || errno == EINPROGRESS);
        pollfd p{c.end, POLLOUT, 0};
        CHECK(::poll(&p, 1, 5000) == 1);
        const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        CHECK(s >= 0);
        ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        host_.unwatched.erase(s);  // the number of a descriptor the table closed before
        const size_t before = host_.watched.size();
        // One allowed beyond the cap takes the place of the client that gives way, or is
        // turned away as a refused one is.
        const bool over = !refused && static_cast<size_t>(table_->ClientCount()) >= MaxServed;
        Client* const yields = over ? GivesWay() : nullptr;
        c.refused = refused || (over && yields == nullptr);
        c.connected = now_;
        table_->Accept(s);
        if (c.refused) {
            CHECK(host_.watched.size() == before);  // closed before a byte is read
        } else {
            CHECK(host_.watched.count(s) == 1);
            c.server = s;
        }
        if (yields != nullptr) {
            CHECK(host_.unwatched.count(yields->server) == 1 && host_.watched.count(yields->server) == 0);
            yields->gaveWay = true;
            yields->server = -1;
        }
        clients_.push_back(std::move(c));
    }

    // The client that gives way to a newcomer at the cap, from the rule as an operator states
    // it: only a client a minute (the budget) or more without an accepted request may go, its
    // connect standing for a request it never made; rank those by (made an accepted request at
    // all, when it was last heard of, order of connect) and take the first. Null when none may.
    Client* GivesWay()
    {
        std::vector<std::tuple<bool, double, size_t>> ranked;
        for (size_t i = 0; i < clients_.size(); ++i) {
            const Client& c = clients_[i];
            const double heard = c.accepted ? c.lastAccepted : c.connected;
            if (Open(c) && now_ >= heard + budgets_.SecondsWithoutAcceptedRequestToGiveWay)
                ranked.emplace_back(c.accepted, heard, i);
        }
        if (ranked.empty())
            return nullptr;
        std::sort(ranked.begin(), ranked.end());
        return &clients_[std::get<2>(ranked.front())];
    }

    void Send(Client& c)
    {
        const size_t length = 1 + script_.Byte() * 16u;
        const uint8_t tag = static_cast<uint8_t>(&c - clients_.data()) << 6;
        std::string bytes;
        for (size_t i = 0; i < length; ++i)
            bytes += static_cast<char>((script_.Byte() & 0x3F) | tag);
        if (c.shut || c.aborted)
            return;
        const ssize_t n = ::send(c.end, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            c.sent.append(bytes, 0, static_cast<size_t>(n));
    }

    void Receive(Client& c)
    {
        if (c.aborted)
            return;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(c.end, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                break;
            c.received.append(buffer, static_cast<size_t>(n));
        }
        // The replies in the order they were made, none lost before the last one that came.
        CHECK(c.received.size() <= c.expected.size());
        CHECK(std::memcmp(c.received.data(), c.expected.data(), c.received.size()) == 0);
    }

    void Abort(Client& c)
    {
        if (c.aborted || c.end < 0)
            return;
        const linger reset{1, 0};
        ::setsockopt(c.end, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(c.end);
        c.aborted = true;
    }

    void Step(uint8_t op)
    {
        switch (op % 9) {
        case 0: Connect(false); break;
        case 1: Connect(script_.Byte() % 4 == 0 ? false : true); break;
        case 2:
            if (Client* c = Pick())
                Send(*c);
            break;
        case 3:
            if (Client* c = Pick(); c != nullptr && Open(*c) && host_.reading[c->server])
                table_->OnReadable(c->server);
            break;
        case 4:
            if (host_.passAsked) {
                host_.passAsked = false;
                table_->ProcessPass();
            }
            break;
        case 5:
            if (Client* c = Pick())
                Receive(*c);
            break;
        case 6:
            if (Client* c = Pick(); c != nullptr && Open(*c) && host_.writing[c->server])
                Writable(*c);
            break;
        case 7:
            if (Client* c = Pick(); c != nullptr && !c->shut && !c->aborted) {
                if (script_.Byte() % 2) {
                    ::shutdown(c->end, SHUT_WR);
                    c->shut = true;
                } else {
                    Abort(*c);
                }
            }
            break;
        case 8:
            now_ += script_.Byte() * 0.5;
            table_->FlushLog();
            break;
        }
    }

    void OnBlock(int32_t n, const uint8_t* b)
    {
        CHECK(!inBlock_);
        CHECK(n >= 1 && n <= remoteprotocol::TcpBlockBytes);
        const size_t who = b[0] >> 6;
        CHECK(who < clients_.size());
        Client& c = clients_[who];
        CHECK(!c.refused);
        for (int32_t i = 0; i < n; ++i)
            CHECK((b[i] >> 6) == who);
        CHECK(c.handed + static_cast<size_t>(n) <= c.sent.size());
        CHECK(std::memcmp(c.sent.data() + c.handed, b, static_cast<size_t>(n)) == 0);
        c.handed += static_cast<size_t>(n);
        // A block whose first byte is odd stands for a request the processor took.
        if ((b[0] & 1) != 0) {
            table_->ServingRequestAccepted();
            if (Open(c)) {
                c.accepted = true;
                c.lastAccepted = now_;
            }
        }
        // A reply of its own size and kind, to every client still there.
        std::string reply(static_cast<size_t>(n) * 5 % 4096, '\0');
        for (char& ch : reply)
            ch = static_cast<char>(replyByte_++);
        for (Client& other : clients_)
            if (Open(other))
                other.expected += reply;
        inBlock_ = true;
        host_.sending = true;
        table_->SendToAll(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
        host_.sending = false;
        inBlock_ = false;
    }

    void Writable(Client& c)
    {
        host_.sending = true;
        table_->OnWritable(c.server);
        host_.sending = false;
    }

    void Check()
    {
        size_t open = 0;
        for (Client& c : clients_) {
            if (auto it = host_.unwatched.find(c.server); c.server >= 0 && it != host_.unwatched.end()) {
                // The table closed it: the peer went (everything read), or a send to it failed.
                c.dropped = it->second;
                c.server = -1;
            }
            open += Open(c);
        }
        CHECK(table_->ClientCount() == static_cast<int32_t>(open));
        CHECK(table_->QueuedBlocks() <= clients_.size() * budgets_.QueuedBlocks);
        CHECK(table_->UnsentBytes() <= open * budgets_.MaxUnsentBytes);
        CHECK(table_->UnsentBytes() <= budgets_.MaxUnsentBytesTotal);
    }

    // What has moved: bytes received by the clients, handed on, or still to go.
    size_t Progress() const
    {
        size_t n = table_->UnsentBytes() + table_->QueuedBlocks();
        for (const Client& c : clients_)
            n += c.received.size() + c.handed;
        return n;
    }

    // Waits a little for any of the descriptors the table watches, or a client's replies.
    void WaitForSockets()
    {
        std::vector<pollfd> fds;
        for (const Client& c : clients_) {
            if (!c.aborted)
                fds.push_back(pollfd{c.end, POLLIN, 0});
            if (Open(c))
                fds.push_back(pollfd{c.server, static_cast<short>((host_.reading[c.server] ? POLLIN : 0) |
                                                                   (host_.writing[c.server] ? POLLOUT : 0)),
                                     0});
        }
        ::poll(fds.data(), fds.size(), 5);
    }

    // No more events: the watches and passes run until nothing is left to do. Loopback data
    // can wait behind the system's zero-window timer (the small buffers) with nothing to do
    // here for a while, so the bound is time, not a count of rounds.
    void Settle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(SettleSeconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const size_t before = Progress();
            bool busy = false;
            for (Client& c : clients_) {
                Receive(c);
                if (Open(c) && host_.writing[c.server]) {
                    Writable(c);
                    busy = true;
                }
                if (Open(c) && host_.reading[c.server]) {
                    pollfd p{c.server, POLLIN, 0};
                    if (::poll(&p, 1, 0) == 1) {
                        table_->OnReadable(c.server);
                        busy = true;
                    }
                }
            }
            if (host_.passAsked) {
                host_.passAsked = false;
                table_->ProcessPass();
                busy = true;
            }
            Check();
            if (!busy)
                return;
            if (Progress() == before)
                WaitForSockets();
        }
        CHECK(false);  // the table never came to rest
    }

    Script script_;
    int listener_;
    uint16_t port_;
    TcpClientTable::Budgets budgets_;
    Host host_;
    std::unique_ptr<TcpClientTable> table_;
    std::vector<Client> clients_;
    double now_ = 1000.0;
    int lines_ = 0;
    bool inBlock_ = false;
    uint8_t replyByte_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietToneSink quiet;
    static int listener = -1;
    static const uint16_t port = (platform::SetCurrentToneSink(&quiet), ListenPort(listener));
    if (size > 4096)
        return 0;  // a few hundred events say all there is to say
    std::vector<uint8_t> bytes(data, data + size);
    Run run(bytes.data(), bytes.size(), listener, port);
    run.Go();
    return 0;
}
