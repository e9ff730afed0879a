#pragma once
// CAsioTcpClient: one TCP connection to a camera, with its time-out, its delayed calls and the
// receive bank from which the protocol clients read.
#include "ipcamlink/ClientBase.h"
#include "ipcamlink/Parsers.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

inline constexpr int32_t BANK_SIZE = 150000;
inline constexpr int WAIT_FOR_SHUTDOWN_TIMEOUT = 2000;

// A completion that the client keeps: it holds the client weakly, so a client does not keep itself
// alive through its own stored completions (pending operations hold it strongly while they run).
template <class T>
TFunction WeakCall(const std::shared_ptr<T>& self, void (T::*method)()) {
    std::weak_ptr<T> weak = self;
    return [weak, method] {
        if (auto s = weak.lock())
            (s.get()->*method)();
    };
}

class CAsioTcpClientParams : public CAsioClientParamsBase {
public:
    std::string Host;
    int32_t Port = 0;
};

class CAsioTcpClient : public CAsioClientBase {
public:
    CAsioTcpClient(std::shared_ptr<CLogFile> log, std::shared_ptr<CAsioStatus> status);
    ~CAsioTcpClient() override;

    bool SetParams(const CAsioClientParamsBase& params) override;
    bool SendRequest(const std::string&, std::string*, TFunction) override { return false; }
    void DelayedCall(uint32_t milliseconds, TFunction f) override;
    void WaitForShutdown() override;
    virtual void Stop() {}

    void Connect(TFunction connected, TFunction disconnected);
    void Send(const void* data, size_t length, TFunction completion);
    void Send(const std::string& text, TFunction completion);
    void Disconnect();

    // Receive bank.
    void BankReset();
    void Mark() { _SavedBankPos = _CurBankPos; }
    void Rewind() { _CurBankPos = _SavedBankPos; }
    void GetBytes(uint8_t* dest, int32_t count, TFunction completion);
    // The head at the read position into *dest: its bytes up to and including the blank line that
    // ends it, its lines ended in CR LF, LF or CR alone (header-found mark set). A head that does not
    // end within HEAD_MAX bytes gives those bytes, and one cut short by the end of the stream what
    // came (mark clear). The head goes on as soon as its last byte is in.
    void GetBytesBeforeCRLF(std::string* dest, TFunction completion);
    // Whether `count` bytes past the read position have been received: in the bank, or waiting on
    // the socket to be read.
    bool BytesReceived(int32_t count);
    // Moves the read position to the next place where the two bytes follow each other.
    void FindSpecTwoBytesPos(uint8_t first, uint8_t second, TFunction completion);
    bool HeaderFound() const { return _HeaderFound; }
    void BankDump();

protected:
    std::shared_ptr<CAsioTcpClient> _SelfTcp() { return std::static_pointer_cast<CAsioTcpClient>(shared_from_this()); }
    bool _OnNetworkThread();
    void _CancelAll();
    // Closes the socket without the disconnect completion and connects again with the same
    // completions (a camera that closed the connection after a challenge).
    void _Reconnect();
    void _StartTimeout();
    // A reply must come whole within the time-out from its request: while a reply deadline is set,
    // the receives that bring its bytes do not push the time-out back (a camera that sends a byte
    // now and then would hold the session for ever). Taking the connection down clears it.
    void _SetReplyDeadline();
    void _ClearReplyDeadline() { _ReplyDeadlineSet = false; }
    int _TimeoutSeconds() const { return _TimeoutSec; }
    // The picture watch of a running stream (the picture clock starts with it): when no picture
    // reaches the caller within the time-out, whatever bytes arrive (a byte now and then, pictures
    // that never decode or never complete), the time-out is reported and the connection ends, which
    // starts the stream again. Taking the connection down stops the watch.
    void _StartPictureWatch();
    // What the client adds to the row of a stream without pictures.
    virtual std::string _NoPictureNote() { return std::string(); }
    void _ReceiveSomeToBank(TFunction completion);
    void _ErrorRow(const char* prefix, const boost::system::error_code& ec, const char* tail);

    std::string _Host;
    int32_t _Port = 0;
    bool _TimedOut = false;
    bool _Failed = false;
    bool _EndOfStream = false;
    bool _HeaderFound = false;
    int32_t _CurBankPos = 0;
    int32_t _SavedBankPos = 0;
    int32_t _ValidBytesInBank = 0;
    THeadScan _HeadScan; // of the head being read

private:
    void _ConnectHandler(const boost::system::error_code& ec);
    void _SendHandler(const boost::system::error_code& ec, size_t bytes);
    void _TimeoutHandler(const boost::system::error_code& ec);
    void _ReceiveSomeToBankHandler(const boost::system::error_code& ec, size_t bytes);
    void _ReadHeadOn(std::string* dest, TFunction completion);
    void _ShutdownOnNetwork();
    void _ArmPictureWatch();
    void _PictureWatchHandler(const boost::system::error_code& ec);

    boost::asio::ip::tcp::socket _Socket;
    boost::asio::ip::tcp::endpoint _Remote;
    boost::asio::steady_timer _TimeoutTimer;
    boost::asio::steady_timer _DelayTimer;
    boost::asio::steady_timer _PictureTimer;
    bool _PictureWatchOn = false;
    bool _TimeoutPending = false;
    bool _ReplyDeadlineSet = false;
    boost::asio::steady_timer::time_point _ReplyDeadline;
    CSyncEvent _DisconnEvent{true, 0};
    int _TimeoutSec = 5;
    TFunction _ConnectCompletion;
    TFunction _DisconnectCompletion;
    TFunction _SendCompletion;
    TFunction _ReceiveCompletion;
    TFunction _DelayedFunction;
    std::vector<uint8_t> _SendBuffer;
    // A bank's bytes past `written` have never been written and are still zero, so a reset clears
    // only what was used, and the pages of a fresh bank stay untouched until data arrives.
    struct TBank {
        struct Free {
            void operator()(uint8_t* p) const { std::free(p); }
        };
        std::unique_ptr<uint8_t, Free> bytes;
        int32_t written = 0;
        uint8_t* data() const { return bytes.get(); }
    };
    void _NoteBankWritten(int32_t end);

    std::array<TBank, 2> _Banks;
    uint8_t _CurBankNum = 0;
};
