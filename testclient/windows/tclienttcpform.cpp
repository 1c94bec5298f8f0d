/*
 * Implements the client's TCP link on a QTcpSocket. The constructor connects the socket's signals
 * and starts connecting at once. Incoming bytes are drained into a fixed buffer and handed to the
 * read callback, and writes go out only while connected. isOpen_ marks a connection that was
 * started and not since dropped; errors and disconnects clear it. LocalLoopWait polls a condition
 * from a nested event loop that keeps socket and timer events running.
 */
#include "testclient/windows/tclienttcpform.h"

#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

TClientTcpForm::TClientTcpForm(TcpReadEvent readCallback, const std::string& host, uint16_t port)
    : readCallback_(std::move(readCallback)), host_(host), port_(port)
{
    // The station is on the same network: no proxy, and no system proxy look-up (a thread of
    // its own) before each connect.
    socket_.setProxy(QNetworkProxy::NoProxy);
    connect(&socket_, &QTcpSocket::connected, this, &TClientTcpForm::ClientSocket1Connect);
    connect(&socket_, &QTcpSocket::disconnected, this, &TClientTcpForm::ClientSocket1Disconnect);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &TClientTcpForm::ClientSocket1Error);
    connect(&socket_, &QTcpSocket::readyRead, this, &TClientTcpForm::ClientSocket1Read);
    OpenConnection();
}

TClientTcpForm::~TClientTcpForm()
{
    // No event of the socket may reach a half-destroyed connection.
    socket_.disconnect(this);
    socket_.abort();
}

void TClientTcpForm::OpenConnection()
{
    CloseConnection();
    isOpen_ = true;  // before the connect: an error it reports at once must find the connection open
    socket_.connectToHost(QString::fromStdString(host_), port_);
}

void TClientTcpForm::CloseConnection()
{
    // abort drops the socket at once and discards unsent data, so OpenConnection always starts
    // from an unconnected socket.
    socket_.abort();
    isOpen_ = false;
}

bool TClientTcpForm::IsConnected() const
{
    return isOpen_ && socket_.state() == QAbstractSocket::ConnectedState;
}

std::string TClientTcpForm::PeerHostName() const { return EscapeNetworkText(host_, BackslashInLog::AsSent); }

void TClientTcpForm::ClientSocket1Connect() { LogInfo(MsgSocketConnect + PeerHostName(), 0, false); }

void TClientTcpForm::ClientSocket1Disconnect()
{
    LogInfo(MsgSocketDisconnect + PeerHostName(), 0, false);
    // The socket is aborted after a disconnect too, so the next OpenConnection starts from an
    // unconnected socket.
    socket_.abort();
    isOpen_ = false;
}

void TClientTcpForm::ClientSocket1Error(QAbstractSocket::SocketError error)
{
    LogInfo(MsgSocketError + PeerHostName() + " (" + socket_.errorString().toStdString() + ", " +
                std::to_string(static_cast<int>(error)) + ")",
            0, false);
    if (isOpen_)
        CloseConnection();
    isOpen_ = false;
}

void TClientTcpForm::ClientSocket1Read()
{
    // Drained in blocks of one read's size; each block is one reply for the parser.
    while (socket_.bytesAvailable() > 0) {
        // The buffer is zeroed before each read, so the bytes after count are always zero.
        receiveBuffer_.fill(0);
        const qint64 count = socket_.read(receiveBuffer_.data(), static_cast<qint64>(receiveBuffer_.size()));
        if (count <= 0)
            break;
        if (readCallback_) {
            // Only blocks handed to a callback are counted.
            ++receivedBlocks_;
            readCallback_(static_cast<int32_t>(count), receiveBuffer_.data());
        }
    }
}

bool TClientTcpForm::SendRequest(const std::string& bytes)
{
    if (!IsConnected())
        return false;
    const qint64 sent = socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // A write that takes no bytes is logged with the peer's address and pauses 10 ms before
    // reporting failure.
    if (sent <= 0) {
        LogInfo(MsgClientDropOut + socket_.peerAddress().toString().toStdString(), 1, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
    }
    // flush pushes the buffered bytes to the socket now rather than on the next return to the
    // event loop.
    socket_.flush();
    return true;
}

std::unique_ptr<ClientLink> TcpFormFactory::Open(const std::string& host, uint16_t port, TcpReadEvent onRead)
{
    return std::make_unique<TClientTcpForm>(std::move(onRead), host, port);
}

// Returns true at once if done already holds. Otherwise done is checked every 2 ms until it holds
// or ms have passed, and the result is done() after the loop; for example, with ms 500 and done
// never true, the call returns false after about 500 ms.
bool LocalLoopWait::WaitUntil(int ms, const std::function<bool()>& done)
{
    if (done())
        return true;
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(2);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.elapsed() >= ms)
            loop.quit();
    });
    check.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return done();
}
