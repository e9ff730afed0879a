/*
 * Runs one TCP connection on the pool's network thread and hands received bytes to protocol
 * readers through completions. Connect leads to _ConnectHandler, which clears the bank and calls
 * the connected completion; Send and the readers go on from there. A reader that finds too little
 * in the bank calls _ReceiveSomeToBank and runs again when bytes arrive. The socket, timers and
 * bank positions carry no lock, so work on them belongs on the network thread, or on the caller's
 * once the pool is stopped. An error or a time-out ends in Disconnect, which closes the socket and
 * calls the disconnected completion.
 */
#include "ipcamlink/AsioTcpClient.h"

#include "ipcamlink/Guard.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
// A receive starts only with at least this much room; with less, _ReceiveSomeToBank changes banks
// first. It also limits what can be gathered whole in a bank: 150000 - 4096 = 145904 bytes.
constexpr int32_t kMinReceiveRoom = 4096;
constexpr int kReceiveBufferSize = 51200;
} // namespace

CAsioTcpClient::CAsioTcpClient(std::shared_ptr<CLogFile> log, std::shared_ptr<CAsioStatus> status)
    : CAsioClientBase(std::move(log), std::move(status)),
      _Socket(_Pool->Service()),
      _TimeoutTimer(_Pool->Service()),
      _DelayTimer(_Pool->Service()),
      _PictureTimer(_Pool->Service()) {
    // Both banks must start zeroed, because BankReset clears no further than the written mark.
    for (auto& b : _Banks) {
        b.bytes.reset(static_cast<uint8_t*>(std::calloc(BANK_SIZE, 1)));
        if (!b.bytes)
            throw std::bad_alloc();
    }
}

CAsioTcpClient::~CAsioTcpClient() {
    // No handler holds the client any more, so nothing else touches the socket or the timers.
    error_code ec;
    _Socket.close(ec);
    _TimeoutTimer.cancel();
    _DelayTimer.cancel();
    _PictureTimer.cancel();
    if (auto decoder = VideoDecoder()) {
        decoder->WaitForShutdown();
        _SetVideoDecoder(nullptr);
    }
}

bool CAsioTcpClient::SetParams(const CAsioClientParamsBase& params) {
    // Parameters of another type are refused, and the host and port stay as they were.
    const auto* p = dynamic_cast<const CAsioTcpClientParams*>(&params);
    if (!p)
        return false;
    _Host = p->Host;
    _Port = p->Port;
    return true;
}

bool CAsioTcpClient::_OnNetworkThread() {
    return _Pool->Service().get_executor().running_in_this_thread();
}

void CAsioTcpClient::_ErrorRow(const char* prefix, const error_code& ec, const char* tail) {
    if (_Log)
        _Log->Write(LOG_ERR, std::string(prefix) + std::to_string(ec.value()) + ", message: \"" + ec.message() + "\"" +
                                 tail);
}

// Moves itself to the network thread, checks the target and starts the connect. When a check
// fails, neither completion is called and those stored earlier stay in place. The host has to be a
// numeric address, as make_address does no name lookup.
void CAsioTcpClient::Connect(TFunction connected, TFunction disconnected) {
    // A stopped pool runs no posted work, so the call then goes on in the calling thread.
    if (!_OnNetworkThread() && !_Pool->IsStopped()) {
        auto self = _SelfTcp();
        asio::post(_Pool->Service(), [self, connected, disconnected] { self->Connect(connected, disconnected); });
        return;
    }
    if (_Host.empty()) {
        if (_Log)
            _Log->Write(LOG_ERR, "in CAsioTcpClient::Connect - _Host = \"\"");
        return;
    }
    if (_Port == 0) {
        if (_Log)
            _Log->Write(LOG_ERR, "in CAsioTcpClient::Connect - _Port = 0");
        return;
    }
    error_code ec;
    const auto address = asio::ip::make_address(_Host, ec);
    if (ec || _Port < 0 || _Port > 65535) {
        if (_Log)
            _Log->Write(LOG_ERR, "in CAsioTcpClient::Connect - \"" + _Host + ":" + std::to_string(_Port) +
                                     "\" is not a numeric address and port");
        return;
    }
    _Remote = asio::ip::tcp::endpoint(address, static_cast<unsigned short>(_Port));
    if (_Socket.is_open())
        _CancelAll(); // a connection still open from an earlier request gives way
    if (_Log)
        _Log->Write(LOG_INFO, "in CAsioTcpClient::Connect - Connecting TCP socket \"" + _Host + ":" +
                                  std::to_string(_Port) + "\"...");
    // Kept as members so that _Reconnect can use them again.
    _ConnectCompletion = std::move(connected);
    _DisconnectCompletion = std::move(disconnected);
    // Armed after _CancelAll, which would have stopped it, and before the connect, so that the
    // time-out covers the connect too.
    _StartTimeout();
    auto self = _SelfTcp();
    _Socket.async_connect(_Remote, [self](const error_code& e) { self->_ConnectHandler(e); });
}

