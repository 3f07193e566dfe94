// The signalling side of a voice conference: FMediaServiceClient opens one secure WebSocket per
// conference to the media service the conference names, sends the join, keeps the connection alive
// (a ping every 5 s, a break after 15 s without any inbound text), hands every inbound message to
// its dispatcher (whose join-response handler builds the media connection), reports through the join
// completion and 38 event callbacks, and reconnects with back-off (1, 2, 4 s within 15 s) when a
// connected conference breaks. It keeps no per-conference state: everything lives in the FConference
// record the caller passes.
//
// One client per process (GetService<FMediaServiceClient>). Threads: every operation on the game
// thread; every timer, WebSocket handler and event callback on the game thread inside the LibRtc
// tick (the socket's events, which the WebSockets module raises from the engine's tick, wait for the
// session's tick); the one exception is the data-received callback, raised on the WebRTC signalling
// thread. Every callable that outlives its call holds weak
// references to the client and the conference and does nothing once either is gone.
#pragma once

#include "Conferences/Conference.h"
#include "IWebSocket.h"
#include "Protocols/MediaService/MediaServiceMessages.h"
#include "Protocols/MediaService/RtcpConnectionWrapper.h"
#include "Protocols/MediaService/StreamHandlers.h"
#include "Registry/ServiceRegistry.h"
#include "Sessions/TickService.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FRtcpClient;
class FSessionRegistry;

// The maker of the conferences' WebSockets.
class IMediaWebSocketFactory
{
public:
	virtual ~IMediaWebSocketFactory() = default;
	// Null when no socket can be made.
	virtual TStrongPtr<IWebSocket> CreateWebSocket(const FString& Url, const FString& Protocol) = 0;
};

// Sockets of the engine's WebSockets module.
class FEngineWebSocketFactory final : public IMediaWebSocketFactory
{
public:
	TStrongPtr<IWebSocket> CreateWebSocket(const FString& Url, const FString& Protocol) override;
};

// The failure that travels along every failure path: Value is a result code when bIsResultCode,
// else an EMediaServiceFailureKind.
struct FMediaServiceError
{
	int32 Value = 0;
	bool bIsResultCode = false;
	FString Message;
	FString Description;

	int32 GetResultCode() const;
};

enum class EMediaServiceFailureKind : int32
{
	None = 0,
	WebSocketConnection = 1,
	WebSocketClosing = 2,
	ServerGeneric = 3,
	ServerUnsupportedApiVersion = 4,
	CredentialAccessDenied = 5,
	RoomFull = 6,
	Kicked = 7,
	TokenBanned = 8,
	ConnectionTimeout = 9,
	BrokenPingPong = 10,
	RtcpFailure = 11,
	RtcpReloading = 12,
	ReconnectionTimegateExpired = 13,
	Unexpected = 14,
};

// The candidate report of the signalling-established event.
struct FCandidateReport
{
	bool bUseLocalPeerAddress = true;
	TMaybe<FString> RegionName;
	TMaybe<ECandidateStatus> LocalPeerAddressStatus;
	TMaybe<ECandidateStatus> MediaServerIpv4Status;
	TMaybe<ECandidateStatus> MediaServerIpv6Status;
};

using FConferencePtr = TStrongPtr<FConference>;
using FParticipantPtr = TStrongPtr<FParticipant>;

