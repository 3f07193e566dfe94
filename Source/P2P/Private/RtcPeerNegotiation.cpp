// The peer connection's negotiation: the start and when it waits, offer and answer, the local and
// remote descriptions under the owner and signalling-state rules, remote candidates that arrive
// before both descriptions are set, and the end of signalling.
#include "HAL/PlatformGlue.h"
#include "Json/JsonWriter.h"
#include "Logging/CoreLogChannels.h"
#include "P2P/P2PClient.h"
#include "P2P/P2PSignaling.h"
#include "P2P/RtcPeer.h"
#include "String/FString.h"
#include "Misc/ResultCodeText.h"

namespace Zelk::Farlink
{
namespace
{
using FRtc = LibRtc::PeerConnectionInterface;

// Runs the offer and answer exchange as a chain of callbacks across two threads.
// FRtcPeerConnection decides on the game thread, and FRtcPeerConnectionAsyncProxy posts the work
// to the signalling thread, where the library is called, and posts the result back. The owner
// creates an offer, sets it locally, sends it and later sets the answer as remote; the other side
// sets the offer, then creates, sets and sends its answer. Both end in SignalingComplete. Since
// the connection may close or renegotiate between two steps, the result handlers check for both
// before they go on.
FString Text(const std::string& Value)
{
	return PlatformStringToFString(Value);
}

std::string Utf8(const FString& Value)
{
	return MakePlatformString(Value);
}

const TCHAR* SessionTypeName(int32 Type)
{
	// Indexed by the numeric SdpType, offer first and rollback last. A type that could not be
	// parsed arrives as -1 and gives an empty text.
	static const TCHAR* const Names[] = {u"Offer", u"PrAnswer", u"Answer", u"Rollback"};
	return Type >= 0 && Type <= 3 ? Names[Type] : u"";
}

// Folds the library's error types into the results used here. Several types share one result, and
// a type without a case of its own becomes QNV_UnexpectedError.
QNV_EResult ResultOf(const LibRtc::RTCError& Error)
{
	switch (Error.type())
	{
	case LibRtc::RTCErrorType::NONE:
		return QNV_Success;
	case LibRtc::RTCErrorType::UNSUPPORTED_OPERATION:
	case LibRtc::RTCErrorType::UNSUPPORTED_PARAMETER:
		return QNV_NotImplemented;
	case LibRtc::RTCErrorType::INVALID_PARAMETER:
	case LibRtc::RTCErrorType::SYNTAX_ERROR:
		return QNV_InvalidParameters;
	case LibRtc::RTCErrorType::INVALID_RANGE:
	case LibRtc::RTCErrorType::RESOURCE_EXHAUSTED:
		return QNV_LimitExceeded;
	case LibRtc::RTCErrorType::INVALID_STATE:
		return QNV_InvalidState;
	case LibRtc::RTCErrorType::INVALID_MODIFICATION:
		return QNV_InvalidRequest;
	case LibRtc::RTCErrorType::NETWORK_ERROR:
		return QNV_NoConnection;
	default:
		return QNV_UnexpectedError;
	}
}

// Candidates apply once the signalling state is settled: Stable or a provisional answer.
bool AcceptsCandidates(const TMaybe<int32>& State)
{
	// A signalling state that was never reported counts as closed, so candidates wait until the
	// first state is known.
	const int32 Value = State.HasValue() ? State.Get() : FRtc::kClosed;
	return Value == FRtc::kStable || Value == FRtc::kHaveLocalPrAnswer || Value == FRtc::kHaveRemotePrAnswer;
}

// Adapts the library's two outcomes to a single callback, so that success and failure return by
// the same path. A failure carries a null description.
class FCreateObserver final : public LibRtc::CreateSessionDescriptionObserver
{
public:
	explicit FCreateObserver(TCallable<void(QNV_EResult, FRtcDescription)>&& InDone)
		: Done(std::move(InDone))
	{
	}
	void OnSuccess(std::unique_ptr<LibRtc::SessionDescriptionInterface> Description) override
	{
		Done.Invoke(QNV_Success, FRtcDescription(std::move(Description)));
	}
	// A failure whose error type maps to success is turned into QNV_UnexpectedError, so the
	// receiver can't take it for a result with a description.
	void OnFailure(LibRtc::RTCError Error) override { Done.Invoke(ResultOf(Error) == QNV_Success ? QNV_UnexpectedError : ResultOf(Error), nullptr); }

private:
	TCallable<void(QNV_EResult, FRtcDescription)> Done;
};

// The same adapter for setting a description, which yields a result and no object.
class FSetObserver final : public LibRtc::SetSessionDescriptionObserver
{
public:
	explicit FSetObserver(TCallable<void(QNV_EResult)>&& InDone)
		: Done(std::move(InDone))
	{
	}
	void OnSuccess() override { Done.Invoke(QNV_Success); }
	// As with creation, a failure is never passed on as QNV_Success.
	void OnFailure(LibRtc::RTCError Error) override { Done.Invoke(ResultOf(Error) == QNV_Success ? QNV_UnexpectedError : ResultOf(Error)); }

private:
	TCallable<void(QNV_EResult)> Done;
};
} // namespace

// Screens an operation before it is posted. On false, Refuse has already been invoked once with
// the reason, so the caller must simply return. The order decides which reason is given: with a
// destroy and a restart both in flight, the destroy is reported.
bool FRtcPeerConnectionAsyncProxy::CheckOperation(const TCHAR* Operation, TCallable<void(QNV_EResult)>& Refuse) const
{
	const auto Refused = [&](const TCHAR* Why, QNV_EResult Result) {
		const FString Line = FString::Printf(u"Failed to %s, %s. LocalUserId=[%s] RemoteUserId=[%s]", Operation, Why, *LocalUserIdText, *RemoteUserIdText);
		QNV_LOG(LogQNVP2P, Warning, u"%s", *Line);
		Refuse.Invoke(Result);
		return false;
	};
	// These flags are an early test on the calling side. CreateOfferOrAnswer and SetDescription
	// test PeerConnection again on the signalling thread, since it can go away before the posted
	// work runs.
	if (!bHasPeerConnection.load(std::memory_order_relaxed))
	{
		return Refused(u"we have no PeerConnection", QNV_NoChange);
	}
	if (bDestroyInFlight.load(std::memory_order_relaxed))
	{
		return Refused(u"we have a request to destroy our PeerConnection in flight", QNV_TooManyRequests);
	}
	if (bRestartSignalingInFlight.load(std::memory_order_relaxed))
	{
		return Refused(u"we have a request to restart signaling in flight", QNV_TooManyRequests);
	}
	return true;
}

// Starts creating a description and reports through Done on the game thread, whether it was
// refused, failed or succeeded. If the proxy is gone when the library finishes, Done is never
// invoked.
void FRtcPeerConnectionAsyncProxy::CreateOfferOrAnswer(bool bOffer, TCallable<void(QNV_EResult, FRtcDescription)>&& Done)
{
	// Both the refusal and the posted work need Done, and the lambdas that carry it may be copied,
	// so it is moved into one shared holder.
	TStrongPtr<TCallable<void(QNV_EResult, FRtcDescription)>> Shared = MakeStrong<TCallable<void(QNV_EResult, FRtcDescription)>>(std::move(Done));
	TCallable<void(QNV_EResult)> Refuse = [this, Shared](QNV_EResult Result) {
		// The flag is false for a refusal, for which no work was posted. Accepted work passes true
		// both on the way out and on the way back, and the two must stay paired.
		PostToGameThread([Shared, Result](FRtcPeerConnectionAsyncProxy&) { Shared->Invoke(Result, nullptr); }, false);
	};
	if (!CheckOperation(bOffer ? u"CreateOffer" : u"CreateAnswer", Refuse))
	{
		return;
	}
	PostToSignalingThread(
		[bOffer, Shared](FRtcPeerConnectionAsyncProxy& Proxy) {
			// The observer may outlive the proxy, so it holds a weak reference and drops the
			// result when the proxy can no longer be pinned.
			const auto Back = [Weak = Proxy.Self, Shared](QNV_EResult Result, FRtcDescription Description) {
				if (const TStrongPtr<FRtcPeerConnectionAsyncProxy> Pinned = Weak.Acquire())
				{
					Pinned->PostToGameThread([Shared, Result, Description](FRtcPeerConnectionAsyncProxy&) { Shared->Invoke(Result, Description); }, true);
				}
			};
			if (!Proxy.PeerConnection)
			{
				Back(QNV_NoConnection, nullptr);
				return;
			}
			TStrongPtr<FCreateObserver> Observer = MakeStrong<FCreateObserver>(Back);
			if (bOffer)
			{
				Proxy.PeerConnection->CreateOffer(Observer, FRtc::RTCOfferAnswerOptions());
			}
			else
			{
				Proxy.PeerConnection->CreateAnswer(Observer, FRtc::RTCOfferAnswerOptions());
			}
		},
		true);
}

// Sets a local or remote description through the same refusal and return path as
// CreateOfferOrAnswer. Description must not be null, because it is dereferenced on the signalling
// thread; both callers get here only after checking it.
void FRtcPeerConnectionAsyncProxy::SetDescription(bool bLocal, FRtcDescription Description, TCallable<void(QNV_EResult)>&& Done)
{
	TStrongPtr<TCallable<void(QNV_EResult)>> Shared = MakeStrong<TCallable<void(QNV_EResult)>>(std::move(Done));
	TCallable<void(QNV_EResult)> Refuse = [this, Shared](QNV_EResult Result) {
		PostToGameThread([Shared, Result](FRtcPeerConnectionAsyncProxy&) { Shared->Invoke(Result); }, false);
	};
	if (!CheckOperation(bLocal ? u"SetLocalDescription" : u"SetRemoteDescription", Refuse))
	{
		return;
	}
	PostToSignalingThread(
		[bLocal, Description, Shared](FRtcPeerConnectionAsyncProxy& Proxy) {
			// Held candidates go in once the description settles the signalling state, before the
			// result is handed back.
			const auto Back = [Weak = Proxy.Self, Shared](QNV_EResult Result) {
				if (const TStrongPtr<FRtcPeerConnectionAsyncProxy> Pinned = Weak.Acquire())
				{
					// This runs after a failure too. ApplyQueuedCandidates goes by the connection
					// and its signalling state, not by Result, so candidates stay queued if the
					// state still does not accept them.
					Pinned->ApplyQueuedCandidates();
					Pinned->PostToGameThread([Shared, Result](FRtcPeerConnectionAsyncProxy&) { Shared->Invoke(Result); }, true);
				}
			};
			if (!Proxy.PeerConnection)
			{
				Back(QNV_NoConnection);
				return;
			}
			// The library takes ownership of what it is given, while the caller's handle may still
			// be in use elsewhere, so it gets a copy of its own.
			std::unique_ptr<LibRtc::SessionDescriptionInterface> Copy = std::make_unique<LibRtc::SessionDescriptionInterface>(*Description);
			TStrongPtr<FSetObserver> Observer = MakeStrong<FSetObserver>(Back);
			if (bLocal)
			{
				Proxy.PeerConnection->SetLocalDescription(Observer, std::move(Copy));
			}
			else
			{
				Proxy.PeerConnection->SetRemoteDescription(Observer, std::move(Copy));
			}
		},
		true);
}

// Parses the peer's description on the signalling thread and hands back the type, the result and
// the object. The type is passed separately so that a failure, which has no object to ask, can
// still be logged with it.
void FRtcPeerConnectionAsyncProxy::CreateSessionDescription(const FRtcSessionDescriptionMessage& Message,
	TCallable<void(int32, QNV_EResult, FRtcDescription)>&& Done)
{
	const TMaybe<LibRtc::SdpType> Parsed = Message.ParseType();
	// -1 marks a type text that could not be parsed; the refusal and the failure paths both carry
	// it along.
	const int32 Type = Parsed.HasValue() ? static_cast<int32>(Parsed.Get()) : -1;
	TStrongPtr<TCallable<void(int32, QNV_EResult, FRtcDescription)>> Shared =
		MakeStrong<TCallable<void(int32, QNV_EResult, FRtcDescription)>>(std::move(Done));
	TCallable<void(QNV_EResult)> Refuse = [this, Shared, Type](QNV_EResult Result) {
		PostToGameThread([Shared, Type, Result](FRtcPeerConnectionAsyncProxy&) { Shared->Invoke(Type, Result, nullptr); }, false);
	};
	if (!CheckOperation(u"CreateSessionDescription", Refuse))
	{
		return;
	}
	PostToSignalingThread(
		[Message, Parsed, Type, Shared](FRtcPeerConnectionAsyncProxy& Proxy) {
			LibRtc::SdpParseError Error;
			// A type text that names no description is refused as the layer refuses bad SDP.
			std::unique_ptr<LibRtc::SessionDescriptionInterface> Description = Parsed.HasValue()
				? LibRtc::CreateSessionDescription(Parsed.Get(), Utf8(Message.Data), &Error)
				: nullptr;
			QNV_EResult Result = QNV_Success;
			if (!Description)
			{
				// The description carries the peer's addresses and ICE password: never in a line.
				QNV_LOG(LogQNVP2P, Warning,
					u"Unable to create Session Description from message. LocalUserId=[%s] RemoteUserId=[%s] ErrorLine=[%s] ErrorDescription=[%s] Data=[%s]",
					*Proxy.LocalUserIdText, *Proxy.RemoteUserIdText, u"<Redacted>", *Text(Error.description), u"<Redacted>");
				// Bad SDP and an unknown type end the same way: ApplyRemoteDescription passes the
				// failure to OnSessionDescriptionFailed, which closes a connection that is still
				// negotiating.
				Result = QNV_UnexpectedError;
			}
			FRtcDescription Made(std::move(Description));
			Proxy.PostToGameThread([Shared, Type, Result, Made](FRtcPeerConnectionAsyncProxy&) { Shared->Invoke(Type, Result, Made); }, true);
		},
		true);
}

// Tests the same three flags as CheckOperation, in the same order, but there is no callback to
// answer: a refused candidate is logged and dropped.
void FRtcPeerConnectionAsyncProxy::AddRemoteCandidate(const FIceCandidateRecord& Candidate)
{
	if (!bHasPeerConnection.load(std::memory_order_relaxed))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Failed to AddIncomingIceCandidate, we have no PeerConnection. LocalUserId=[%s] RemoteUserId=[%s]",
			*LocalUserIdText, *RemoteUserIdText);
		return;
	}
	if (bDestroyInFlight.load(std::memory_order_relaxed))
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Failed to AddIncomingIceCandidate, we have a request to destroy our PeerConnection in flight. LocalUserId=[%s] RemoteUserId=[%s]",
			*LocalUserIdText, *RemoteUserIdText);
		return;
	}
	if (bRestartSignalingInFlight.load(std::memory_order_relaxed))
	{
		QNV_LOG(LogQNVP2P, Warning,
			u"Failed to AddIncomingIceCandidate, we have a request to restart signaling in flight. LocalUserId=[%s] RemoteUserId=[%s]",
			*LocalUserIdText, *RemoteUserIdText);
		return;
	}
	PostToSignalingThread(
		[Candidate](FRtcPeerConnectionAsyncProxy& Proxy) {
			// A candidate names an address of the peer: "Data" is never written out.
			if (!Proxy.PeerConnection)
			{
				QNV_LOG(LogQNVP2P, Warning,
					u"Could not add ICECandidate, as our peer connection has gone away. LocalUserId=[%s] RemoteUserId=[%s] Data=[%s]",
					*Proxy.LocalUserIdText, *Proxy.RemoteUserIdText, u"<Redacted>");
				return;
			}
			LibRtc::SdpParseError Error;
			std::unique_ptr<LibRtc::IceCandidateInterface> Made =
				LibRtc::CreateIceCandidate(Utf8(Candidate.SdpMid), Candidate.SdpMLineIndex, Utf8(Candidate.Candidate), &Error);
			// A candidate that can't be parsed is lost by itself; the connection carries on with
			// the others.
			if (!Made)
			{
				QNV_LOG(LogQNVP2P, Warning,
					u"Invalid ICECandidate. LocalUserId=[%s] RemoteUserId=[%s] ErrorLine=[%s] ErrorDescription=[%s] Data=[%s]",
					*Proxy.LocalUserIdText, *Proxy.RemoteUserIdText, u"<Redacted>", *Text(Error.description), u"<Redacted>");
				return;
			}
			if (Proxy.LastSignalingState.HasValue() && AcceptsCandidates(Proxy.LastSignalingState))
			{
				// Older candidates are applied before the new one, which keeps them in order of
				// arrival.
				Proxy.ApplyQueuedCandidates();
				Proxy.ApplyCandidate(std::move(Made), false);
				return;
			}
			QNV_LOG(LogQNVP2P, Verbose,
				u"Queuing ICECandidate until both local and remote offer have been applied. LocalUserId=[%s] RemoteUserId=[%s] Data=[%s]",
				*Proxy.LocalUserIdText, *Proxy.RemoteUserIdText, u"<Redacted>");
			// Kept in order of arrival until SetDescription finishes or a later candidate finds
			// the state settled.
			Proxy.QueuedRemoteCandidates.push_back(std::move(Made));
		},
		false);
}