// One timer serves connect, send and receive: each new operation re-arms it, and success alone
// does not stop it. With 5 seconds and no reply deadline, a receive started at second 4 moves the
// expiry to second 9. With a deadline set at second 0, the expiry stays at second 5.
void CAsioTcpClient::_StartTimeout() {
    _TimedOut = false;
    if (_ReplyDeadlineSet)
        _TimeoutTimer.expires_at(_ReplyDeadline);
    else
        _TimeoutTimer.expires_after(std::chrono::seconds(_TimeoutSec));
    _TimeoutPending = true;
    auto self = _SelfTcp();
    _TimeoutTimer.async_wait([self](const error_code& e) { self->_TimeoutHandler(e); });
}

void CAsioTcpClient::_SetReplyDeadline() {
    _ReplyDeadline = asio::steady_timer::clock_type::now() + std::chrono::seconds(_TimeoutSec);
    _ReplyDeadlineSet = true;
}

void CAsioTcpClient::_StartPictureWatch() {
    _Status->StartPictureClock();
    _PictureWatchOn = true;
    _ArmPictureWatch();
}

void CAsioTcpClient::_ArmPictureWatch() {
    const auto left = std::chrono::seconds(_TimeoutSec) - _Status->SinceLastPicture();
    // A picture 2 seconds old leaves 3 of the 5 seconds to wait. The floor of 1 ms covers the case
    // where the time has already run out.
    _PictureTimer.expires_after(std::max<asio::steady_timer::duration>(left, std::chrono::milliseconds(1)));
    auto self = _SelfTcp();
    _PictureTimer.async_wait([self](const error_code& e) { self->_PictureWatchHandler(e); });
}

void CAsioTcpClient::_PictureWatchHandler(const error_code& ec) {
    // When GuardedCall returns false, the client is marked failed. Send and the bank readers then
    // return without calling their completions, until a new connection clears the mark.
    GuardedCall(_Log, "CAsioTcpClient::_PictureWatchHandler", [&] {
        // Three kinds of stale wake-up end here: a cancelled wait, a watch stopped meanwhile, and
        // a wait that had already expired when the timer was set again.
        if (ec == asio::error::operation_aborted || !_PictureWatchOn ||
            _PictureTimer.expiry() > asio::steady_timer::clock_type::now())
            return;
        // A delivered picture moves only the clock, not the timer. The handler therefore looks at
        // the clock when it fires and, if a picture came meanwhile, waits for the time that is
        // left.
        if (_Status->SinceLastPicture() < std::chrono::seconds(_TimeoutSec)) {
            _ArmPictureWatch();
            return;
        }
        // Both marks are set before Disconnect: the watch is over, so _CancelAll leaves its timer
        // alone, and _TimedOut keeps a shutdown error out of the log and stops further sends and
        // reads.
        _PictureWatchOn = false;
        _TimedOut = true;
        _Status->SetStatus(ST_TIMEOUT);
        if (_Log)
            _Log->Write(LOG_ERR, "in CAsioTcpClient - no picture for " + std::to_string(_TimeoutSec) +
                                     " sec. while the stream runs" + _NoPictureNote());
        Disconnect();
    }) || (_Failed = true);
}