// The event callbacks in setter order (position, name, signature).
#define LIBRTC_MEDIA_SERVICE_EVENTS(X)                                                                                           \
	X(1, OnConferenceError, void(const FConferencePtr&, int32, const FString&))                                                  \
	X(2, OnParticipantAudioMuted, void(const FConferencePtr&, const FParticipantPtr&, int32))                                     \
	X(3, OnParticipantAudioUnmuted, void(const FConferencePtr&, const FParticipantPtr&))                                         \
	X(4, OnOwnAudioMutedRemotely, void(const FConferencePtr&))                                                                   \
	X(5, OnOwnAudioUnmutedRemotely, void(const FConferencePtr&))                                                                 \
	X(6, OnScreencastChanged, void(const FConferencePtr&, const FParticipantPtr&, bool))                                         \
	X(7, OnOwnAudioChannelFailed, void(const FConferencePtr&, int32))                                                            \
	X(8, OnOwnVideoChannelFailed, void(const FConferencePtr&, int32))                                                            \
	X(9, OnOwnDataChannelFailed, void(const FConferencePtr&, int32))                                                             \
	X(10, OnParticipantVideoMuted, void(const FConferencePtr&, const FParticipantPtr&, int32))                                    \
	X(11, OnParticipantVideoUnmuted, void(const FConferencePtr&, const FParticipantPtr&))                                        \
	X(12, OnOwnVideoMutedRemotely, void(const FConferencePtr&))                                                                  \
	X(13, OnOwnVideoUnmutedRemotely, void(const FConferencePtr&))                                                                \
	X(14, OnForceReconnectRequested, void(const FConferencePtr&))                                                                \
	X(15, OnParticipantSttFailed, void(const FConferencePtr&, const FParticipantPtr&, int32))                                    \
	X(16, OnParticipantAudioChannelFailed, void(const FConferencePtr&, const FParticipantPtr&, int32))                           \
	X(17, OnParticipantVideoChannelFailed, void(const FConferencePtr&, const FParticipantPtr&, int32))                           \
	X(18, OnSttTextReceived, void(const FConferencePtr&, const FParticipantPtr&, const FString&))                                \
	X(19, OnTransferRequested, void(const FConferencePtr&, const FTransferMessage&))                                             \
	X(20, OnControlSecondary, void(const FConferencePtr&, const FControlSecondaryState&))                                        \
	X(21, OnParticipantAudioOpened, void(const FConferencePtr&, const FParticipantPtr&))                                         \
	X(22, OnParticipantAudioClosed, void(const FConferencePtr&, const FParticipantPtr&))                                         \
	X(23, OnParticipantVideoOpened, void(const FConferencePtr&, const FParticipantPtr&))                                         \
	X(24, OnParticipantVideoClosed, void(const FConferencePtr&, const FParticipantPtr&))                                         \
	X(25, OnParticipantDataOpened, void(const FConferencePtr&, const FParticipantPtr&))                                          \
	X(26, OnParticipantDataClosed, void(const FConferencePtr&, const FParticipantPtr&))                                          \
	X(27, OnParticipantJoinedEvent, void(const FConferencePtr&, const FParticipantPtr&))                                         \
	X(28, OnParticipantLeftEvent, void(const FConferencePtr&, const FParticipantPtr&))                                           \
	X(29, OnDataChannelReady, void(const FConferencePtr&, uint64))                                                               \
	X(30, OnDataReceived, void(const FConferencePtr&, const TArray<FString>&, const TArray<uint8>&))                             \
	X(31, OnReconnected, void(const FConferencePtr&, const TStrongPtr<IRtcpMediaConnection>&))                                  \
	X(32, OnOwnSpeakingStarted, void(const FConferencePtr&))                                                                     \
	X(33, OnOwnSpeakingStopped, void(const FConferencePtr&))                                                                     \
	X(34, OnParticipantSpeakingStarted, void(const FConferencePtr&, const FParticipantPtr&))                                     \
	X(35, OnParticipantSpeakingStopped, void(const FConferencePtr&, const FParticipantPtr&))                                     \
	X(36, OnReconnectionStarted, void(const FConferencePtr&, int32))                                                             \
	X(37, OnReconnectionFinished, void(const FConferencePtr&, int32))                                                            \
	X(38, OnSignalingConnectionEstablished, void(const FConferencePtr&, const FCandidateReport&))

class FMediaServiceClient
{
public:
	// Tags of the per-medium operations.
	struct Audio;
	struct Video;
	struct Stt;

	using FDeviceInfo = LibRtc::FDeviceInfo;
	// Makes the negotiation of a conference's new media connection.
	using FNegotiationFactory = TCallable<TStrongPtr<IRtcpNegotiation>(const FConferencePtr&)>;
	// The participant's incoming audio channel (its channel link), for the reserved pool's router.
	using FFindChannelLink = TCallable<TStrongPtr<FRtcpIncomingAudioChannel>(const FConferencePtr&, const FString&)>;

