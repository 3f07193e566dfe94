// A data channel of a peer connection. The peer connection owns the channel's transport; callers
// hold the channel by TStrongPtr. Every call belongs to the signalling thread of the factory that
// made the connection, and the observer is called there too; Send may also be called from any
// other thread (the message is then queued to the signalling thread, and buffered_amount counts it
// at once).
#pragma once

#include "RtcTypes.h"

#include <string>

namespace LibRtc
{
class DataChannelObserver
{
public:
	virtual ~DataChannelObserver() = default;
	virtual void OnStateChange() = 0;
	virtual void OnMessage(const DataBuffer& Buffer) = 0;
	// The buffered amount changed; Previous is the amount before the change.
	virtual void OnBufferedAmountChange(uint64 Previous) { (void)Previous; }
};

class DataChannelInterface
{
public:
	enum DataState
	{
		kConnecting,
		kOpen,
		kClosing,
		kClosed,
	};

	// The most bytes Send lets wait in the channel's buffer: a message that would take
	// buffered_amount past it is refused, so a sender that counts its own sends can tell how much
	// room is left and waits for the buffer to drain instead of growing it without bound.
	static constexpr uint64 MaxSendQueueSize = 16 * 1024 * 1024;

	virtual ~DataChannelInterface() = default;

	// One observer at a time; the observer must outlive its registration.
	virtual void RegisterObserver(DataChannelObserver* Observer) = 0;
	virtual void UnregisterObserver() = 0;

	// "connecting", "open", "closing", "closed".
	static const char* DataStateString(DataState State)
	{
		switch (State)
		{
		case kConnecting:
			return "connecting";
		case kOpen:
			return "open";
		case kClosing:
			return "closing";
		case kClosed:
			return "closed";
		}
		return "";
	}

	virtual std::string label() const = 0;
	// The subprotocol the channel was made with; empty when none.
	virtual std::string protocol() const { return {}; }
	virtual int id() const = 0;
	virtual bool ordered() const = 0;
	virtual std::optional<int> maxRetransmitsOpt() const = 0;
	virtual bool negotiated() const = 0;
	virtual DataState state() const = 0;
	// Bytes handed to Send and not yet passed to the transport.
	virtual uint64 buffered_amount() const = 0;
	// False when the channel is not open, or when the message would take the buffered amount past
	// MaxSendQueueSize (nothing is sent then).
	virtual bool Send(const DataBuffer& Buffer) = 0;
	virtual void Close() = 0;
};
} // namespace LibRtc