void CAsioTcpClient::_TimeoutHandler(const error_code& ec) {
    // A wait that was re-armed after it had already expired is stale.
    if (ec == asio::error::operation_aborted || _TimeoutTimer.expiry() > asio::steady_timer::clock_type::now())
        return;
    // _CancelAll clears this mark, so a wait that expired just before the cancel does nothing
    // here.
    if (!_TimeoutPending)
        return;
    _TimeoutPending = false;
    _TimedOut = true;
    _Status->SetStatus(ST_TIMEOUT);
    if (_Log)
        _Log->Write(LOG_ERR, "Timeout on socket operations of " + std::to_string(_TimeoutSec) + " sec. has expired");
    Disconnect();
}

void CAsioTcpClient::_ConnectHandler(const error_code& ec) {
    GuardedCall(_Log, "CAsioTcpClient::_ConnectHandler", [&] {
        // The time-out may have closed the socket while this handler was queued; Disconnect has
        // then done the reporting already.
        if (!_Socket.is_open() || ec == asio::error::operation_aborted)
            return;
        if (ec) {
            _Status->SetStatus(ST_BROKEN);
            _ErrorRow("in CAsioTcpClient::_ConnectHandler - error ", ec, "");
            Disconnect();
            return;
        }
        _DisconnEvent.Reset();
        if (_Log)
            _Log->Write(LOG_OK, "Connected TCP socket \"" + _Host + ":" + std::to_string(_Port) + "\".");
        // Bytes and positions left from an earlier connection must not reach the readers of this
        // one.
        BankReset();
        _TimedOut = false;
        _Failed = false;
        error_code oe;
        // A refused buffer size is only logged; the connection goes on with the size it has.
        _Socket.set_option(asio::socket_base::receive_buffer_size(kReceiveBufferSize), oe);
        if (oe)
            _ErrorRow("in CAsioTcpClient::_ConnectHandler - error ", oe, " while _Socket.set_option(..)");
        else if (_Log)
            _Log->Write(LOG_INFO, "TCP socket set receive buffer size " + std::to_string(kReceiveBufferSize) + " bytes");
        if (_ConnectCompletion) {
            // A copy is called, because the completion may lead to Connect or _Reconnect, which
            // assign the member while it would still be running. The member itself stays filled
            // for a later _Reconnect.
            TFunction c = _ConnectCompletion;
            c();
        }
    }) || (_Failed = true);
}

void CAsioTcpClient::Send(const std::string& text, TFunction completion) {
    Send(text.data(), text.size(), std::move(completion));
}

// Starts one write and returns at once. The bytes are copied into _SendBuffer, so the caller's
// memory is free again on return. The write reads that buffer until it ends, so a second Send must
// wait for the first one's completion.
void CAsioTcpClient::Send(const void* data, size_t length, TFunction completion) {
    // After a time-out or a failure the request is dropped and its completion is not called.
    if (_TimedOut || _Failed)
        return;
    // The whole request goes out, however long it is.
    const auto* p = static_cast<const uint8_t*>(data);
    _SendBuffer.assign(p, p + length);
    _SendCompletion = std::move(completion);
    _StartTimeout();
    auto self = _SelfTcp();
    asio::async_write(_Socket, asio::buffer(_SendBuffer),
                      [self](const error_code& e, size_t n) { self->_SendHandler(e, n); });
}

void CAsioTcpClient::_SendHandler(const error_code& ec, size_t) {
    GuardedCall(_Log, "CAsioTcpClient::_SendHandler", [&] {
        if (!_Socket.is_open() || ec == asio::error::operation_aborted)
            return;
        if (ec) {
            _Status->SetStatus(ST_BROKEN);
            _ErrorRow("in CAsioTcpClient::_SendHandler - error ", ec, "");
            Disconnect();
            return;
        }
        if (_SendCompletion) {
            TFunction c = _SendCompletion;
            c();
        }
    }) || (_Failed = true);
}