	static constexpr float PingIntervalSeconds = 5.0f;
	static constexpr float PongTimeoutSeconds = 15.0f;
	static constexpr float ConnectTimeoutSeconds = 15.0f;
	static constexpr float InactivityAbortSeconds = 60.0f;
	static constexpr int32 ReconnectBaseDelaySeconds = 1;
	static constexpr int32 ReconnectAttempts = 4;
	// Longest inbound message: the WebSocket module sets no bound of its own.
	static constexpr int32 MaxMessageUnits = 1024 * 1024;

	FMediaServiceClient(TStrongPtr<FSessionRegistry> InSessions, TStrongPtr<FRtcpClient> InRtcpClient,
		TStrongPtr<IMediaWebSocketFactory> InWebSockets);
	virtual ~FMediaServiceClient();

	virtual void JoinConference(const FConferencePtr& Conference, FJoinCompletion Completion);
	virtual void LeaveConference(const FConferencePtr& Conference, FJoinCompletion Completion);
	template <typename TMedia>
	void Unmute(const FConferencePtr& Conference);
	template <typename TMedia>
	void Mute(const FConferencePtr& Conference);
	template <typename TMedia>
	void Mute(const FConferencePtr& Conference, TMaybe<int32> Reason);
	// Switches the library's own echo cancellation of the live connection to the conference's mode,
	// in place; the other two reload the media connection for theirs.
	virtual void UpdateAEC(const FConferencePtr& Conference);
	virtual void UpdateNS(const FConferencePtr& Conference);
	virtual void UpdateAGC(const FConferencePtr& Conference);
	template <typename TMedia>
	void Subscribe(const FConferencePtr& Conference, const FString& Participant);
	template <typename TMedia>
	void Unsubscribe(const FConferencePtr& Conference, const FString& Participant);
	virtual void ChangeParticipantBlockState(const FConferencePtr& Conference, const FString& Participant, bool bBlock);
	virtual void SendSttEnableMessage(const FConferencePtr& Conference, bool bEnabled);
	virtual void UpdatePreferredQuality(const FConferencePtr& Conference, const FString& Participant, int32 Width, int32 Height,
		int32 Framerate);

#define LIBRTC_MEDIA_SERVICE_SETTER(Position, Name, Signature)                                                                   \
	using F##Name = TCallable<Signature>;                                                                                        \
	void Set##Name(F##Name Callable) { std::swap(Name, Callable); }
	LIBRTC_MEDIA_SERVICE_EVENTS(LIBRTC_MEDIA_SERVICE_SETTER)
#undef LIBRTC_MEDIA_SERVICE_SETTER

	// Where a conference's media connection negotiates; without one an accepted join fails as an
	// RTCP failure.
	void SetNegotiationFactory(FNegotiationFactory Factory) { NegotiationFactory = std::move(Factory); }
	void SetFindChannelLink(FFindChannelLink Find) { FindChannelLink = std::move(Find); }
	// Test seam: where signalling-thread steps run (the RTCP client's signalling thread otherwise).
	void SetSignalingRunnerForTesting(TCallable<void(TCallable<void()>)> Runner) { SignalingRunner = std::move(Runner); }

	const FDeviceInfo& GetDeviceInfo() const { return DeviceInfo; }

	TWeakRef<FMediaServiceClient> WeakSelf;

private:
	struct FHandlerTask
	{
		FString Label;
		TCallable<void(const FConferencePtr&)> Run;
	};

	TStrongPtr<ITickService> TickServiceOf(const FConference& Conference) const;
	float CurrentTime(const FConference& Conference) const;

