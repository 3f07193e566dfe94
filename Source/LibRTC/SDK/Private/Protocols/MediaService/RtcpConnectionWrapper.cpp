#include "Protocols/MediaService/RtcpConnectionWrapper.h"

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
	if (bNegotiating)
	{
		bRestartPending = true;
		return;
	}
	bNegotiating = true;
	Negotiation->Negotiate(*this);
}

void FRtcpConnectionWrapper::OnNegotiationFinished()
{
	bNegotiating = false;
	if (bRestartPending)
	{
		bRestartPending = false;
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
	Connection = std::move(NewConnection);
	if (!Connection || bResultReported || !ConnectionCreated.IsSet())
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
	if (!bResultReported)
	{
		bResultReported = true;
		ConnectionCreated = FConnectionCreated();
		if (MediaConnectionResult.IsSet())
		{
			FMediaConnectionResult Callback = std::move(MediaConnectionResult);
			MediaConnectionResult = FMediaConnectionResult();
			Callback.Invoke(bSuccess, ErrorText, ResultCode);
		}
		return;
	}
	if (bSuccess || bFailureNotified)
	{
		return;
	}
	bFailureNotified = true;
	// A copy: a handler may drop the last reference to this wrapper.
	const TArray<FFailureHandler> Handlers = FailureHandlers;
	for (const FFailureHandler& Handler : Handlers)
	{
		Handler.Invoke(ResultCode, ErrorText);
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
	Wrapper->WeakSelf = Wrapper;
	return Wrapper;
}
} // namespace LibRtc