// Takes an open connection down in a fixed order: shutdown, close, event, completion. The
// completion comes last because it may connect again, and by then the old socket is closed and its
// time-out stopped. A second call finds the socket closed and does nothing.
void CAsioTcpClient::Disconnect() {
    const bool ok = GuardedCall(_Log, "CAsioTcpClient::Disconnect", [&] {
        if (!_Socket.is_open())
            return;
        error_code ec;
        _Socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        if (ec && !_TimedOut)
            _ErrorRow("in CAsioTcpClient::Disconnect - error ", ec, ", while _Socket.shutdown()");
        _CancelAll();
        _DisconnEvent.Set();
        if (_Log)
            _Log->Write(LOG_OK, "Disconnected TCP socket \"" + _Host + ":" + std::to_string(_Port) + "\".");
        if (_DisconnectCompletion) {
            TFunction c = _DisconnectCompletion;
            c();
        }
    });
    // The event is set on this path too, so that a thread in WaitForShutdown does not sit out its
    // whole wait.
    if (!ok) {
        _Failed = true;
        _DisconnEvent.Set();
    }
}

// Closes the socket quietly: no completion is called and _DisconnEvent is left as it is. Pending
// socket operations end with operation_aborted, on which their handlers return. The delay timer
// keeps running, so a scheduled call survives a reconnect.
void CAsioTcpClient::_CancelAll() {
    _ReplyDeadlineSet = false;
    if (_PictureWatchOn) {
        _PictureWatchOn = false;
        _PictureTimer.cancel();
    }
    error_code ec;
    _Socket.close(ec);
    if (ec)
        _ErrorRow("in CAsioTcpClient::_CancelAll - error ", ec, ", while _Socket.close()");
    if (_TimeoutPending) {
        _TimeoutPending = false;
        _TimeoutTimer.cancel();
    }
}

void CAsioTcpClient::_Reconnect() {
    _CancelAll();
    TFunction connected = _ConnectCompletion;
    TFunction disconnected = _DisconnectCompletion;
    Connect(connected, disconnected);
}

void CAsioTcpClient::_ShutdownOnNetwork() {
    // A scheduled call is dropped first, as it could otherwise start a new request after the
    // shutdown.
    _DelayTimer.cancel();
    _DelayedFunction = nullptr;
    if (!_Socket.is_open()) {
        _CancelAll();
        Stop(); // nothing to take down, but a restart or request still scheduled must not follow
        _DisconnEvent.Set();
        return;
    }
    // Without this the end of the connection would run the caller's disconnected step, which may
    // connect again. The event is not set on this path: Disconnect sets it, once the client's Stop
    // leads there.
    _DisconnectCompletion = nullptr;
    Stop();
}

void CAsioTcpClient::WaitForShutdown() {
    GuardedCall(_Log, "CAsioTcpClient::WaitForShutdown", [&] {
        // On the network thread a posted shutdown could not run while this call blocks, so it is
        // done directly.
        if (_OnNetworkThread() || _Pool->IsStopped()) {
            // Read before the shutdown, because the socket may be closed afterwards, and only a
            // connection that was open gives something to wait for.
            const bool wasOpen = _Socket.is_open();
            _ShutdownOnNetwork();
            if (wasOpen && !_DisconnEvent.TimedWait(WAIT_FOR_SHUTDOWN_TIMEOUT)) {
                if (_Log)
                    _Log->Write(LOG_ERR, "in CAsioTcpClient::WaitForShutdown - "
                                         "_DisconnEvent.TimedWait(WAIT_FOR_SHUTDOWN_TIMEOUT) returned false");
                _CancelAll();
            }
        } else {
            // The socket belongs to the network thread: the shutdown runs there and this thread waits.
            _DisconnEvent.Reset();
            auto self = _SelfTcp();
            // The event is reset before this post. The other way round, a quick shutdown could
            // have its signal wiped and the wait would run to its limit.
            asio::post(_Pool->Service(), [self] { self->_ShutdownOnNetwork(); });
            if (!_DisconnEvent.TimedWait(WAIT_FOR_SHUTDOWN_TIMEOUT)) {
                if (_Log)
                    _Log->Write(LOG_ERR, "in CAsioTcpClient::WaitForShutdown - "
                                         "_DisconnEvent.TimedWait(WAIT_FOR_SHUTDOWN_TIMEOUT) returned false");
                asio::post(_Pool->Service(), [self] { self->_CancelAll(); });
            }
        }
        // The decoder is shut down after the connection, so that it is not taken away while the
        // stream is still being stopped.
        if (auto decoder = VideoDecoder()) {
            decoder->WaitForShutdown();
            _SetVideoDecoder(nullptr);
        }
        _ResetChain();
    }) || (_Failed = true);
}

