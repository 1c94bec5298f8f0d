// The test client's connection: a client socket on the GUI thread whose events arrive through
// the event loop. Each read hands its bytes, in blocks of at most 1460, to the read callback.
#pragma once

#include "testclient/core/clientmainmodel.h"

#include <QAbstractSocket>
#include <QObject>
#include <QTcpSocket>

#include <array>
#include <cstdint>
#include <string>

class TClientTcpForm : public QObject, public ClientLink {
    Q_OBJECT
public:
    // Owned by the window's model, which deletes it at "Disconnect".
    TClientTcpForm(TcpReadEvent readCallback, const std::string& host, uint16_t port);
    ~TClientTcpForm() override;

    void OpenConnection();
    void CloseConnection();

    bool IsOpen() const override { return isOpen_; }
    bool IsConnected() const override;
    bool SendRequest(const std::string& bytes) override;
    int32_t ReceivedBlocks() const override { return receivedBlocks_; }
    void ClearReceivedBlocks() override { receivedBlocks_ = 0; }

    QTcpSocket* ClientSocket1() { return &socket_; }

private slots:
    void ClientSocket1Connect();
    void ClientSocket1Disconnect();
    void ClientSocket1Error(QAbstractSocket::SocketError error);
    void ClientSocket1Read();

private:
    // The name the connection was made to; a reverse look-up could stall the window for seconds.
    std::string PeerHostName() const;

    QTcpSocket socket_;
    std::array<char, 1460> receiveBuffer_{};
    TcpReadEvent readCallback_;
    std::string host_;
    uint16_t port_;
    int32_t receivedBlocks_ = 0;
    bool isOpen_ = false;
};

class TcpFormFactory : public ClientLinkFactory {
public:
    std::unique_ptr<ClientLink> Open(const std::string& host, uint16_t port, TcpReadEvent onRead) override;
};

// Waits with a local event loop that lets socket and timer events through, not input.
class LocalLoopWait : public EventWait {
public:
    bool WaitUntil(int ms, const std::function<bool()>& done) override;
};

// The log texts of the connection.
inline constexpr char MsgSocketConnect[] = "Socket Connect to: ";
inline constexpr char MsgSocketDisconnect[] = "Socket Disconnect from: ";
inline constexpr char MsgSocketError[] = "Socket Error connecting to: ";
inline constexpr char MsgClientDropOut[] = "Abonormal Client drop out from ";
