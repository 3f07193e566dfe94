/*
 * Runs SDP negotiation rounds for one conference one at a time and passes their results back
 * through callbacks that are given up before they are called. A round starts with a copy of the
 * wanted video streams, hands this object to the negotiation, and ends when the negotiation calls
 * back here. Requests made during a round share one flag, so however many arrive, a single further
 * round follows. Connection results go first to the installed result callback and only later to
 * the failure handlers.
 */
#include "Protocols/MediaService/RtcpConnectionWrapper.h"

#include "Conferences/Conference.h"
#include "Logging/LibRtcLog.h"
#include "Protocols/MediaService/StreamHandlers.h"

#include <utility>

namespace LibRtc
{
FRtcpConnectionWrapper::FRtcpConnectionWrapper(TStrongPtr<IRtcpNegotiation> InNegotiation, FRtcpMediaOptions InOptions,
	FStreamSet InStreams, FDataChannelCallbacks InDataCallbacks, TCallable<void(const FString&)> InSendJoinUpdate)
	: Negotiation(std::move(InNegotiation))
	, Options(std::move(InOptions))
	, Streams(std::move(InStreams))
	, DataCallbacks(std::move(InDataCallbacks))
	, JoinUpdate(std::move(InSendJoinUpdate))
{
}

void FRtcpConnectionWrapper::StartNegotiation()
{
	if (bNegotiationInProgress)
	{
		LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::MediaService, u"StartNegotiation mark as pending");
		bNegotiationPending = true;
		return;
	}
	// Both flags and the copy must be in place before Negotiate, which may report back into this
	// object before it returns.
	bNegotiationInProgress = true;
	bNegotiationPending = false;
	NegotiatedVideoStreams = VideoStreams;
	Negotiation->Negotiate(*this);
}

// The pointer refers into VideoStreams, so adding or removing entries can invalidate it.
FVideoStreamEntry* FRtcpConnectionWrapper::FindVideoStream(const FString& ParticipantId)
{
	for (FVideoStreamEntry& Entry : VideoStreams)
	{
		if (Entry.Participant && Entry.Participant->Id == ParticipantId)
		{
			return &Entry;
		}
	}
	return nullptr;
}

void FRtcpConnectionWrapper::OnNegotiationFinished()
{
	// A snapshot: a callable may change VideoStreams or start a negotiation.
	const TArray<FVideoStreamEntry> Negotiated = NegotiatedVideoStreams;
	for (const FVideoStreamEntry& Carried : Negotiated)
	{
		if (!Carried.OnNegotiated.IsSet() || !Carried.Participant)
		{
			continue;
		}
		FVideoStreamEntry* Current = FindVideoStream(Carried.Participant->Id);
		// The same id is not enough: a participant who left and rejoined is another object, and
		// the old round's callable must not run for it.
		if (Current && Current->Participant.Get() == Carried.Participant.Get())
		{
			// Emptied before the call, so the next round's copy does not carry it again and
			// Current is not used after the callable may have changed VideoStreams.
			Current->OnNegotiated = TCallable<void()>();
			Carried.OnNegotiated.Invoke();
		}
	}
	// Cleared only after the callables, so a StartNegotiation from one of them is marked pending
	// and begins below with the updated VideoStreams.
	bNegotiationInProgress = false;
	if (bNegotiationPending)
	{
		StartNegotiation();
	}
}

void FRtcpConnectionWrapper::SetEventCallbacks(FConnectionCreated InConnectionCreated, FMediaConnectionResult InMediaConnectionResult)
{
	ConnectionCreated = std::move(InConnectionCreated);
	MediaConnectionResult = std::move(InMediaConnectionResult);
}

void FRtcpConnectionWrapper::ClearEventCallbacks()
{
	ConnectionCreated = FConnectionCreated();
	MediaConnectionResult = FMediaConnectionResult();
	// The conference has let this wrapper go: a failure of its connection is no longer news.
	bFailureRaised = true;
}

void FRtcpConnectionWrapper::SubscribeFailure(FFailureHandler Handler)
{
	FailureHandlers.Add(std::move(Handler));
}

TStrongPtr<IRtcpMediaConnection> FRtcpConnectionWrapper::TakeRtcpConnection()
{
	TStrongPtr<IRtcpMediaConnection> Taken = std::move(Connection);
	Connection.Reset();
	return Taken;
}

void FRtcpConnectionWrapper::OnRtcpConnectionCreated(TStrongPtr<IRtcpMediaConnection> NewConnection)
{
	// Stored even when no callback is waiting, so HasRtcpConnection holds from here on.
	Connection = std::move(NewConnection);
	if (!Connection || !MediaConnectionResult.IsSet() || !ConnectionCreated.IsSet())
	{
		return;
	}
	// Called once, then released: the callback holds the conference's waiting work.
	FConnectionCreated Callback = std::move(ConnectionCreated);
	ConnectionCreated = FConnectionCreated();
	Callback.Invoke(Connection);
}

void FRtcpConnectionWrapper::ReportMediaConnectionResult(bool bSuccess, const FString& ErrorText, int32 ResultCode)
{
	// For example, success, failure, failure: the first goes to the result callback, the second to
	// the handlers, the third is dropped. A failure taken by the result callback leaves
	// bFailureRaised unset.
	if (MediaConnectionResult.IsSet())
	{
		FMediaConnectionResult Callback = std::move(MediaConnectionResult);
		MediaConnectionResult = FMediaConnectionResult();
		Callback.Invoke(bSuccess, ErrorText, ResultCode);
		return;
	}
	if (bSuccess || bFailureRaised)
	{
		return;
	}
	bFailureRaised = true;
	// A copy, called last added first: a handler may drop the last reference to this wrapper.
	const TArray<FFailureHandler> Handlers = FailureHandlers;
	for (int32 Index = Handlers.Num() - 1; Index >= 0; --Index)
	{
		Handlers[Index].Invoke(ResultCode, ErrorText);
	}
}

void FRtcpConnectionWrapper::SendJoinUpdate(const FString& Fingerprint)
{
	if (JoinUpdate.IsSet())
	{
		JoinUpdate.Invoke(Fingerprint);
	}
}

TStrongPtr<FRtcpConnectionWrapper> MakeRtcpConnectionWrapper(TStrongPtr<IRtcpNegotiation> Negotiation, FRtcpMediaOptions Options,
	FStreamSet Streams, FDataChannelCallbacks DataCallbacks, TCallable<void(const FString&)> SendJoinUpdate)
{
	TStrongPtr<FRtcpConnectionWrapper> Wrapper = MakeStrong<FRtcpConnectionWrapper>(std::move(Negotiation), std::move(Options),
		std::move(Streams), std::move(DataCallbacks), std::move(SendJoinUpdate));
	// Set here because the constructor has no strong pointer to itself yet; being weak, it does
	// not keep the wrapper alive.
	Wrapper->WeakSelf = Wrapper;
	return Wrapper;
}
} // namespace LibRtc