// Empties the queue into the library if the signalling state allows it, and otherwise leaves it as
// it is. Callers can therefore call it at any point on the signalling thread, including with an
// empty queue.
void FRtcPeerConnectionAsyncProxy::ApplyQueuedCandidates()
{
	if (!PeerConnection || !AcceptsCandidates(LastSignalingState))
	{
		return;
	}
	// The queue is moved to a local first, so the member is already empty while the library is
	// being called and no candidate is applied twice. The clear matters because a moved-from
	// vector is not guaranteed to be empty.
	std::vector<std::unique_ptr<LibRtc::IceCandidateInterface>> Queued = std::move(QueuedRemoteCandidates);
	QueuedRemoteCandidates.clear();
	for (std::unique_ptr<LibRtc::IceCandidateInterface>& Candidate : Queued)
	{
		ApplyCandidate(std::move(Candidate), true);
	}
}

// Hands one candidate to the library. PeerConnection must exist, which both callers have tested on
// this thread.
void FRtcPeerConnectionAsyncProxy::ApplyCandidate(std::unique_ptr<LibRtc::IceCandidateInterface> Candidate, bool bQueued)
{
	PeerConnection->AddIceCandidate(std::move(Candidate), [Weak = Self, bQueued](LibRtc::RTCError Error) {
		const TStrongPtr<FRtcPeerConnectionAsyncProxy> Pinned = Weak.Acquire();
		// The outcome is logged for queued candidates alone. A failure does not close the
		// connection, as another candidate may still work.
		if (!Pinned || !bQueued)
		{
			return;
		}
		if (Error.ok())
		{
			QNV_LOG(LogQNVP2P, Verbose, u"Queued ICECandidate successfully applied. LocalUserId=[%s] RemoteUserId=[%s]", *Pinned->LocalUserIdText,
				*Pinned->RemoteUserIdText);
		}
		else
		{
			QNV_LOG(LogQNVP2P, Verbose, u"Failed to apply Queued ICECandidate due to error. LocalUserId=[%s] RemoteUserId=[%s] Error=[%s]",
				*Pinned->LocalUserIdText, *Pinned->RemoteUserIdText, *Text(Error.message()));
		}
	});
}