// Holds one function at a time: a later call replaces the one still waiting. A delay of 0 runs f
// at once, on whatever thread the caller is.
void CAsioTcpClient::DelayedCall(uint32_t milliseconds, TFunction f) {
    if (!f)
        return;
    if (milliseconds == 0) {
        f();
        return;
    }
    if (!_OnNetworkThread() && !_Pool->IsStopped()) {
        auto self = _SelfTcp();
        asio::post(_Pool->Service(), [self, milliseconds, f] { self->DelayedCall(milliseconds, f); });
        return;
    }
    _DelayedFunction = std::move(f);
    _DelayTimer.expires_after(std::chrono::milliseconds(milliseconds));
    auto self = _SelfTcp();
    _DelayTimer.async_wait([self](const error_code& e) {
        if (e == asio::error::operation_aborted || self->_DelayTimer.expiry() > asio::steady_timer::clock_type::now())
            return;
        TFunction f = std::move(self->_DelayedFunction);
        // The slot is emptied before f runs, so f can schedule the next call and have it kept.
        self->_DelayedFunction = nullptr;
        if (f)
            f();
    });
}

// Receive bank.

void CAsioTcpClient::BankReset() {
    for (auto& b : _Banks) {
        std::memset(b.data(), 0, static_cast<size_t>(b.written));
        b.written = 0;
    }
    _CurBankNum = 0;
    _CurBankPos = _SavedBankPos = _ValidBytesInBank = 0;
    _HeadScan = THeadScan();
    _EndOfStream = false;
}

// Starts a single read behind the valid bytes. The completion runs after however many arrive, so
// the caller must check again whether they are enough. The positions must satisfy _SavedBankPos <=
// _CurBankPos <= _ValidBytesInBank, and bytes before _SavedBankPos may be dropped here.
void CAsioTcpClient::_ReceiveSomeToBank(TFunction completion) {
    GuardedCall(_Log, "CAsioTcpClient::_ReceiveSomeToBank", [&] {
        int32_t freeBytes = BANK_SIZE - _ValidBytesInBank;
        // With 147000 valid bytes only 3000 are free, so the banks change. If the saved position
        // is 140000 and the read position 146000, 7000 bytes are copied, the read position becomes
        // 6000, the saved one 0, and 143000 bytes are free. Pointers taken into the old bank no
        // longer show the current data.
        if (freeBytes < kMinReceiveRoom) {
            const int32_t saved = _SavedBankPos;
            const int32_t keep = _ValidBytesInBank - _SavedBankPos;
            auto& from = _Banks[_CurBankNum];
            _CurBankNum = static_cast<uint8_t>(1 - _CurBankNum);
            auto& to = _Banks[_CurBankNum];
            if (keep > 0)
                std::memcpy(to.data(), from.data() + _SavedBankPos, static_cast<size_t>(keep));
            _ValidBytesInBank = keep;
            _NoteBankWritten(keep);
            _CurBankPos -= _SavedBankPos;
            _SavedBankPos = 0;
            freeBytes = BANK_SIZE - keep;
            // More than 145904 bytes kept from the saved position leave too little room even in
            // the other bank. No read is started then and the completion is not called.
            if (freeBytes < kMinReceiveRoom) {
                if (_Log)
                    _Log->Write(LOG_ERR, "in CAsioTcpClient::_ReceiveSomeToBank - _SavedBankPos=" +
                                             std::to_string(saved) + " is incorrect (BytesToSave=" +
                                             std::to_string(keep) + ", _CurBankPos=" + std::to_string(_CurBankPos) +
                                             ")");
                return;
            }
        }
        _ReceiveCompletion = std::move(completion);
        _StartTimeout();
        auto self = _SelfTcp();
        _Socket.async_read_some(
            asio::buffer(_Banks[_CurBankNum].data() + _ValidBytesInBank, static_cast<size_t>(freeBytes)),
            [self](const error_code& e, size_t n) { self->_ReceiveSomeToBankHandler(e, n); });
    }) || (_Failed = true);
}

