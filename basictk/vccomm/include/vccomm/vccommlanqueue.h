#pragma once
// The comm queue over local TCP sockets ("lan://host:port" addresses).
//
// Connects are non-blocking with a deadline; a refused connect fails at once
// (the socket's pending error is read when it turns writable). Listeners bind
// 127.0.0.1 only. Established connections are btkSocketStreams: sends never
// block (their output is drained each cycle) and an envelope text is read
// only once it has arrived whole.

#include "vccomm/vconfcommqueue.h"

#include "btk/socket.h"

#include <memory>
#include <vector>

class vcCommMessageInterface;

// While one lives on a thread, a send of `message` by this thread over a
// connection of the queue offers `text` (the message's own large value) to
// that connection for its input, under the lock the send holds: a
// connection that takes it receives into it once its last byte is sent,
// before it reads again (btkSocketStream::GiveInputBufferOnceSent), so a
// reply to the message is received into pages already mapped. `text` is
// moved from then, and given() answers true; any other send, or a
// connection that refuses it, leaves it alone.
class vconfGiveOnceSent {
public:
    vconfGiveOnceSent(const vcCommMessageInterface* message, std::string& text);
    ~vconfGiveOnceSent();
    vconfGiveOnceSent(const vconfGiveOnceSent&) = delete;
    vconfGiveOnceSent& operator=(const vconfGiveOnceSent&) = delete;
    bool given() const { return mGiven; }

    // The queue's side: the scope of this thread for `message` (nullptr:
    // none, or for another message, or given already).
    static vconfGiveOnceSent* currentFor(const vcCommMessageInterface* message);
    std::string& text() { return mText; }
    void setGiven() { mGiven = true; }

private:
    vconfGiveOnceSent* mOuter;
    const vcCommMessageInterface* mMessage;
    std::string& mText;
    bool mGiven = false;
};

// While one lives on a thread, a send by this thread that a connection of
// the queue refuses because its frame would be longer than the connection's
// limit notes the frame's length and the limit here. Nothing of such a
// frame is sent, and the connection carries on.
class vconfFrameRefusal {
public:
    vconfFrameRefusal();
    ~vconfFrameRefusal();
    vconfFrameRefusal(const vconfFrameRefusal&) = delete;
    vconfFrameRefusal& operator=(const vconfFrameRefusal&) = delete;
    bool refused() const { return mFrame != 0; }
    std::size_t frame() const { return mFrame; }  // bytes, without the 4 of its length
    std::size_t limit() const { return mLimit; }

    // The queue's side: notes a refusal in this thread's scope, if any.
    static void note(std::size_t frame, std::size_t limit);

private:
    vconfFrameRefusal* mOuter;
    std::size_t mFrame = 0;
    std::size_t mLimit = 0;
};

class vconfCommLANQueue : public vconfCommQueue {
public:
    // A connect in progress.
    class vconfNBStreamSocket : public btkStreamSocket {
    public:
        vconfNBStreamSocket();
        ~vconfNBStreamSocket() override;
        // Starts a non-blocking connect to host:port, expiring after `timeout`.
        bool StartConnect(const char* host, int port, const btkTimeval& timeout);
        bool IsNonBlocking() const { return mNonBlocking; }
        void SetBlocking();
        const btkTime& GetDeadline() const { return mDeadline; }
        // The connect failed (refused, unreachable): set by IsConnectorReady.
        bool HasFailed() const { return mFailed; }
        void SetFailed() { mFailed = true; }

    private:
        bool mNonBlocking = false;
        btkTime mDeadline;
        bool mFailed = false;
    };

    vconfCommLANQueue() = default;
    ~vconfCommLANQueue() override;

    // The longest frame a connection made from now on carries (default
    // btkSocketStream::kDefaultMaxFrameSize); set before connections open.
    void SetMaxFrameSize(std::size_t bytes) { mMaxFrame = bytes; }
    // A large text buffer given back by the reader of a received text (one
    // that went on from a connection's input buffer): a connection that has
    // no large input buffer now receives into it (btkSocketStream::
    // GiveInputBuffer). Answers whether one took it; any thread.
    bool GiveInputBuffer(std::string& buffer);
    // A connection's large input buffer with room for a text of `room`
    // bytes, for that text to be written in (btkSocketStream::
    // TakeInputBuffer), under the connection lock the receiving thread
    // takes too. Answers whether one gave it; any thread.
    bool TakeInputBuffer(std::string& buffer, std::size_t room);
    // Bytes the connections' input and output buffers hold reserved; any thread.
    std::size_t GetBufferCapacity();

protected:
    int DoCreateConnector(const char* url, const btkTimeval& timeout) override;
    bool DoDeleteConnector(int connector) override;
    int DoCreateAcceptor(btkString& url) override;
    bool DoDeleteAcceptor(int acceptor) override;
    void DoSendString(int connection, const btkString& text) override;
    bool DoCloseConnection(int connection) override;
    int DoConnectorToConnection(int connector) override;
    int DoAccept(int acceptor) override;
    int GetConnectorCount() override { return static_cast<int>(mConnectors.size()); }
    int GetAcceptorCount() override { return static_cast<int>(mAcceptors.size()); }
    int GetConnectionCount() override { return static_cast<int>(mConnections.size()); }
    bool IsConnectorReady(int connector) override;
    bool IsConnectorExpired(int connector) override;
    bool IsConnectionBroken(int connection) override;
    bool HasInput(int connection) override;
    btkString DoRecvString(int connection) override;
    // The envelope is read where it lies in the connection's input buffer,
    // and written straight into its output buffer; a large string value is
    // sent from its record, which the connection holds (and must not be
    // changed) until the value is sent.
    vcTCRHandle<vcCommEnvelope> DoRecvEnvelope(int connection) override;
    bool DoSendEnvelope(int connection, vcCommEnvelope& envelope) override;
    // HasInput asks a socket once per cycle after its last read emptied it;
    // the check for a broken connection reads again only with part of a
    // frame in hand.
    void BeginReceive() override;
    // A listener that the wait's poll found with nothing to accept is not
    // asked again in the cycle that follows.
    bool HasPendingAccept(int acceptor) override;
    void WaitEnded(const std::vector<pollfd>& fds, bool polled) override;

    void DrainOutput() override;
    bool HasPendingOutput() override;
    void CollectWaitDescriptors(std::vector<pollfd>& fds) override;
    const char* ConnectorFailureText(int connector) override;
    bool NextConnectorDeadline(btkTime& deadline) override;

private:
    std::vector<std::unique_ptr<btkServerSocket>> mAcceptors;
    std::vector<std::unique_ptr<vconfNBStreamSocket>> mConnectors;
    std::vector<std::unique_ptr<btkSocketStream>> mConnections;
    std::size_t mMaxFrame = btkSocketStream::kDefaultMaxFrameSize;
    // The descriptors the last wait's poll found with nothing to do, for the
    // cycle that follows; the queue's thread only.
    std::vector<int> mQuietDescriptors;
};