// Remembers that a start was asked for but can't happen yet. QueuedStart has three states: unset
// means no start is waiting, set with an empty inner value means a start without an offer, and set
// with a message means a start with the peer's offer.
void FRtcPeerConnection::QueueStart(const TCHAR* AlreadyQueuedLine, const TCHAR* QueuedLine)
{
	// An entry that exists is kept as it is, because replacing it would lose an offer it may hold.
	if (QueuedStart.HasValue())
	{
		QNV_LOG(LogQNVP2P, Verbose, AlreadyQueuedLine, *Describe());
		return;
	}
	// Sets the outer value and leaves the inner one empty: a start is waiting, without an offer.
	QueuedStart = TMaybe<FRtcSessionDescriptionMessage>();
	QNV_LOG(LogQNVP2P, Verbose, QueuedLine, *Describe());
}

// Starts negotiating, or queues the start if something else must finish first. It returns false
// just when there is no session id; true covers started, queued, already under way and waiting for
// the peer's offer. The checks run from the most general obstacle to the real start, so their
// order matters.
bool FRtcPeerConnection::StartConnection()
{
	if (!SessionGuid.IsValid())
	{
		QNV_LOG(LogQNVP2P, Warning, u"Cannot start connection, we have no assigned SessuiGuid. %s", *Describe());
		return false;
	}
	if (IsRenegotiating())
	{
		QueueStart(u"Cannot start connection, we are waiting for our signaling to restart. Connection has already been queued. %s",
			u"Cannot start connection, we are waiting for our signaling to restart. Connection has been queued. %s");
		return true;
	}
	// Read once, so the checks below agree on it even if the flag changes in between. A creation
	// in flight is worth waiting for only if no destroy is in flight as well.
	const bool bDestroying = Proxy->bDestroyInFlight.load(std::memory_order_relaxed);
	if (Proxy->bCreateInFlight && !bDestroying)
	{
		QueueStart(u"Cannot start connection, we are waiting for our PeerConnection to be created. Connection has already been queued. %s",
			u"Cannot start connection, we are waiting for our PeerConnection to be created. Connection has been queued. %s");
		return true;
	}
	// A new negotiation does not begin while an earlier operation of the proxy is still
	// outstanding.
	if (Proxy->OutstandingOperations >= 1)
	{
		QueueStart(u"Cannot start connection, we are waiting for to task to complete. Connection has already been queued. %s",
			u"Cannot start connection, we are waiting for to task to complete. Connection has been queued. %s");
		return true;
	}
	// A connection that is being destroyed counts as missing, so a new one is needed.
	if (bDestroying || !Proxy->bHasPeerConnection.load(std::memory_order_relaxed))
	{
		// In these two states the start is queued without calling CreatePeerConnection again.
		if (State == ERtcPeerConnectionState::Disconnecting || State == ERtcPeerConnectionState::Initializing)
		{
			QueueStart(u"Cannot start connection, we are waiting for our PeerConnection to be created. Connection has already been queued. %s",
				u"Cannot start connection, we are waiting for our PeerConnection to be created. Connection has been queued. %s");
			return true;
		}
		// A start that is already queued may carry the peer's offer, so it is left alone; an empty
		// entry is written only if there was none.
		if (QueuedStart.HasValue())
		{
			QNV_LOG(LogQNVP2P, Verbose, u"Creating our PeerConnection now. %s", *Describe());
		}
		else
		{
			QueuedStart = TMaybe<FRtcSessionDescriptionMessage>();
			QNV_LOG(LogQNVP2P, Verbose, u"Creating our PeerConnection now. Connection has been queued. %s", *Describe());
		}
		CreatePeerConnection();
		return true;
	}
	if (State == ERtcPeerConnectionState::Signaling || State == ERtcPeerConnectionState::Connecting || State == ERtcPeerConnectionState::Connected
		|| State == ERtcPeerConnectionState::ConnectionLost)
	{
		QNV_LOG(LogQNVP2P, Warning, u"Cannot start connection, we are already connecting or connected. %s", *Describe());
		return true;
	}
	if (bIsConnectionOwner)
	{
		// This start is being carried out now, so the waiting entry is cleared before the offer is
		// requested.
		QueuedStart.Unset();
		QNV_LOG(LogQNVP2P, Verbose, u"Starting connection, creating an offer to send to our peer. %s", *Describe());
		SignalingStartTime = Now();
		ChangeState(ERtcPeerConnectionState::Signaling, TMaybe<ERtcPeerConnectionState>(ERtcPeerConnectionState::Initialized));
		Proxy->CreateOfferOrAnswer(true, [Weak = Self](QNV_EResult Result, FRtcDescription Description) {
			if (const TStrongPtr<FRtcPeerConnection> Pinned = Weak.Acquire())
			{
				Pinned->OnOfferOrAnswerCreated(true, Result, Description);
			}
		});
		return true;
	}
	// The side that is not the owner can begin only with the peer's offer in hand, which needs
	// both the outer and the inner value to be set.
	if (QueuedStart.HasValue() && QueuedStart.Get().HasValue())
	{
		// Copied out first, because Unset destroys the message that is held inside.
		const FRtcSessionDescriptionMessage Offer = QueuedStart.Get().Get();
		QueuedStart.Unset();
		QNV_LOG(LogQNVP2P, Verbose, u"Starting connection, applying queued connection offer sent by our peer. %s", *Describe());
		ApplyRemoteOffer(Offer);
		return true;
	}
	// Without an offer State stays as it is; ApplyRemoteOffer is what moves it to Signaling.
	QNV_LOG(LogQNVP2P, Verbose, u"Waiting for connection offer. %s", *Describe());
	return true;
}