void CAsioTcpClient::_NoteBankWritten(int32_t end) {
    TBank& b = _Banks[_CurBankNum];
    // The mark only rises between resets, because old bytes further on are still in the bank after
    // a shorter fill. Ends of 300 and then 120 leave it at 300.
    b.written = std::max(b.written, std::min(end, BANK_SIZE));
}

void CAsioTcpClient::_ReceiveSomeToBankHandler(const error_code& ec, size_t n) {
    GuardedCall(_Log, "CAsioTcpClient::_ReceiveSomeToBankHandler", [&] {
        // The receive wrote its bytes at the end of the valid data, whatever became of it.
        _NoteBankWritten(_ValidBytesInBank + static_cast<int32_t>(std::min<size_t>(n, BANK_SIZE)));
        if (!_Socket.is_open() || ec == asio::error::operation_aborted)
            return;
        // The end of the stream is not treated as an error: the completion still runs, and the
        // reader decides what to do with the bytes that did come.
        if (ec == asio::error::eof) {
            _EndOfStream = true;
        } else if (ec) {
            _Status->SetStatus(ST_BROKEN);
            _ErrorRow("in CAsioTcpClient::_ReceiveSomeToBankHandler - error ", ec, "");
            Disconnect();
            return;
        }
        _ValidBytesInBank += static_cast<int32_t>(std::min<size_t>(n, static_cast<size_t>(BANK_SIZE - _ValidBytesInBank)));
        if (_ReceiveCompletion) {
            // A copy is called, since the reader behind it may ask for more bytes and so assign
            // _ReceiveCompletion anew.
            TFunction c = _ReceiveCompletion;
            c();
        }
    }) || (_Failed = true);
}

// Copies count bytes to dest and moves the read position, at once if the bank holds them, so the
// completion may run before this call returns. Otherwise it asks for more and tries again. dest
// must stay valid until the completion runs.
void CAsioTcpClient::GetBytes(uint8_t* dest, int32_t count, TFunction completion) {
    GuardedCall(_Log, "CAsioTcpClient::GetBytes", [&] {
        if (_TimedOut || _Failed)
            return;
        const int32_t avail = _ValidBytesInBank - _CurBankPos;
        const uint8_t* src = _Banks[_CurBankNum].data() + _CurBankPos;
        if (count <= avail) {
            if (count > 0)
                std::memcpy(dest, src, static_cast<size_t>(count));
            _CurBankPos += std::max(count, 0);
            // A full delivery clears the mark and a short one leaves it set, which tells the two
            // apart. A later read that runs dry asks the socket again and meets the end there.
            _EndOfStream = false;
            if (completion)
                completion();
            return;
        }
        // Nothing more will come, so the caller gets what is left, fewer bytes than it asked for.
        if (_EndOfStream) {
            if (avail > 0)
                std::memcpy(dest, src, static_cast<size_t>(avail));
            _CurBankPos += avail;
            if (completion)
                completion();
            return;
        }
        // Asked for 200000 bytes with 10000 in the bank, it copies those and goes on with 190000
        // at dest + 10000. The saved position moves along, so the copied bytes need not be kept
        // and Rewind cannot go back to them.
        if (count > BANK_SIZE - kMinReceiveRoom && avail > 0) {
            // A unit that can never lie whole in the bank is delivered piece by piece.
            std::memcpy(dest, src, static_cast<size_t>(avail));
            _CurBankPos += avail;
            _SavedBankPos = _CurBankPos;
            dest += avail;
            count -= avail;
        }
        std::weak_ptr<CAsioTcpClient> weak = _SelfTcp();
        _ReceiveSomeToBank([weak, dest, count, completion] {
            if (auto self = weak.lock())
                self->GetBytes(dest, count, completion);
        });
    }) || (_Failed = true);
}

void CAsioTcpClient::GetBytesBeforeCRLF(std::string* dest, TFunction completion) {
    _HeadScan = THeadScan();
    _ReadHeadOn(dest, std::move(completion));
}

