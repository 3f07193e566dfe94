#include "Protocols/Rtcp/RtcpDataChannel.h"

#include "Logging/LibRtcLog.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpTlv.h"

#include <algorithm>
#include <mutex>

namespace LibRtc
{
namespace
{
// WebRTC's send-buffer limit: its Send refuses a message that would take the buffered amount past
// it, and the sender's estimate measures its room against it.
constexpr uint64 SendBufferLimit = DataChannelInterface::MaxSendQueueSize;
static_assert(SendBufferLimit == 0x1000000);

FString ToFString(const std::string& Text)
{
	return Utf8ToFString(Text.c_str());
}

const TCHAR* BoolText(bool bValue)
{
	return bValue ? u"true" : u"false";
}
} // namespace

FRtcpDataMessage::FRtcpDataMessage(const DataBuffer& Received, const uint8* InPayload, int32 InPayloadLength)
	: Buffer(Received.data)
	, bBinary(Received.binary)
	, Payload(InPayload)
	, PayloadLength(InPayloadLength)
{
}

FRtcpDataChannelCache::FRtcpDataChannelCache(TStrongPtr<DataChannelInterface> InChannel, FRtcpTaskPoster InPostToSignalingThread)
	: Channel(std::move(InChannel))
	, PostToSignalingThread(std::move(InPostToSignalingThread))
{
}

void FRtcpDataChannelCache::SyncDataChannelCaches()
{
	if (bSyncPending.exchange(1) == 1)
	{
		return;
	}
	PostToSignalingThread.Invoke([Weak = WeakSelf] {
		TStrongPtr<FRtcpDataChannelCache> Cache = Weak.Acquire();
		if (!Cache)
		{
			return;
		}
		Cache->bSyncPending.store(0);
		const uint64 Finished = Cache->SendsFinished.load();
		const uint64 Started = Cache->SendsStarted.load();
		uint64 Old = Cache->CachedBufferedAmount.load();
		const uint64 Real = Cache->Channel->buffered_amount();
		if (Started != Finished || Cache->SendsStarted.load() != Started || !Cache->CachedBufferedAmount.compare_exchange_strong(Old, Real))
		{
			return;
		}
		LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Rtcp,
			u"Sync data channel caches. Old cached buffered amount: {0}, real buffered amount: {1}", Old, Real);
	});
}

void FRtcpDataChannelCache::BeginSend(uint64 MessageSize)
{
	SendsStarted.fetch_add(1);
	CachedBufferedAmount.fetch_add(MessageSize);
}

void FRtcpDataChannelCache::EndSend()
{
	SendsFinished.fetch_add(1);
	SyncDataChannelCaches();
}

TStrongPtr<FRtcpDataChannel> FRtcpDataChannel::Create(TStrongPtr<DataChannelInterface> Channel, FOnReadyToSend OnReadyToSend,
	FOnDataReceived OnDataReceived, FRtcpTaskPoster PostToSignalingThread, FRtcpTaskPoster PostToTick)
{
	TStrongPtr<FRtcpDataChannel> Wrapper = MakeStrong<FRtcpDataChannel>();
	Wrapper->WeakSelf = Wrapper;
	Wrapper->Observer = MakeStrong<FRtcpDataChannelObserver>();
	Wrapper->Observer->Owner = Wrapper.Get();
	Wrapper->Channel = Channel;
	Wrapper->Cache = MakeStrong<FRtcpDataChannelCache>(Channel, PostToSignalingThread);
	Wrapper->Cache->WeakSelf = Wrapper->Cache;
	Wrapper->OnReadyToSend = std::move(OnReadyToSend);
	Wrapper->OnDataReceived = std::move(OnDataReceived);
	Wrapper->PostToSignalingThread = std::move(PostToSignalingThread);
	Wrapper->PostToTick = std::move(PostToTick);
	Channel->RegisterObserver(Wrapper->Observer.Get());
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Rtcp, u"{0} constr, id: {1}; ordered: {2}; protocol: {3}; reliable: {4}",
		u"FRtcpDataChannel", static_cast<int32>(Channel->id()), BoolText(Channel->ordered()), ToFString(Channel->protocol()),
		BoolText(!Channel->maxRetransmitsOpt().has_value()));
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Rtcp, u"{0} start state: {1}", u"FRtcpDataChannel",
		ToFString(DataChannelInterface::DataStateString(Channel->state())));
	return Wrapper;
}