void FRtcPeerConnection::ApplyRemoteOffer(const FRtcSessionDescriptionMessage& Message)
{
	SignalingStartTime = Now();
	// State must be Signaling before the parsed description comes back, because
	// OnSessionDescriptionCreated ignores it in any other state.
	ChangeState(ERtcPeerConnectionState::Signaling, TMaybe<ERtcPeerConnectionState>(ERtcPeerConnectionState::Initialized));
	ApplyRemoteDescription(Message);
}

// Common path for offers and answers from the peer. It does not look at the type;
// OnSessionDescriptionCreated applies the rules once the text is parsed.
void FRtcPeerConnection::ApplyRemoteDescription(const FRtcSessionDescriptionMessage& Message)
{
	Proxy->CreateSessionDescription(Message, [Weak = Self](int32 Type, QNV_EResult Result, FRtcDescription Description) {
		if (const TStrongPtr<FRtcPeerConnection> Pinned = Weak.Acquire())
		{
			if (Result == QNV_Success && Description)
			{
				Pinned->OnSessionDescriptionCreated(Description);
			}
			else
			{
				Pinned->OnSessionDescriptionFailed(Type, Result);
			}
		}
	});
}

// Closes the connection unless the failure no longer matters. When the connection is already
// closing, or signalling is restarting, the failure belongs to an attempt that was given up and
// must not end the current one.
void FRtcPeerConnection::OnSessionDescriptionFailed(int32 Type, QNV_EResult Result)
{
	if (IsClosedOrClosing())
	{
		QNV_LOG(LogQNVP2P, Warning, u"CreateSessionDescription failed, but our connection is closed. %s ErrorResult=[%s] SessionType=[%s]",
			*Describe(), *ResultCodeToString(Result), SessionTypeName(Type));
		return;
	}
	if (IsRenegotiating())
	{
		QNV_LOG(LogQNVP2P, Warning, u"CreateSessionDescription failed, but we are restarting our signaling. %s ErrorResult=[%s] SessionType=[%s]",
			*Describe(), *ResultCodeToString(Result), SessionTypeName(Type));
		return;
	}
	QNV_LOG(LogQNVP2P, Warning, u"Closing connection due to CreateSessionDescription failing. %s ErrorResult=[%s] SessionType=[%s]", *Describe(),
		*ResultCodeToString(Result), SessionTypeName(Type));
	ClosePeerConnection(QNV_CCR_NegotiationFailed, true);
}