	// Connection (MediaServiceClient.cpp).
	void ConnectInternal(const FConferencePtr& Conference);
	void InitializeWebSocketEvents(const FConferencePtr& Conference);
	// Keeps a socket event of the binding Handles for the session's next tick.
	void QueueSocketEvent(const FConferencePtr& Conference, const TStrongPtr<FControlChannelEventHandles>& Handles,
		TCallable<void(FMediaServiceClient&, const FConferencePtr&)> Event);
	void RemoveWebSocketEvents(FConference& Conference);
	void StartConnectTimeout(const FConferencePtr& Conference);
	void StopConnectTimeout(FConference& Conference);
	void StartPinging(const FConferencePtr& Conference);
	void StopPinging(FConference& Conference);
	void OnConnected(const FConferencePtr& Conference);
	void OnConnectionError(const FConferencePtr& Conference, const FString& Error);
	void OnClosed(const FConferencePtr& Conference, int32 StatusCode, const FString& Reason);
	bool PingTimerHandleCall(const FConferencePtr& Conference);
	bool PongTimerHandleCall(const FConferencePtr& Conference);
	void SendMessage(const FConferencePtr& Conference, const TCHAR* Type, const FString& Text);
	FJoinMessage CreateJoinMessage(const FConference& Conference) const;
	void HandleConnectionFailure(const FConferencePtr& Conference, FMediaServiceError Error);
	void Abort(const FConferencePtr& Conference, FJoinCompletion Completion);
	void TryReconnect(const FConferencePtr& Conference, const FMediaServiceError& Error);
	void ReconnectTimerHandleCall(const FConferencePtr& Conference);
	void OnFail(const FConferencePtr& Conference, const FMediaServiceError& Error);
	void HandleMediaConnectionResult(const FConferencePtr& Conference, const TStrongPtr<FRtcpConnectionWrapper>& Wrapper,
		bool bSuccess, const FString& ErrorText, int32 ResultCode);
	// Takes the pending completion and the deferred events out, calls the completion and runs the
	// events in order when Result is 0.
	void CompleteJoin(const FConferencePtr& Conference, int32 Result, const FString& Description);
	bool IsSignalingReady(const FConference& Conference) const;
	void SendSubscribe(const FConferencePtr& Conference, const FParticipant& Participant, bool bAudio, bool bVideo, uint32 MessageId);
	void Reload(const FConferencePtr& Conference);
	void RestartNegotiationOnVideoMute(FConference& Conference, bool bMuted);

	// Inbound (MediaServiceInbound.cpp).
	void OnTextFragment(const FConferencePtr& Conference, FString& Accumulator, const FString& Fragment, bool bLast);
	void OnMessage(const FConferencePtr& Conference, const FString& Text);
	bool OnMessageDeserializedTestControlMessageType(EMediaServiceMessageType Type, const FJsonVariant& Root,
		const FConferencePtr& Conference);
	template <typename TMessage>
	bool DispatchDecoded(const FJsonVariant& Root, const FConferencePtr& Conference, const TCHAR* Type,
		void (FMediaServiceClient::*Handler)(const FConferencePtr&, const TMessage&));
	void DispatchOrDeferEvent(const FConferencePtr& Conference, FHandlerTask Task);
	void OnJoinRes(const FConferencePtr& Conference, const FJoinResMessage& Message);
	void AcceptJoinRes(const FConferencePtr& Conference, const FJoinResMessage& Message);
	void OnUserJoined(const FConferencePtr& Conference, const FUserJoinedMessage& Message);
	void OnUserLeft(const FConferencePtr& Conference, const FUserLeftMessage& Message);
	void OnMuteAudio(const FConferencePtr& Conference, const FMuteAudioMessage& Message);
	void QueueStreamRefresh(const FConferencePtr& Conference, const FString& ParticipantId);
	TStrongPtr<FMediaThreads> MakeMediaThreads(const FConference& Conference) const;