FRtcpTaskPoster FRtcpDataChannel::MakeSignalingPoster(TWeakRef<FRtcpClient> Client)
{
	return [Client](TCallable<void()> Task) {
		if (TStrongPtr<FRtcpClient> Pinned = Client.Acquire())
		{
			Pinned->InvokeOnThread(EThreadContext::Signaling, std::move(Task));
		}
	};
}

namespace
{
// Owns the WebRTC channel and the observer until it closes them: on the signalling thread when the
// close task runs, or wherever the task is destroyed unrun (its thread is gone), so that the
// channel never keeps a pointer to a freed observer.
struct FChannelCloser
{
	FChannelCloser(TStrongPtr<DataChannelInterface> InChannel, TStrongPtr<FRtcpDataChannelObserver> InObserver)
		: Channel(std::move(InChannel))
		, Observer(std::move(InObserver))
	{
	}
	FChannelCloser(FChannelCloser&&) = default;
	FChannelCloser(const FChannelCloser&) = delete;
	FChannelCloser& operator=(const FChannelCloser&) = delete;
	~FChannelCloser() { Close(); }

	void Close()
	{
		if (Channel)
		{
			Channel->UnregisterObserver();
			Channel->Close();
			Channel.Reset();
		}
		Observer.Reset();
	}

	TStrongPtr<DataChannelInterface> Channel;
	TStrongPtr<FRtcpDataChannelObserver> Observer;
};
} // namespace

FRtcpDataChannel::~FRtcpDataChannel()
{
	if (Observer)
	{
		std::unique_lock Guard(Observer->Lock);
		Observer->Owner = nullptr;
	}
	FChannelCloser Closer(std::move(Channel), std::move(Observer));
	if (Closer.Channel && PostToSignalingThread.IsSet())
	{
		// The close runs where WebRTC expects it.
		PostToSignalingThread.Invoke([Task = std::move(Closer)]() mutable { Task.Close(); });
	}
}

uint64 FRtcpDataChannel::AvailableChunkSize() const
{
	// A cache at or past the limit leaves no room: the unsigned difference would otherwise wrap
	// to a huge value and report a full chunk to a sender that should wait.
	const uint64 Cached = Cache->CachedBufferedAmount.load();
	return Cached >= SendBufferLimit ? 0 : std::min(MaxTlvMessageSize, SendBufferLimit - Cached);
}

EResultCode FRtcpDataChannel::PushDataImpl(const uint8* Data, uint32 ChunkSize, const FRtcpDataSendOptions& Options, uint64& BytesSent)
{
	BytesSent = 0;
	if (bOpen.load() == 0)
	{
		return EResultCode::BrokenStreaming;
	}
	EResultCode Result = EResultCode::Success;
	if (ChunkSize != 0)
	{
		const uint64 Available = AvailableChunkSize();
		FRtcpTlvWriter Writer(static_cast<uint32>(Available));
		// Every element is checked against the room before it is written: identifiers long enough
		// to fill the message are refused here rather than written past it.
		bool bFits = Options.Identifier.Len() == 0 || Writer.AppendText(ETlvType::Identifier, Options.Identifier);
		for (int32 Index = 0; bFits && Index < Options.Identifiers.Num(); ++Index)
		{
			if (Options.Identifiers[Index].Len() != 0)
			{
				bFits = Writer.AppendText(ETlvType::ExtraIdentifier, Options.Identifiers[Index]);
			}
		}
		const uint32 Length = Writer.Length();
		if (!bFits || Length + TlvHeaderSize >= Available)
		{
			LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Rtcp, u"{0}: Failed to form TLV message. Original chunk size: {1}",
				u"PushDataImpl", ChunkSize);
			Result = EResultCode::MessageIsTooBig;
		}
		else
		{
			const uint32 Payload = static_cast<uint32>(std::min<uint64>(ChunkSize, Available - Length - TlvHeaderSize));
			Writer.Append(ETlvType::Payload, Data, Payload);
			if (Payload < ChunkSize && !Options.bAllowPartial)
			{
				Result = EResultCode::MessageIsTooBig;
			}
			else
			{
				DataBuffer Message(Writer.Take(), true);
				const uint64 MessageSize = Message.size();
				Cache->BeginSend(MessageSize);
				const bool bSent = Channel->Send(Message);
				Cache->EndSend();
				if (bSent)
				{
					LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Rtcp,
						u"{0}: TLV message size: {1}, Payload size: {2}, Original chunk size: {3}", u"PushDataImpl", MessageSize, Payload,
						ChunkSize);
					BytesSent = Payload;
				}
				else
				{
					LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Rtcp,
						u"{0}: Failed to send TLV message. TLV message size: {1}, Payload size: {2}, Original chunk size: {3}",
						u"PushDataImpl", MessageSize, Payload, ChunkSize);
					Result = EResultCode::BufferIsFull;
				}
			}
		}
	}
	CheckReadySendData(AvailableChunkSize());
	return Result;
}