// Decides whether the peer's parsed description may be applied. One that breaks a rule is ignored
// with a log line, and the connection stays open.
void FRtcPeerConnection::OnSessionDescriptionCreated(FRtcDescription Description)
{
	const LibRtc::SdpType Type = Description->GetType();
	const TCHAR* const TypeName = SessionTypeName(static_cast<int32>(Type));
	if (IsClosedOrClosing())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"CreateSessionDescription was successful, but our connection is closed. %s SessionType=[%s]", *Describe(),
			TypeName);
		return;
	}
	if (IsRenegotiating())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"CreateSessionDescription was successful, but we are restarting our signaling. %s SessionType=[%s]",
			*Describe(), TypeName);
		return;
	}
	if (State != ERtcPeerConnectionState::Signaling)
	{
		QNV_LOG(LogQNVP2P, Warning, u"CreateSessionDescription was successful, but our state is no-longer signaling. %s SessionType=[%s]",
			*Describe(), TypeName);
		return;
	}
	// Only the owner offers and only the other side answers, so two offers can't cross. An owner
	// that receives an offer therefore drops it.
	if (Type == LibRtc::SdpType::kOffer)
	{
		if (bIsConnectionOwner)
		{
			QNV_LOG(LogQNVP2P, Warning, u"Ignoring call to SetRemoteDescription with an offer, we are the connection owner. %s", *Describe());
			return;
		}
		// An offer fits when nothing is pending, or when it replaces an earlier remote offer. With
		// a local answer or offer pending it is dropped.
		if (SignalingState != FRtc::kStable && SignalingState != FRtc::kHaveRemoteOffer && SignalingState != FRtc::kClosed)
		{
			QNV_LOG(LogQNVP2P, Warning, u"Ignoring call to SetRemoteDescription with an offer, our signaling state is invalid for this. %s",
				*Describe());
			return;
		}
	}
	else
	{
		if (!bIsConnectionOwner)
		{
			QNV_LOG(LogQNVP2P, Warning, u"Ignoring call to SetRemoteDescription with an answer, we are not the connection owner. %s", *Describe());
			return;
		}
		// An answer needs our offer to be pending, or a provisional answer that it follows. After
		// the final answer the state is Stable, so a duplicate is dropped here.
		if (SignalingState != FRtc::kHaveLocalOffer && SignalingState != FRtc::kHaveRemotePrAnswer)
		{
			QNV_LOG(LogQNVP2P, Warning, u"Ignoring call to SetRemoteDescription with an answer, our signaling state is invalid for this. %s",
				*Describe());
			return;
		}
	}
	Proxy->SetDescription(false, Description, [Weak = Self, Type](QNV_EResult Result) {
		if (const TStrongPtr<FRtcPeerConnection> Pinned = Weak.Acquire())
		{
			Pinned->OnRemoteDescriptionSet(Result, Type);
		}
	});
}

