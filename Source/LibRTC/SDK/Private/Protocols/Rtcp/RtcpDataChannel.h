// The RTCP connection's data channel: FRtcpDataChannel frames each outgoing chunk as one TLV message
// (RtcpTlv.h) that fits the channel's flow-control window, keeps its own estimate of WebRTC's send
// buffer so that a sender knows how large its next chunk may be, tells its owner when there is
// room, and parses received messages into a payload and identifiers.
//
// Threads: PushDataImpl and CheckReadySendData on the caller's thread; the observer's entries on
// the WebRTC signalling thread, where OnDataReceived runs too; OnReadyToSend on the game thread
// during the LibRtc tick (through PostToTick). Ownership: the RTCP connection holds the wrapper by
// TStrongPtr; the wrapper holds its observer and the shared cache; tasks it posts hold the wrapper
// or the cache weakly (only the close task owns the channel and the observer).
#pragma once

#include "Containers/Array.h"
#include "DataChannelInterface.h"
#include "Results/ResultCodes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <atomic>
#include <shared_mutex>

namespace LibRtc
{
class FRtcpClient;
class FRtcpDataChannel;

// Hands a task to a thread or a queue; the task may be dropped when its target is gone.
using FRtcpTaskPoster = TCallable<void(TCallable<void()>)>;

// The largest message the channel sends, headers included: a 1020-byte chunk with its element
// header fills it.
inline constexpr uint64 MaxTlvMessageSize = 1024;

struct FRtcpDataSendOptions
{
	// Sent as a type-2 element when not empty.
	FString Identifier;
	// Each non-empty entry sent as a type-3 element, in order.
	TArray<FString> Identifiers;
	// When set, a chunk larger than the room left is cut to fit; otherwise it is refused (9002).
	bool bAllowPartial = false;
};

// One received message. Holds the received bytes (shared with WebRTC's buffer, not copied), so the
// payload stays valid as long as the message is held.
class FRtcpDataMessage
{
public:
	struct FData
	{
		const uint8* Data = nullptr;
		int32 Size = 0;
	};

	FRtcpDataMessage(const DataBuffer& Received, const uint8* InPayload, int32 InPayloadLength);
	virtual ~FRtcpDataMessage() = default;

	virtual FData GetData() const { return {Payload, PayloadLength}; }

private:
	CopyOnWriteBuffer Buffer;
	bool bBinary;
	const uint8* Payload;
	int32 PayloadLength;
};

// The wrapper's estimate of WebRTC's buffered amount, shared with the tasks that correct it.
class FRtcpDataChannelCache
{
public:
	FRtcpDataChannelCache(TStrongPtr<DataChannelInterface> InChannel, FRtcpTaskPoster InPostToSignalingThread);

	// Queues one correction of CachedBufferedAmount from WebRTC's real amount on the signalling
	// thread, unless one is queued already. Any thread.
	void SyncDataChannelCaches();

	// A send counts its message into CachedBufferedAmount before WebRTC does: between the two, the
	// real amount lacks it. Each send is counted started before and finished after, and a
	// correction that overlaps one is skipped (the send queues another once it has finished);
	// otherwise it could lower the cache under what WebRTC is about to hold and report room at the
	// limit. Any thread.
	void BeginSend(uint64 MessageSize);
	void EndSend();

	TWeakRef<FRtcpDataChannelCache> WeakSelf;
	// Grows by every message sent and is replaced by the real amount on each correction, so between
	// corrections it never reports less than WebRTC holds.
	std::atomic<uint64> CachedBufferedAmount{0};
	std::atomic<uint64> SendsStarted{0};
	std::atomic<uint64> SendsFinished{0};
	TStrongPtr<DataChannelInterface> Channel;
	FRtcpTaskPoster PostToSignalingThread;
	std::atomic<int32> bSyncPending{0};
};

// WebRTC's data-channel events, forwarded to the wrapper while it lives. Each entry holds the lock
// for reading for its whole run; the wrapper's destruction takes it for writing, so the wrapper is
// never used once it began to die.
class FRtcpDataChannelObserver final : public DataChannelObserver
{
public:
	void OnStateChange() override;
	void OnMessage(const DataBuffer& Buffer) override;
	void OnBufferedAmountChange(uint64 Previous) override;

private:
	friend class FRtcpDataChannel;
	FRtcpDataChannel* Owner = nullptr;
	std::shared_mutex Lock;
};

class FRtcpDataChannel
{
public:
	using FOnReadyToSend = TCallable<void(uint64)>;
	using FOnDataReceived = TCallable<void(const TArray<FString>&, TStrongPtr<FRtcpDataMessage>)>;

	// The wrapper, its cache and its observer over an existing WebRTC channel, the observer
	// registered with it. PostToSignalingThread runs a task on the WebRTC signalling thread (see
	// MakeSignalingPoster); PostToTick runs one on the game thread during the LibRtc tick.
	static TStrongPtr<FRtcpDataChannel> Create(TStrongPtr<DataChannelInterface> Channel, FOnReadyToSend OnReadyToSend,
		FOnDataReceived OnDataReceived, FRtcpTaskPoster PostToSignalingThread, FRtcpTaskPoster PostToTick);
	// Posts to the RTCP client's signalling thread; drops the task when the client is gone.
	static FRtcpTaskPoster MakeSignalingPoster(TWeakRef<FRtcpClient> Client);

	FRtcpDataChannel() = default;
	virtual ~FRtcpDataChannel();

	// Sends at most one TLV message with as much of the chunk as fits; BytesSent tells how much.
	// 0 success (also for an empty chunk, which sends nothing); 7004 the channel is not open; 9002
	// the chunk does not fit (and partial sends are not allowed), or the identifiers leave no room;
	// 9001 WebRTC refused the message. Ends with a readiness check of the room left.
	virtual EResultCode PushDataImpl(const uint8* Data, uint32 ChunkSize, const FRtcpDataSendOptions& Options, uint64& BytesSent);

	// Posts OnReadyToSend with the size to the tick when it is not 0.
	void CheckReadySendData(uint64 MaxAvailableChunkSize);
	// min(1024, limit − cache); 0 whenever the cache has reached the limit.
	uint64 AvailableChunkSize() const;
	bool IsOpen() const { return bOpen.load() == 1; }
	const TStrongPtr<FRtcpDataChannelCache>& GetCache() const { return Cache; }

	TWeakRef<FRtcpDataChannel> WeakSelf;

private:
	friend class FRtcpDataChannelObserver;

	TStrongPtr<FRtcpDataChannelObserver> Observer;
	TStrongPtr<DataChannelInterface> Channel;
	TStrongPtr<FRtcpDataChannelCache> Cache;
	FOnReadyToSend OnReadyToSend;
	FOnDataReceived OnDataReceived;
	std::atomic<int32> bOpen{0};
	// 1 once a readiness check found no room, until a buffered-amount change reports room again.
	std::atomic<int32> bWaitingForRoom{0};
	FRtcpTaskPoster PostToSignalingThread;
	FRtcpTaskPoster PostToTick;
};
} // namespace LibRtc