void FRtcpDataChannel::CheckReadySendData(uint64 MaxAvailableChunkSize)
{
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Rtcp, u"{0}: max available chunk size: {1}", u"CheckReadySendData",
		MaxAvailableChunkSize);
	if (MaxAvailableChunkSize == 0)
	{
		bWaitingForRoom.store(1);
		return;
	}
	PostToTick.Invoke([Ready = OnReadyToSend, MaxAvailableChunkSize] {
		if (Ready.IsSet())
		{
			Ready.Invoke(MaxAvailableChunkSize);
		}
	});
}

void FRtcpDataChannelObserver::OnStateChange()
{
	std::shared_lock Guard(Lock);
	if (!Owner)
	{
		return;
	}
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Rtcp, u"{0} On state change: {1}", u"OnStateChange",
		ToFString(DataChannelInterface::DataStateString(Owner->Channel->state())));
	switch (Owner->Channel->state())
	{
	case DataChannelInterface::kConnecting:
	case DataChannelInterface::kClosing:
	case DataChannelInterface::kClosed:
		Owner->bOpen.store(0);
		break;
	case DataChannelInterface::kOpen:
		Owner->bOpen.store(1);
		Owner->CheckReadySendData(Owner->AvailableChunkSize());
		break;
	}
}

void FRtcpDataChannelObserver::OnMessage(const DataBuffer& Buffer)
{
	std::shared_lock Guard(Lock);
	if (!Owner)
	{
		return;
	}
	if (Owner->bOpen.load() == 0)
	{
		LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Rtcp, u"{0}: message is ignored", u"OnMessage");
		return;
	}
	FRtcpTlvContent Content;
	if (!ParseTlvMessage(Buffer.data.data(), Buffer.data.size(), Content))
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Rtcp, u"{0}: failed to parse tlv message", u"OnMessage");
		return;
	}
	// The payload points into Buffer's bytes, which the message shares rather than copies.
	TStrongPtr<FRtcpDataMessage> Message = MakeStrong<FRtcpDataMessage>(Buffer, Content.Payload, Content.PayloadLength);
	if (Owner->OnDataReceived.IsSet())
	{
		Owner->OnDataReceived.Invoke(Content.Identifiers, std::move(Message));
	}
}

void FRtcpDataChannelObserver::OnBufferedAmountChange(uint64 Previous)
{
	std::shared_lock Guard(Lock);
	if (!Owner)
	{
		return;
	}
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Rtcp,
		u"{0} On buffered amount change, previous amount: {1}, real current amount: {2}, cached current amount: {3}",
		u"OnBufferedAmountChange", Previous, Owner->Channel->buffered_amount(), Owner->Cache->CachedBufferedAmount.load());
	Owner->Cache->SyncDataChannelCaches();
	Owner->PostToSignalingThread.Invoke([Weak = Owner->WeakSelf, Previous] {
		TStrongPtr<FRtcpDataChannel> Wrapper = Weak.Acquire();
		if (!Wrapper || Wrapper->bOpen.load() != 1)
		{
			return;
		}
		const uint64 Available = Wrapper->AvailableChunkSize();
		if (Available == 0)
		{
			return;
		}
		// A sender stopped by a full buffer gets its room back here: when the buffer was at the
		// limit, and also when the last check found no room although WebRTC never held the limit
		// exactly (it sent some bytes between our sends), which would otherwise leave the sender
		// waiting for a report that never comes.
		const bool bWasWaiting = Wrapper->bWaitingForRoom.exchange(0) == 1;
		if (Previous == SendBufferLimit || bWasWaiting)
		{
			Wrapper->CheckReadySendData(Available);
		}
	});
}
} // namespace LibRtc