// Continues after the library took or refused the remote description. An answer ends signalling
// for the owner, while an offer makes the other side create its answer.
void FRtcPeerConnection::OnRemoteDescriptionSet(QNV_EResult Result, LibRtc::SdpType Type)
{
	if (Result != QNV_Success)
	{
		if (IsClosedOrClosing())
		{
			QNV_LOG(LogQNVP2P, Warning, u"SetRemoteDescription failed, but our connection is closed. %s ErrorResult=[%s]", *Describe(),
				*ResultCodeToString(Result));
		}
		else if (IsRenegotiating())
		{
			QNV_LOG(LogQNVP2P, Warning, u"SetRemoteDescription failed, but we are restarting our signaling. %s ErrorResult=[%s]", *Describe(),
				*ResultCodeToString(Result));
		}
		else
		{
			QNV_LOG(LogQNVP2P, Warning, u"Closing connection due to SetRemoteDescription failing. %s ErrorResult=[%s]", *Describe(),
				*ResultCodeToString(Result));
			ClosePeerConnection(QNV_CCR_UnexpectedError, true);
		}
		return;
	}
	if (IsClosedOrClosing())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"SetRemoteDescription was successful, but our connection is closed. %s", *Describe());
		return;
	}
	if (IsRenegotiating())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"SetRemoteDescription was successful, but we are restarting our signaling. %s", *Describe());
		return;
	}
	switch (Type)
	{
	case LibRtc::SdpType::kAnswer:
		SignalingComplete();
		break;
	case LibRtc::SdpType::kPrAnswer:
		// A provisional answer does not end signalling: State stays Signaling until the final
		// answer arrives.
		SignalingState = FRtc::kHaveRemotePrAnswer;
		break;
	case LibRtc::SdpType::kOffer:
		// Must be set before the answer comes back, because SetLocalDescription accepts an answer
		// in this state or after a local provisional answer.
		SignalingState = FRtc::kHaveRemoteOffer;
		Proxy->CreateOfferOrAnswer(false, [Weak = Self](QNV_EResult Done, FRtcDescription Description) {
			if (const TStrongPtr<FRtcPeerConnection> Pinned = Weak.Acquire())
			{
				Pinned->OnOfferOrAnswerCreated(false, Done, Description);
			}
		});
		break;
	default:
		break;
	}
}