	// The handlers of the other inbound types (MediaServiceEvents.cpp).
	FParticipantPtr OnParticipantJoined(const FConferencePtr& Conference, const FUserRecord& User, bool& bOutIsNew);
	void OnParticipantLeft(const FConferencePtr& Conference, const FString& ParticipantId);
	// The participant's state as the server reports it, raised as its events: each step deferred
	// while the join is pending, the participant held weakly until it runs. The participant's
	// records are the event chain's to update, so that it can tell a change from a repeat.
	template <typename TMedia>
	void OnParticipantMuteStateChanged(const FConferencePtr& Conference, const FParticipantPtr& Participant, const FUserStatus& Status);
	void OnParticipantScreencastChanged(const FConferencePtr& Conference, const FParticipantPtr& Participant, bool bScreencast);
	void UpdateParticipantStatus(const FConferencePtr& Conference, const FParticipantPtr& Participant, const FUserStatus& Status);
	// Whether the participant still wants the video state the server confirmed; if not, its wish
	// goes out as a new request.
	bool UpdateSubscriberVideoCompleted(const FConferencePtr& Conference, const FString& ParticipantId, const FParticipantPtr& Participant,
		bool bVideo);
	void OnRemoteMuteAudio(const FConferencePtr& Conference, const FRemoteMuteAudioMessage& Message);
	void OnKickUser(const FConferencePtr& Conference, const FKickUserMessage& Message);
	void OnSttEnable(const FConferencePtr& Conference, const FSttEnableMessage& Message);
	void OnSttText(const FConferencePtr& Conference, const FSttTextMessage& Message);
	void OnTransfer(const FConferencePtr& Conference, const FTransferMessage& Message);
	void OnAudioOnly(const FConferencePtr& Conference, const FAudioOnlyMessage& Message);
	void OnScreencast(const FConferencePtr& Conference, const FScreencastMessage& Message);
	void OnNetworkStatus(const FConferencePtr& Conference, const FNetworkStatusMessage& Message);
	void OnSpeaking(const FConferencePtr& Conference, const FSpeakingStatusMessage& Message);
	void OnControlSecondaryMessage(const FConferencePtr& Conference, const FControlSecondaryMessage& Message);
	void OnSubscribeRes(const FConferencePtr& Conference, const FSubscribeResMessage& Message);
	void OnAudioStreamMapping(const FConferencePtr& Conference, const FAudioStreamMappingMessage& Message);

	FDeviceInfo DeviceInfo;
	TStrongPtr<FSessionRegistry> Sessions;
	TStrongPtr<FRtcpClient> RtcpClient;
	TStrongPtr<IMediaWebSocketFactory> WebSockets;
	FNegotiationFactory NegotiationFactory;
	FFindChannelLink FindChannelLink;
	TCallable<void(TCallable<void()>)> SignalingRunner;

#define LIBRTC_MEDIA_SERVICE_FIELD(Position, Name, Signature) TCallable<Signature> Name;
	LIBRTC_MEDIA_SERVICE_EVENTS(LIBRTC_MEDIA_SERVICE_FIELD)
#undef LIBRTC_MEDIA_SERVICE_FIELD
};

template <>
void FMediaServiceClient::Unmute<FMediaServiceClient::Audio>(const FConferencePtr&);
template <>
void FMediaServiceClient::Mute<FMediaServiceClient::Audio>(const FConferencePtr&, TMaybe<int32>);
template <>
void FMediaServiceClient::Unmute<FMediaServiceClient::Video>(const FConferencePtr&);
template <>
void FMediaServiceClient::Mute<FMediaServiceClient::Video>(const FConferencePtr&);
template <>
void FMediaServiceClient::Subscribe<FMediaServiceClient::Audio>(const FConferencePtr&, const FString&);
template <>
void FMediaServiceClient::Unsubscribe<FMediaServiceClient::Audio>(const FConferencePtr&, const FString&);
template <>
void FMediaServiceClient::Subscribe<FMediaServiceClient::Video>(const FConferencePtr&, const FString&);
template <>
void FMediaServiceClient::Unsubscribe<FMediaServiceClient::Video>(const FConferencePtr&, const FString&);
template <>
void FMediaServiceClient::Subscribe<FMediaServiceClient::Stt>(const FConferencePtr&, const FString&);
template <>
void FMediaServiceClient::Unsubscribe<FMediaServiceClient::Stt>(const FConferencePtr&, const FString&);

template <>
void FMediaServiceClient::OnParticipantMuteStateChanged<FMediaServiceClient::Audio>(const FConferencePtr&, const FParticipantPtr&,
	const FUserStatus&);
template <>
void FMediaServiceClient::OnParticipantMuteStateChanged<FMediaServiceClient::Video>(const FConferencePtr&, const FParticipantPtr&,
	const FUserStatus&);

template <>
void BuildService<FMediaServiceClient>(TStrongPtr<FMediaServiceClient>& Slot);
} // namespace LibRtc
