// The SDP negotiation of one conference over its RTCP connection. The first round asks the RTCP
// client for the connection on its signalling thread ("AsyncCreatePeerConnection"); every round
// then writes the media server's offer from the join response, applies it there
// ("AsyncStartNegotiation"), sends the answer's fingerprint in "join_update", applies the answer with
// the server-assigned SSRCs ("AsyncSetLocalAnswerDescription") and ends when the local description
// is set. ICE connected (or any failure) is the wrapper's media-connection result; track events go
// to the stream handlers.
//
// Threads: Negotiate, ClearRtcpConnection and every connection event on the game thread, inside the
// LibRtc tick; the three asynchronous steps on the signalling thread, touching only what their task
// holds. The negotiation and the wrapper are reached weakly from every task.
#pragma once

#include "Protocols/MediaService/RtcpConnectionWrapper.h"
#include "Sessions/TickService.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FRtcpClient;
class FRtcpConnection;

class FRtcpNegotiation final : public IRtcpNegotiation
{
public:
	// Client empty, or not initialised: the connection cannot be made and the round fails with 1000.
	static TStrongPtr<FRtcpNegotiation> Create(TStrongPtr<ITickService> TickService, TStrongPtr<FRtcpClient> Client);

	FRtcpNegotiation(TStrongPtr<ITickService> InTickService, TStrongPtr<FRtcpClient> InClient);

	void Negotiate(FRtcpConnectionWrapper& Wrapper) override;
	void ClearRtcpConnection(TStrongPtr<IRtcpMediaConnection> Connection, TCallable<void()> Completion) override;

private:
	void CreateConnection(FRtcpConnectionWrapper& Wrapper);
	void OnConnectionCreated(FRtcpConnectionWrapper& Wrapper, TStrongPtr<FRtcpConnection> Connection);
	void ApplyOffer(FRtcpConnectionWrapper& Wrapper);
	void OnAnswer(FRtcpConnectionWrapper& Wrapper, const FString& Answer);
	// Through a tick task, as every result of the wrapper.
	void Report(FRtcpConnectionWrapper& Wrapper, bool bSuccess, const FString& Text, int32 Code);

	TWeakRef<FRtcpNegotiation> WeakSelf;
	TStrongPtr<ITickService> TickService;
	TStrongPtr<FRtcpClient> Client;
	// The wrapper owns the connection (through its media-connection view); the negotiation only
	// reaches it.
	TWeakRef<FRtcpConnection> Connection;
	bool bFingerprintSent = false;
};
} // namespace LibRtc