// Receives the new offer or answer, turns it into text and passes it on to be set locally. Nothing
// is sent to the peer at this point.
void FRtcPeerConnection::OnOfferOrAnswerCreated(bool bOffer, QNV_EResult Result, FRtcDescription Description)
{
	const TCHAR* const Operation = bOffer ? u"CreateOffer" : u"CreateAnswer";
	if (Result != QNV_Success || !Description)
	{
		const FString Error = ResultCodeToString(Result);
		if (IsClosedOrClosing())
		{
			QNV_LOG(LogQNVP2P, Warning, u"%s failed, but our connection is closed. %s ErrorResult=[%s]", Operation, *Describe(), *Error);
		}
		else if (IsRenegotiating())
		{
			QNV_LOG(LogQNVP2P, Warning, u"%s failed, but we are restarting our signaling. %s ErrorResult=[%s]", Operation, *Describe(), *Error);
		}
		else
		{
			QNV_LOG(LogQNVP2P, Warning, u"Closing connection due to %s failing. %s ErrorResult=[%s]", Operation, *Describe(), *Error);
			ClosePeerConnection(QNV_CCR_UnexpectedError, true);
		}
		return;
	}
	if (IsClosedOrClosing())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"%s was successful, but our connection is closed. %s", Operation, *Describe());
		return;
	}
	if (IsRenegotiating())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"%s was successful, but we are restarting our signaling. %s", Operation, *Describe());
		return;
	}
	std::string Sdp;
	if (!Description->ToString(&Sdp))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Closing connection due to being unable to serialize Session Description. %s", *Describe());
		ClosePeerConnection(QNV_CCR_UnexpectedError, true);
		return;
	}
	// The text form is made now and travels through the callbacks, so that OnLocalDescriptionSet
	// can send it once the library has accepted the description.
	const FRtcSessionDescriptionMessage Message{Text(Description->type()), Text(Sdp)};
	SetLocalDescription(Description, bOffer ? EP2PSignalingMessageType::ConnectionOffer : EP2PSignalingMessageType::ConnectionAnswer,
		Message.ToJson());
}

// Mirrors the rules for remote descriptions: the owner may set an offer and the other side an
// answer, each in a fitting signalling state. Otherwise the description is ignored, and is not
// sent either.
void FRtcPeerConnection::SetLocalDescription(FRtcDescription Description, EP2PSignalingMessageType SignalType, const FString& TextForm)
{
	const LibRtc::SdpType Type = Description->GetType();
	if (Type == LibRtc::SdpType::kOffer)
	{
		if (!bIsConnectionOwner)
		{
			QNV_LOG(LogQNVP2P, Warning, u"Ignoring call to SetLocalDescription with an offer, we are not the connection owner. %s", *Describe());
			return;
		}
		// A local offer may repeat an earlier local one, but it is dropped while a provisional
		// answer is pending.
		if (SignalingState != FRtc::kStable && SignalingState != FRtc::kHaveLocalOffer && SignalingState != FRtc::kClosed)
		{
			QNV_LOG(LogQNVP2P, Warning, u"Ignoring call to SetLocalDescription with an offer, our signaling state is invalid for this. %s",
				*Describe());
			return;
		}
	}
	else
	{
		if (bIsConnectionOwner)
		{
			QNV_LOG(LogQNVP2P, Warning, u"Ignoring call to SetLocalDescription with an answer, we are the connection owner. %s", *Describe());
			return;
		}
		if (SignalingState != FRtc::kHaveLocalPrAnswer && SignalingState != FRtc::kHaveRemoteOffer)
		{
			QNV_LOG(LogQNVP2P, Warning, u"Ignoring call to SetLocalDescription with an answer, our signaling state is invalid for this. %s",
				*Describe());
			return;
		}
	}
	Proxy->SetDescription(true, Description, [Weak = Self, Type, SignalType, TextForm](QNV_EResult Result) {
		if (const TStrongPtr<FRtcPeerConnection> Pinned = Weak.Acquire())
		{
			Pinned->OnLocalDescriptionSet(Result, Type, SignalType, TextForm);
		}
	});
}

