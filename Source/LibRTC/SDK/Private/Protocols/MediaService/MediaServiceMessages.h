// The messages between the client and the media service that hosts a voice conference, as records,
// with the readers of the inbound ones and the writers of the outbound ones.
//
// Wire: one JSON object per WebSocket text frame, "type" first. Outgoing objects are condensed, their
// members in a fixed order (the writers below keep it). A text of at most one character is the
// keep-alive (a single space each way) and is never JSON. Inbound readers follow the value tree's
// reading rules: an int32 also reads a boolean as 0 or 1, a boolean reads a number (non-zero true);
// a required member that is missing, null or of another kind makes the whole message invalid, and
// members not named here are ignored. A join response whose ICE credentials, fingerprint, addresses
// or ports do not fit their grammar in the offer the client writes from them is invalid as well.
// Types, option names and kick reasons compare ignoring ASCII case. Integer enumerations never invalidate a message: an unreadable or out-of-range value reads
// as 1 with a warning.
//
// Pure functions; any thread (the client calls them on the game thread).
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace LibRtc
{
// The inbound types in the order in which the dispatcher tests them.
enum class EMediaServiceMessageType : int32
{
	JoinRes = 0,
	UserJoined,
	UserLeft,
	MuteAudio,
	RemoteMuteAudio,
	KickUser,
	SttEnable,
	SttText,
	Transfer,
	AudioOnly,
	Screencast,
	NetworkStatus,
	Speaking,
	ControlSecondary,
	SubscribeRes,
	AudioStreamsMapping,
	Count,
};

// The wire name of an inbound type ("join_res", ...).
const TCHAR* MessageTypeName(EMediaServiceMessageType Type);
// The type whose wire name equals Type ignoring ASCII case; unset for an unknown type.
TMaybe<EMediaServiceMessageType> FindMessageType(FStringView Type);

// The version text the join message announces.
inline constexpr const TCHAR* MediaServiceProtocolVersion = u"1.15.3-21924193";

// Integer enumerations of the wire. Each reads as 1 when its value is out of range or unreadable.
enum class EMuteReason : int32
{
	Min = 0,
	Max = 4,
};
enum class EVideoOffReason : int32
{
	Min = 0,
	Max = 6,
};
enum class ESubscribeResStatus : int32
{
	Min = 0,
	Max = 2,
};

// A participant's media state.
struct FUserStatus
{
	uint32 IsMuted = 0;
	TMaybe<int32> AudioMutedReason;
	uint32 IsAudioOnly = 0;
	TMaybe<int32> ReasonEnum;
	uint32 IsScreencast = 0;
};

// A participant as "user_joined" carries it at its top level and "join_res" once per participant, as
// a JSON text, in "users".
struct FUserRecord
{
	uint32 VideoSsrc = 0;
	uint32 AudioSsrc = 0;
	uint32 RtxSsrc = 0;
	FUserStatus Status;
	THashMap<FString, FString> Metadata;
	FString UserToken;
	// Set by the participant bookkeeping for the conference's own user.
	bool bIsOwnUser = false;
};

struct FIceServer
{
	FString Urls;
	FString Username;
	FString Credential;
};

struct FPowerMode
{
	uint32 BatteryLevel = 0;
	float Scale = 0.0f;
	uint32 Fps = 0;
};

// "join_res": the service's answer to "join". Status 0 grants access; FJoinResMessage::STATUS_TYPE
// lists the refusals.
struct FJoinResMessage
{
	enum STATUS_TYPE : int32
	{
		AccessGranted = 0,
		GenericError = 1,
		UnsupportedApiVersion = 2,
		CredentialToken = 3,
		RoomFull = 4,
		UnexpectedError = 5,
		UserTokenBanned = 6,
	};

	FString UserToken;
	uint32 VideoSsrc = 0;
	uint32 AudioSsrc = 0;
	uint32 VideoRtxSsrc = 0;
	TArray<uint32> VideoSimSsrcs;
	TArray<uint32> VideoSimRtxSsrcs;
	bool bHasVideoCodecs = false;
	TArray<FString> VideoCodecs;
	uint32 UdpPort = 0;
	uint32 SslTcpPort = 0;
	uint32 TcpPort = 0;
	int32 Status = GenericError;
	uint32 MaxAverageBitrate = 0;
	uint32 PTime = 0;
	uint32 VideoMaxBitrateP2p = 0;
	TArray<FString> Options;
	TArray<FIceServer> IceServers;
	FString IceUfrag;
	FString IcePwd;
	FString Fingerprint;
	TArray<FString> Users;
	FString Ipv4;
	FString Ipv6;
	bool bHasPowerMode = false;
	TArray<FPowerMode> PowerMode;
	bool bAbortOnInactivity = false;
	bool bHasReservedAudioStreams = false;
	TArray<int32> ReservedAudioStreamSsrcs;

	// Whether Options holds Name, ignoring ASCII case.
	bool HasOption(const TCHAR* Name) const;
};

struct FUserJoinedMessage
{
	FUserRecord User;
};

struct FUserLeftMessage
{
	FString UserToken;
};

struct FMuteAudioMessage
{
	int32 IsMuted = 0;
	FString UserToken;
	TMaybe<int32> ReasonEnum;
};

struct FRemoteMuteAudioMessage
{
	int32 IsMuted = 0;
};

struct FKickUserMessage
{
	TMaybe<FString> Reason;
};

struct FSttEnableMessage
{
	bool bEnabled = false;
	TMaybe<FString> Reason;
};

struct FSttTextMessage
{
	FString UserToken;
	FString Text;
	bool bIsFinal = false;
};

struct FTransferMessage
{
	FString Url;
	FString Ticket;
};

struct FAudioOnlyMessage
{
	int32 IsAudioOnly = 0;
	FString UserToken;
	int32 ReasonEnum = 1;
};

struct FScreencastMessage
{
	uint32 IsScreencast = 0;
	FString UserToken;
};

struct FNetworkStatusMessage
{
};

struct FSpeakingStatusMessage
{
	FString UserToken;
	int32 IsSpeaking = 0;
};

struct FControlSecondaryMessage
{
	int32 Enabled = 0;
	TMaybe<int32> AudioSendingEnabled;
};

struct FSubscribeResMessage
{
	int32 Status = 1;
	TMaybe<int32> MessageId;
};

struct FAudioStreamMappingMessage
{
	// Member name (the decimal SSRC of a reserved stream) to participant id, in document order.
	THashMap<FString, FString> Mapping;
};

// Readers: true and Out filled when Root is an object whose members read as the message's kinds;
// false otherwise (Out then holds no meaning).
bool ReadUserRecord(const FJsonVariant& Root, FUserRecord& Out);
bool ReadMessage(const FJsonVariant& Root, FJoinResMessage& Out);
bool ReadMessage(const FJsonVariant& Root, FUserJoinedMessage& Out);
bool ReadMessage(const FJsonVariant& Root, FUserLeftMessage& Out);
bool ReadMessage(const FJsonVariant& Root, FMuteAudioMessage& Out);
bool ReadMessage(const FJsonVariant& Root, FRemoteMuteAudioMessage& Out);
bool ReadMessage(const FJsonVariant& Root, FKickUserMessage& Out);
bool ReadMessage(const FJsonVariant& Root, FSttEnableMessage& Out);
bool ReadMessage(const FJsonVariant& Root, FSttTextMessage& Out);
bool ReadMessage(const FJsonVariant& Root, FTransferMessage& Out);
bool ReadMessage(const FJsonVariant& Root, FAudioOnlyMessage& Out);
bool ReadMessage(const FJsonVariant& Root, FScreencastMessage& Out);
bool ReadMessage(const FJsonVariant& Root, FNetworkStatusMessage& Out);
bool ReadMessage(const FJsonVariant& Root, FSpeakingStatusMessage& Out);
bool ReadMessage(const FJsonVariant& Root, FControlSecondaryMessage& Out);
bool ReadMessage(const FJsonVariant& Root, FSubscribeResMessage& Out);
bool ReadMessage(const FJsonVariant& Root, FAudioStreamMappingMessage& Out);

// Parses Text as one message of type T: false for text that is not JSON, not an object (a text of
// at most one character never is), or whose members do not read.
template <typename T>
bool ParseMessage(const FString& Text, T& Out)
{
	FJsonVariant Root;
	if (Text.Len() < 1 || !ParseJsonText(Text, Root) || Root.GetKind() != EJsonVariantKind::Object)
	{
		return false;
	}
	return ReadMessage(Root, Out);
}

// The device the join message describes.
struct FDeviceInfo
{
	FString Model;
	FString Manufacturer;
	FString Os;
};

// This machine, read once per process: the model is the system's machine name ("x86_64"), the
// manufacturer the firmware's system vendor ("Unknown" when it cannot be read), the system "Linux"
// as the platform names it elsewhere. Any thread.
const FDeviceInfo& GetDeviceInfo();

// Outgoing messages.
struct FJoinMessage
{
	FString Ticket;
	FString UserToken;
	TArray<FString> Options;
	FDeviceInfo Device;
	uint32 StatusReasonEnum = 6;
	uint32 StatusIsScreencast = 0;
	// 32 upper-case hexadecimal digits, new for every join.
	FString ConnectionId;
	bool bData = false;
	bool bDataReliable = false;
	int32 VideoWidth = 0;
	int32 VideoHeight = 0;
	TArray<FString> VideoCodecs;
	TMaybe<int32> ReservedAudioStreamsMaxPoolSize;
};

FString WriteJoinMessage(const FJoinMessage& Message);
FString WriteUserLeftMessage(const FString& UserToken);
FString WriteMuteAudioMessage(uint32 IsMuted, const FString& UserToken, int32 ReasonEnum);
FString WriteAudioOnlyMessage(uint32 IsAudioOnly, const FString& UserToken, int32 ReasonEnum);
FString WriteSubscribeMessage(const FString& SenderToken, bool bAudio, bool bVideo, uint32 MessageId);
FString WriteBlockMessage(const FString& SenderToken, bool bBlock);
FString WriteSttEnableMessage(bool bEnabled, const TMaybe<FString>& Reason);
FString WriteVideoResolutionMessage(const FString& UserToken, const FString& SenderToken, int32 Width, int32 Height, int32 Framerate);
FString WriteJoinUpdateMessage(const FString& Fingerprint);
} // namespace LibRtc
