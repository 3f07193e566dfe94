// The requests in flight on a lobby connection: each sent once the socket is up and kept, in the
// order sent, until its answer (FLobbyConnection::OnMessage matches it) or the connection's end;
// a request the service timed out is resent after a growing, jittered delay, and a close cancels
// what is left, keeping for the next connection what is worth resending.
#include "Lobby/LobbyConnection.h"

#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/CoreTicker.h"
#include "Misc/ResultCodeText.h"

#include <cmath>
#include <utility>

namespace Zelk::Farlink
{
// The record travels in the parked callback through a shared pointer until SendStep files it, so
// the request is not in PendingRequests, and does not age, while it waits for a connection.
void FLobbyConnection::SendRequest(const TStrongPtr<FLobbyRequest>& Request, FString Message, FLobbyRequestCompletion Completion)
{
	TStrongPtr<FPendingLobbyRequest> Record = MakeStrong<FPendingLobbyRequest>();
	Record->Request = Request;
	Record->MessageText = std::move(Message);
	Record->OnComplete = std::move(Completion);
	const TWeakRef<FLobbyConnection> Weak = Self;
	const FString RequestId = Request->RequestId;
	SendWhenConnected(TCallable<void(const FSocketOrResult&)>([Weak, RequestId, Record](const FSocketOrResult& SocketOrResult) {
		if (const TStrongPtr<FLobbyConnection> Pinned = Weak.Acquire())
		{
			Pinned->SendStep(SocketOrResult, RequestId, *Record);
		}
	}));
}

// On an error the completion is invoked directly, since the request was never filed and no other
// path would answer it. With a socket, the request is filed first and sent second, so that even an
// immediate answer finds it.
void FLobbyConnection::SendStep(const FSocketOrResult& SocketOrResult, const FString& RequestId, FPendingLobbyRequest& Record)
{
	if (const QNV_EResult* Failure = SocketOrResult.GetIf<1>())
	{
		QNV_LOG(LogQNVLobby, Warning, u"SendMessage - Sending message FAILURE: Id: %s Type: %s \"%s\" Error: %s", *RequestId,
			*Record.Request->Name, RedactedText, *ResultCodeToString(*Failure));
		const FLobbyRequestCompletion Completion = std::move(Record.OnComplete);
		if (Completion.IsSet())
		{
			Completion.Invoke(FLobbyResponseOrResult(*Failure));
		}
		return;
	}
	FLobbySocket* Open = *SocketOrResult.GetIf<0>();
	// Tells whether the id was already filed, so PendingOrder lists each id once and a repeated id
	// keeps its place.
	bool bExisted = false;
	FPendingLobbyRequest* Stored = PendingRequests.Put(RequestId, FPendingLobbyRequest(Record), &bExisted);
	if (!bExisted)
	{
		PendingOrder.Add(RequestId);
	}
	Stored->ElapsedSeconds = 0.0;
	Stored->bTimedOut = false;
	QNV_LOG(LogQNVLobby, VeryVerbose, u"SendMessage - Sending message: Id: %s Type: %s \"%s\"", *RequestId, *Record.Request->Name, RedactedText);
	if (Open)
	{
		Open->SendWebSocketMessage(Stored->MessageText);
	}
}

void FLobbyConnection::ClearResend(FPendingLobbyRequest& Record)
{
	if (Record.ResendTickerHandle != 0)
	{
		Ticker->RemoveTicker(Record.ResendTickerHandle);
		Record.ResendTickerHandle = 0;
	}
}

// With bKeepResendable, requests marked for resending stay filed for OnReconnectResult; without
// it, everything goes. Completions run last, when map and order agree again, so a completion may
// issue new requests.
void FLobbyConnection::CancelPendingRequests(ELobbyConnectionCloseReason Reason, bool bKeepResendable)
{
	QNV_LOG(LogQNVLobby, Log, u"CancelPendingRequests %d requests Reason: %s ", PendingOrder.Num(), LobbyCloseReasonName(Reason));
	TArray<FPendingLobbyRequest> Cancelled;
	if (bKeepResendable)
	{
		// A copy, because TakePending removes ids from PendingOrder during the loop.
		TArray<FString> Order = PendingOrder;
		for (const FString& RequestId : Order)
		{
			FPendingLobbyRequest* Record = PendingRequests.Find(RequestId);
			if (!Record)
			{
				continue;
			}
			// Kept requests lose their timer too: the reconnect resends them itself.
			ClearResend(*Record);
			if (Record->Request->ShouldResendAfterReconnect())
			{
				continue;
			}
			FPendingLobbyRequest Taken;
			TakePending(RequestId, Taken);
			Cancelled.Add(std::move(Taken));
		}
	}
	else
	{
		THashMap<FString, FPendingLobbyRequest> Taken = std::move(PendingRequests);
		PendingRequests = THashMap<FString, FPendingLobbyRequest>();
		PendingOrder = TArray<FString>();
		for (auto& Entry : Taken)
		{
			ClearResend(Entry.Value);
			Cancelled.Add(std::move(Entry.Value));
		}
	}
	for (FPendingLobbyRequest& Record : Cancelled)
	{
		QNV_LOG(LogQNVLobby, Verbose, u"Canceling message: %s type: %s", *Record.Request->RequestId, *Record.Request->Name);
		if (Record.OnComplete.IsSet())
		{
			Record.OnComplete.Invoke(FLobbyResponseOrResult(QNV_Canceled));
		}
	}
}

// Removes the request from both the map and the order, and hands it to the caller, who then owes
// the completion. False means it was already answered or cancelled.
bool FLobbyConnection::TakePending(const FString& RequestId, FPendingLobbyRequest& Out)
{
	FPendingLobbyRequest* Record = PendingRequests.Find(RequestId);
	if (!Record)
	{
		return false;
	}
	// Done before the move, while the record still holds its handle, so no resend fires for a
	// request that has left.
	ClearResend(*Record);
	Out = std::move(*Record);
	PendingRequests.Remove(RequestId);
	PendingOrder.RemoveSingle(RequestId);
	return true;
}

void FLobbyConnection::RetrySingleMessage(const FString& RequestId)
{
	FPendingLobbyRequest* Record = PendingRequests.Find(RequestId);
	if (!Record)
	{
		return;
	}
	QNV_LOG(LogQNVLobby, Verbose, u"Resending message: %s type: %s \"%s\"", *RequestId, *Record->Request->Name, RedactedText);
	// Counted at the resend itself. The higher count lengthens the next delay and is what
	// CanResend tests.
	++Record->SendAttempts;
	// The timer that called this returns false and is spent, so its handle must not be removed
	// later.
	Record->ResendTickerHandle = 0;
	Record->ElapsedSeconds = 0.0;
	Record->bTimedOut = false;
	if (Socket)
	{
		// Keeps the socket alive through the send, even if a close empties Socket meanwhile.
		const TStrongPtr<FLobbySocket> Open = Socket;
		Open->SendWebSocketMessage(Record->MessageText);
	}
}

// Multiplies the initial delay by 1.8 for each attempt, holds it within the settings, then varies
// it by 0.8 to 1.25. With 100 and 1000 as settings, attempt 0 gives 100, attempt 1 gives 180, and
// attempt 4 gives about 1050, held to 1000 and varied to between 800 and 1250.
float FLobbyConnection::GetResendDelayMs(int32 Attempts)
{
	const float Initial = static_cast<float>(Settings.InitialResendDelayMs);
	const float Max = static_cast<float>(Settings.MaxResendDelayMs);
	float Base = std::pow(1.8f, static_cast<float>(Attempts)) * Initial;
	if (Base >= Max)
	{
		Base = Max;
	}
	// Tested after the cap, so the initial delay wins if it is set above the maximum.
	if (Base < Initial)
	{
		Base = Initial;
	}
	return Base * (0.8f + 0.45f * NextJitterUnit());
}
} // namespace Zelk::Farlink