// Sends the description to the peer, but only after it was set locally, so the peer never gets one
// that the library refused here.
void FRtcPeerConnection::OnLocalDescriptionSet(QNV_EResult Result, LibRtc::SdpType Type, EP2PSignalingMessageType SignalType,
	const FString& TextForm)
{
	if (Result != QNV_Success)
	{
		if (IsClosedOrClosing())
		{
			QNV_LOG(LogQNVP2P, Warning, u"SetLocalDescription failed, but our connection is closed. %s ErrorResult=[%s]", *Describe(),
				*ResultCodeToString(Result));
		}
		else if (IsRenegotiating())
		{
			QNV_LOG(LogQNVP2P, Warning, u"SetLocalDescription failed, but we are restarting our signaling. %s ErrorResult=[%s]", *Describe(),
				*ResultCodeToString(Result));
		}
		else
		{
			QNV_LOG(LogQNVP2P, Warning, u"Closing connection due to SetLocalDescription failing. %s ErrorResult=[%s]", *Describe(),
				*ResultCodeToString(Result));
			ClosePeerConnection(QNV_CCR_UnexpectedError, true);
		}
		return;
	}
	if (IsClosedOrClosing())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"SetLocalDescription was successful, but our connection is closed. %s", *Describe());
		return;
	}
	if (IsRenegotiating())
	{
		QNV_LOG(LogQNVP2P, Verbose, u"SetLocalDescription was successful, but we are restarting our signaling. %s", *Describe());
		return;
	}
	// SignalingComplete can notify the client and a failed send closes the connection, so a
	// reference is held while the rest of the method still uses this object.
	const TStrongPtr<FRtcPeerConnection> Keep = Self.Acquire();
	switch (Type)
	{
	case LibRtc::SdpType::kAnswer:
		// For the side that answers, signalling is over once its own answer is set, so State may
		// already be Connecting or later when the answer is sent below.
		SignalingComplete();
		break;
	case LibRtc::SdpType::kPrAnswer:
		SignalingState = FRtc::kHaveLocalPrAnswer;
		break;
	case LibRtc::SdpType::kOffer:
		SignalingState = FRtc::kHaveLocalOffer;
		break;
	default:
		break;
	}
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteIntField(FString(u"v"), 1);
	// The description goes in as a text, with its JSON nested inside a string, unlike a candidate,
	// which is written as an object.
	Writer.WriteStringField(FString(u"d"), TextForm);
	Writer.EndObject();
	FString Payload;
	Writer.GetOutput(Payload);
	if (!SendSignal(SignalType, Payload))
	{
		QNV_LOG(LogQNVP2P, Warning, u"Closing connection due to being unable to send Local Description for signal message %s. %s",
			SignalingMessageTypeText(SignalType), *Describe());
		// Without this message the peer can't go on with the negotiation, so the connection is
		// closed instead of being left waiting.
		ClosePeerConnection(QNV_CCR_NegotiationFailed, true);
	}
}

// Ends signalling for both sides and then catches up with ICE events that came during it. State
// first moves from Signaling to Connecting. If ConnectionState already reads Connected or
// Disconnected, it goes straight on to Connected or ConnectionLost.
void FRtcPeerConnection::SignalingComplete()
{
	SignalingState = FRtc::kStable;
	RecordSignalingAnalytics();
	ChangeState(ERtcPeerConnectionState::Connecting, TMaybe<ERtcPeerConnectionState>(ERtcPeerConnectionState::Signaling));
	// The link came up and dropped, or dropped again, while signalling ran.
	// HandleIceConnectionChange stored that without acting on it, so the interruption is handled
	// here.
	if (ConnectionState == FRtc::kIceConnectionDisconnected)
	{
		ChangeState(ERtcPeerConnectionState::ConnectionLost, TMaybe<ERtcPeerConnectionState>(ERtcPeerConnectionState::Connecting));
		QNV_LOG(LogQNVP2P, Verbose, u"Signaling complete and our connection is currently interrupted. %s", *Describe());
		// Sockets whose last news was a lost connection are not told a second time.
		if (!(LastNotifiedState.HasValue() && LastNotifiedState.Get() == ERtcPeerConnectionState::ConnectionLost) && Peer.Acquire())
		{
			NotifyInterrupted();
			LastNotifiedState = ERtcPeerConnectionState::ConnectionLost;
		}
		return;
	}
	if (ConnectionState == FRtc::kIceConnectionConnected)
	{
		ChangeState(ERtcPeerConnectionState::Connected, TMaybe<ERtcPeerConnectionState>(ERtcPeerConnectionState::Connecting));
		QNV_LOG(LogQNVP2P, Verbose, u"Signaling complete and our connection is established. %s", *Describe());
		// If the sockets already count as connected, neither the analytics nor the notification is
		// repeated; State alone moves on.
		if (!(LastNotifiedState.HasValue() && LastNotifiedState.Get() == ERtcPeerConnectionState::Connected))
		{
			RecordConnectingAnalytics();
			if (Peer.Acquire())
			{
				NotifyEstablished(QNV_CET_NewConnection);
			}
			LastNotifiedState = ERtcPeerConnectionState::Connected;
		}
		return;
	}
	// State stays Connecting. The next ICE event decides through HandleIceConnectionChange:
	// connected completes the connection, failed closes it.
	QNV_LOG(LogQNVP2P, Verbose, u"Signaling complete, waiting for connection to establish or fail. %s", *Describe());
}
} // namespace Zelk::Farlink
