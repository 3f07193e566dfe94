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

	virtual ~DataChannelInterface() = default;

	// One observer at a time; the observer must outlive its registration.
	virtual void RegisterObserver(DataChannelObserver* Observer) = 0;
	virtual void UnregisterObserver() = 0;

	virtual std::string label() const = 0;
	virtual int id() const = 0;
	virtual bool ordered() const = 0;
	virtual std::optional<int> maxRetransmitsOpt() const = 0;
	virtual bool negotiated() const = 0;
	virtual DataState state() const = 0;
	// Bytes handed to Send and not yet passed to the transport.
	virtual uint64 buffered_amount() const = 0;
	// False when the channel is not open (nothing is sent then).
	virtual bool Send(const DataBuffer& Buffer) = 0;
	virtual void Close() = 0;
};
} // namespace LibRtc