// The search goes on where it stopped when more bytes come.
void CAsioTcpClient::_ReadHeadOn(std::string* dest, TFunction completion) {
    GuardedCall(_Log, "CAsioTcpClient::GetBytesBeforeCRLF", [&] {
        if (_TimedOut || _Failed)
            return;
        _HeaderFound = false;
        // Nothing is consumed until the head is settled, so each retry starts at the same read
        // position. The pointer below is taken afresh each time, because a receive may have
        // changed banks.
        const int32_t avail = std::min(_ValidBytesInBank - _CurBankPos, HEAD_MAX);
        const uint8_t* head = _Banks[_CurBankNum].data() + _CurBankPos;
        const size_t end = HeadEnd(head, static_cast<size_t>(avail), !_EndOfStream, _HeadScan);
        _HeaderFound = end != std::string::npos;
        if (!_HeaderFound && avail < HEAD_MAX && !_EndOfStream) {
            std::weak_ptr<CAsioTcpClient> weak = _SelfTcp();
            _ReceiveSomeToBank([weak, dest, completion] {
                if (auto self = weak.lock())
                    self->_ReadHeadOn(dest, completion);
            });
            return;
        }
        // Without an end, the head is whatever is there: HEAD_MAX bytes, or fewer at the end of
        // the stream.
        const int32_t n = _HeaderFound ? static_cast<int32_t>(end) : avail;
        dest->assign(head, head + n);
        _CurBankPos += n;
        _HeadScan = THeadScan();
        if (completion)
            completion();
    }) || (_Failed = true);
}

// Answers without reading or waiting: with 60 bytes in the bank and 40 on the socket, a count of
// 100 gives true. A socket error counts as not received.
bool CAsioTcpClient::BytesReceived(int32_t count) {
    const int32_t inBank = _ValidBytesInBank - _CurBankPos;
    if (inBank >= count)
        return true;
    error_code ec;
    const size_t waiting = _Socket.available(ec);
    return !ec && static_cast<int64_t>(inBank) + static_cast<int64_t>(waiting) >= count;
}

// Leaves the read position on the first byte of the pair, so the pair itself is still to be read.
// If the stream ends without one, the connection is closed and the completion is not called.
void CAsioTcpClient::FindSpecTwoBytesPos(uint8_t first, uint8_t second, TFunction completion) {
    GuardedCall(_Log, "CAsioTcpClient::FindSpecTwoBytesPos", [&] {
        if (_TimedOut || _Failed)
            return;
        const uint8_t* bank = _Banks[_CurBankNum].data();
        // The last byte is not skipped, as it may be the first half of a pair split between two
        // receives. If the bank ends in A and the next receive brings B, a search for A B still
        // finds it.
        while (_ValidBytesInBank - _CurBankPos >= 2) {
            if (bank[_CurBankPos] == first && bank[_CurBankPos + 1] == second) {
                if (completion)
                    completion();
                return;
            }
            ++_CurBankPos;
        }
        if (_EndOfStream) {
            Disconnect();
            return;
        }
        // Bytes already searched are given up, so a long search does not fill the bank.
        _SavedBankPos = _CurBankPos;
        std::weak_ptr<CAsioTcpClient> weak = _SelfTcp();
        _ReceiveSomeToBank([weak, first, second, completion] {
            if (auto self = weak.lock())
                self->FindSpecTwoBytesPos(first, second, completion);
        });
    }) || (_Failed = true);
}

void CAsioTcpClient::BankDump() {
    if (!_Log)
        return;
    _Log->Write(LOG_INFO, "Current bank info:\nBANK_SIZE=" + std::to_string(BANK_SIZE) +
                              "\n_ValidBytesInBank=" + std::to_string(_ValidBytesInBank) +
                              "\n_CurBankPos=" + std::to_string(_CurBankPos) +
                              "\n_CurBankNum=" + std::to_string(_CurBankNum) + "\nBank data content:\n");
    // The whole bank is written, so the dump also shows what lies beyond the valid bytes: zeros,
    // or data from earlier receives.
    _Log->WriteBytes(_Banks[_CurBankNum].data(), BANK_SIZE);
}
