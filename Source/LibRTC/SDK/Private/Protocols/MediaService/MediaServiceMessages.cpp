/*
 * Converts the media server's parsed JSON messages into structs and writes the client's own
 * messages as JSON text. FindMessageType maps a wire name to its enumeration value, and the
 * ReadMessage overloads, chosen by the type of Out, pull the fields through the small typed
 * readers at the top. A required field that can't be read ends the read with false and may leave
 * Out partly filled, while a bad enumeration value only falls back to 1. The join response gets a
 * last check of the text that goes into the session description. The writers put their fields
 * between BeginMessage and Finish. No state is kept between calls, only a constant table of names.
 */
#include "Protocols/MediaService/MediaServiceMessages.h"

#include "Json/JsonWriter.h"
#include "Logging/LibRtcLog.h"
#include "Logging/LogRedaction.h"
#include "String/CharClasses.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cfloat>
#include <cmath>

namespace LibRtc
{
namespace
{
	// Indexed by EMediaServiceMessageType, so the order here must be the enumeration's order.
	// "user_left" at index 2, for instance, must belong to the enumerator with value 2. Only names
	// that can be received are listed; the writers spell out their own, such as "join" and
	// "subscribe".
	constexpr const TCHAR* TypeNames[] = {u"join_res", u"user_joined", u"user_left", u"mute_audio",
		u"remote_mute_audio", u"kick_user", u"stt_enable", u"stt_text", u"transfer", u"audio_only", u"screencast",
		u"network_status", u"speaking", u"control_secondary", u"subscribe_res", u"audio_streams_mapping"};
	// Catches a name added or dropped on one side only. Two swapped names keep the count equal and
	// would pass.
	static_assert(sizeof(TypeNames) / sizeof(TypeNames[0]) == static_cast<int32>(EMediaServiceMessageType::Count));

	// The object of Value, or null.
	const FJsonObject* AsObject(const FJsonVariant& Value)
	{
		// GetIf selects by index, so the values of EJsonVariantKind have to follow the order of
		// the variant's alternatives.
		const TStrongPtr<FJsonObject>* Object = Value.GetIf<static_cast<int64>(EJsonVariantKind::Object)>();
		// The pointer is borrowed: the variant keeps the ownership, so it must outlive every use
		// of the result.
		return Object ? Object->Get() : nullptr;
	}

	// Null for any other kind, under the same borrowing rule as AsObject. An empty array gives a
	// valid pointer, so callers can tell "[]" from a missing field.
	const FJsonArray* AsArray(const FJsonVariant& Value)
	{
		const TStrongPtr<FJsonArray>* Array = Value.GetIf<static_cast<int64>(EJsonVariantKind::Array)>();
		return Array ? Array->Get() : nullptr;
	}

	// A missing member comes back as a value of kind Null, which is why the readers can't tell it
	// from an explicit null and treat both alike through IsAbsent. The result is a reference, so
	// Object must stay alive while it is used.
	const FJsonVariant& Field(const FJsonObject& Object, const TCHAR* Name)
	{
		return JsonObjectGetField(Object, FStringView(Name));
	}

	bool IsAbsent(const FJsonVariant& Value)
	{
		return Value.GetKind() == EJsonVariantKind::Null;
	}

	bool ReadOptionalInt32(const FJsonVariant& Value, TMaybe<int32>& Out)
	{
		return JsonReadOptionalInt32(Value, Out);
	}

	bool ReadOptionalString(const FJsonVariant& Value, TMaybe<FString>& Out)
	{
		return JsonValueToMaybeString(Value, Out);
	}

	// An object whose members are all strings; null and other kinds fail.
	bool ReadStringMap(const FJsonVariant& Value, THashMap<FString, FString>& Out)
	{
		if (IsAbsent(Value))
		{
			return false;
		}
		TMaybe<FJsonStringMap> Map;
		// Both tests are needed: the call can succeed and still leave Map unset, and a required
		// map must not pass as read in that case.
		if (!JsonReadOptionalStringMap(Value, Map) || !Map.HasValue())
		{
			return false;
		}
		// The map is built aside and moved only on success, so a failed read leaves Out as it was.
		Out = std::move(Map.Get());
		return true;
	}

	bool ReadUInt32Array(const FJsonVariant& Value, TArray<uint32>& Out)
	{
		const FJsonArray* Array = AsArray(Value);
		if (!Array)
		{
			return false;
		}
		// Cleared only once Value is known to be an array; with any other kind Out keeps its old
		// content.
		Out.Reset();
		for (const FJsonVariant& Element : *Array)
		{
			// One bad element fails the whole array, but the ones before it stay in Out: [5, 6,
			// {}] returns false with 5 and 6 stored. Callers therefore have to go by the result,
			// not by the array.
			uint32 Number = 0;
			if (!JsonReadUInt32(Element, Number))
			{
				return false;
			}
			Out.Add(Number);
		}
		return true;
	}

	// An integer enumeration of the wire: unreadable or out of range reads as 1, with a warning.
	int32 ReadEnum(const FJsonVariant& Value, const TCHAR* EnumName, int32 Min, int32 Max)
	{
		// Returned without being compared with Min and Max, so an enumeration read through here
		// needs 1 to be a value its users can handle.
		constexpr int32 Default = 1;
		int32 Number = 0;
		if (!JsonReadInt32(Value, Number))
		{
			LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::MediaService,
				u"Failed to deserialize {0} enum value from {1}. Used default value: {2}", EnumName,
				CapTextForLog(FJsonVariant::ToJsonString(Value)), Default);
			return Default;
		}
		// Both bounds are inclusive. With Min 0 and Max 5, a received 5 is returned as it is,
		// while 9 is logged and becomes 1. The message as a whole still reads, so a newer server's
		// unknown value doesn't cost the client the other fields.
		if (Number < Min || Number > Max)
		{
			LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::MediaService,
				u"Failed to map {0} enum value to {1}. Used default value: {2}", EnumName, Number, Default);
			return Default;
		}
		return Number;
	}

	// Missing or null stays unset; anything else reads by ReadEnum's rule.
	TMaybe<int32> ReadOptionalEnum(const FJsonVariant& Value, const TCHAR* EnumName, int32 Min, int32 Max)
	{
		if (IsAbsent(Value))
		{
			return TMaybe<int32>();
		}
		return TMaybe<int32>(ReadEnum(Value, EnumName, Min, Max));
	}

	TMaybe<int32> ReadOptionalMuteReason(const FJsonVariant& Value)
	{
		return ReadOptionalEnum(Value, u"LibRtc::EMuteReason", static_cast<int32>(EMuteReason::Min),
			static_cast<int32>(EMuteReason::Max));
	}

	// The three flags are required and fail the read; the two reasons are optional and can't fail
	// it. They are read last, so a status that is refused for its flags logs no enumeration
	// warning.
	bool ReadUserStatus(const FJsonVariant& Value, FUserStatus& Out)
	{
		const FJsonObject* Status = AsObject(Value);
		if (!Status || !JsonReadUInt32(Field(*Status, u"is_muted"), Out.IsMuted)
			|| !JsonReadUInt32(Field(*Status, u"is_audio_only"), Out.IsAudioOnly)
			|| !JsonReadUInt32(Field(*Status, u"is_screencast"), Out.IsScreencast))
		{
			return false;
		}
		Out.AudioMutedReason = ReadOptionalMuteReason(Field(*Status, u"audio_muted_reason"));
		Out.ReasonEnum = ReadOptionalEnum(Field(*Status, u"reason_enum"), u"LibRtc::EVideoOffReason",
			static_cast<int32>(EVideoOffReason::Min), static_cast<int32>(EVideoOffReason::Max));
		return true;
	}

	bool ReadIceServers(const FJsonVariant& Value, TArray<FIceServer>& Out)
	{
		const FJsonArray* Array = AsArray(Value);
		if (!Array)
		{
			return false;
		}
		for (const FJsonVariant& Element : *Array)
		{
			const FJsonObject* Server = AsObject(Element);
			FIceServer Entry;
			// Server is tested first because the field reads dereference it; the || chain stops at
			// the first failure. All three strings are required, so a server entry without a
			// username or credential refuses the whole list.
			if (!Server || !JsonReadString(Field(*Server, u"urls"), Entry.Urls)
				|| !JsonReadString(Field(*Server, u"username"), Entry.Username)
				|| !JsonReadString(Field(*Server, u"credential"), Entry.Credential))
			{
				return false;
			}
			Out.Add(std::move(Entry));
		}
		return true;
	}

	// An absent value is a success with bPresent false, which keeps "not sent" apart from an empty
	// array, where bPresent is true and Out gets nothing. A present value of another kind fails,
	// with bPresent already set to true.
	bool ReadPowerMode(const FJsonVariant& Value, bool& bPresent, TArray<FPowerMode>& Out)
	{
		bPresent = !IsAbsent(Value);
		if (!bPresent)
		{
			return true;
		}
		const FJsonArray* Array = AsArray(Value);
		if (!Array)
		{
			return false;
		}
		for (const FJsonVariant& Element : *Array)
		{
			const FJsonObject* Mode = AsObject(Element);
			FPowerMode Entry;
			double Scale = 0.0;
			// The scale is checked in the negated form so that NaN is refused too: every
			// comparison with NaN is false, and the ! turns that into a failure. The bound keeps
			// the later cast to float defined, since a double such as 1e39 is beyond FLT_MAX,
			// about 3.4e38.
			if (!Mode || !JsonReadUInt32(Field(*Mode, u"battery_level"), Entry.BatteryLevel)
				|| !JsonReadDouble(Field(*Mode, u"scale"), Scale) || !(std::fabs(Scale) <= static_cast<double>(FLT_MAX))
				|| !JsonReadUInt32(Field(*Mode, u"fps"), Entry.Fps))
			{
				return false;
			}
			Entry.Scale = static_cast<float>(Scale);
			Out.Add(Entry);
		}
		return true;
	}

	// Follows ReadPowerMode's rule for absent, empty and wrong kinds. Each element is an object of
	// which only "ssrc" is taken, as a signed number, unlike the unsigned SSRCs elsewhere in the
	// join response.
	bool ReadReservedStreams(const FJsonVariant& Value, bool& bPresent, TArray<int32>& Out)
	{
		bPresent = !IsAbsent(Value);
		if (!bPresent)
		{
			return true;
		}
		const FJsonArray* Array = AsArray(Value);
		if (!Array)
		{
			return false;
		}
		for (const FJsonVariant& Element : *Array)
		{
			const FJsonObject* Stream = AsObject(Element);
			int32 Ssrc = 0;
			if (!Stream || !JsonReadInt32(Field(*Stream, u"ssrc"), Ssrc))
			{
				return false;
			}
			Out.Add(Ssrc);
		}
		return true;
	}

	// The join response's values that the client writes into the media server's offer on the
	// server's word (SdpOffer.cpp): each must fit its grammar there, or a server could add lines of
	// its choosing to the description. Empty stands for "not given": a refusal carries them empty.
	bool IsAsciiLetterOrDigit(TCHAR Unit)
	{
		// Compares ranges instead of calling isalnum, so the answer doesn't depend on the locale,
		// and letters beyond ASCII are refused.
		return (Unit >= u'0' && Unit <= u'9') || (Unit >= u'a' && Unit <= u'z') || (Unit >= u'A' && Unit <= u'Z');
	}

	// ice-ufrag and ice-pwd: MinLength to 256 of ALPHA / DIGIT / "+" / "/".
	bool IsIceText(const FString& Text, int32 MinLength)
	{
		if (Text.IsEmpty())
		{
			return true;
		}
		// Checked before the characters are scanned, which bounds the loop to 256 steps whatever
		// the server sends.
		if (Text.Len() < MinLength || Text.Len() > 256)
		{
			return false;
		}
		for (int32 Index = 0; Index < Text.Len(); ++Index)
		{
			const TCHAR Unit = Text[Index];
			if (!IsAsciiLetterOrDigit(Unit) && Unit != u'+' && Unit != u'/')
			{
				return false;
			}
		}
		return true;
	}

	// A hash function's name (letters, digits and '-'), one blank, then hexadecimal byte pairs
	// joined by ':' (64 at most, SHA-512's).
	bool IsFingerprintText(const FString& Text)
	{
		if (Text.IsEmpty())
		{
			return true;
		}
		// Takes the first blank. None at all gives a negative index and a leading one gives 0, so
		// Blank < 1 refuses both; the upper limit allows names of up to 32 characters. A second
		// blank would fall among the digits and be refused there.
		const int32 Blank = Text.Find(u" ");
		if (Blank < 1 || Blank > 32)
		{
			return false;
		}
		for (int32 Index = 0; Index < Blank; ++Index)
		{
			if (!IsAsciiLetterOrDigit(Text[Index]) && Text[Index] != u'-')
			{
				return false;
			}
		}
		const int32 Digits = Text.Len() - Blank - 1;
		// N pairs joined by colons take 3N - 1 characters, so Digits + 1 must divide by 3.
		// "sha-256" puts the blank at 7, and its 32 pairs give 95 digits: 96 % 3 is 0, so it
		// passes. A trailing colon makes that 96, and 97 % 3 is 1, so it is refused. The limit of
		// 64 pairs is 191.
		if (Digits < 2 || Digits > 64 * 3 - 1 || (Digits + 1) % 3 != 0)
		{
			return false;
		}
		for (int32 Offset = 0; Offset < Digits; ++Offset)
		{
			const TCHAR Unit = Text[Blank + 1 + Offset];
			// Offsets 0 and 1 of each group of three hold hexadecimal digits and offset 2 holds
			// the colon. Either letter case is a matter for HexDigitValue, whose negative result
			// means "not a digit".
			if (Offset % 3 == 2 ? Unit != u':' : HexDigitValue(Unit) < 0)
			{
				return false;
			}
		}
		return true;
	}

	// An address literal of the family (AF_INET or AF_INET6), as the candidate line's
	// connection-address.
	bool IsAddressText(const FString& Text, int Family)
	{
		if (Text.IsEmpty())
		{
			return true;
		}
		char Narrow[INET6_ADDRSTRLEN] = {};
		// Equality is refused as well, so at least one zero of the initialised buffer is left to
		// end the string for inet_pton.
		if (Text.Len() >= static_cast<int32>(sizeof(Narrow)))
		{
			return false;
		}
		for (int32 Index = 0; Index < Text.Len(); ++Index)
		{
			const TCHAR Unit = Text[Index];
			// Only printable ASCII may reach the cast. Without this a wider unit would be cut to
			// its low byte and might turn into a valid character, and an embedded zero would end
			// the text early, hiding whatever follows it from inet_pton.
			if (Unit <= u' ' || Unit > u'~')
			{
				return false;
			}
			Narrow[Index] = static_cast<char>(Unit);
		}
		// Sized for the larger family, so it also holds the 4 bytes of an IPv4 address. The bytes
		// are thrown away: only the verdict counts.
		unsigned char Bytes[sizeof(in6_addr)];
		return inet_pton(Family, Narrow, Bytes) == 1;
	}

	// The ports are read as 32-bit numbers, so 70000 gets through JsonReadUInt32 and is stopped
	// here. 0 passes.
	bool IsPort(uint32 Port)
	{
		return Port <= 65535u;
	}

	// Works on the filled message, so it can only run after all these fields have been read. The
	// minimum lengths, 4 for the ufrag and 22 for the password, are those of the ICE grammar.
	bool HasSdpSafeValues(const FJoinResMessage& Message)
	{
		return IsIceText(Message.IceUfrag, 4) && IsIceText(Message.IcePwd, 22) && IsFingerprintText(Message.Fingerprint)
			&& IsAddressText(Message.Ipv4, AF_INET) && IsAddressText(Message.Ipv6, AF_INET6) && IsPort(Message.UdpPort)
			&& IsPort(Message.SslTcpPort) && IsPort(Message.TcpPort);
	}

	TMaybe<FString> Key(const TCHAR* Name)
	{
		return TMaybe<FString>(FString(Name));
	}

	// Closes only the outermost object, the one BeginMessage opened. A writer that opens a nested
	// object must end it itself before calling this.
	FString Finish(FJsonWriter& Writer)
	{
		Writer.EndObject();
		FString Text;
		Writer.TakeOutput(Text);
		return Text;
	}

	// Leaves the object open for the caller's fields; each call needs one Finish on the same
	// writer.
	void BeginMessage(FJsonWriter& Writer, const TCHAR* Type)
	{
		Writer.BeginObject();
		Writer.WriteStringField(Key(u"type"), FString(Type));
	}
} // namespace

const TCHAR* MessageTypeName(EMediaServiceMessageType Type)
{
	const int32 Index = static_cast<int32>(Type);
	// A value outside the table, Count included, gives an empty string instead of reading past the
	// end.
	return Index >= 0 && Index < static_cast<int32>(EMediaServiceMessageType::Count) ? TypeNames[Index] : u"";
}

// The inverse of MessageTypeName. A name that isn't in the table gives an unset result, so the
// caller can tell an unknown message from a known one that fails to read.
TMaybe<EMediaServiceMessageType> FindMessageType(FStringView Type)
{
	for (int32 Index = 0; Index < static_cast<int32>(EMediaServiceMessageType::Count); ++Index)
	{
		if (Type.Equals(FStringView(TypeNames[Index])))
		{
			return TMaybe<EMediaServiceMessageType>(static_cast<EMediaServiceMessageType>(Index));
		}
	}
	return TMaybe<EMediaServiceMessageType>();
}

bool FJoinResMessage::HasOption(const TCHAR* Name) const
{
	for (const FString& Option : Options)
	{
		if (Option == Name)
		{
			return true;
		}
	}
	return false;
}

bool ReadUserRecord(const FJsonVariant& Root, FUserRecord& Out)
{
	const FJsonObject* User = AsObject(Root);
	if (!User)
	{
		return false;
	}
	// AsObject turns a missing or mistyped "ssrc" into null, which the first test of the chain
	// below catches before any dereference.
	const FJsonObject* Ssrc = AsObject(Field(*User, u"ssrc"));
	return Ssrc && JsonReadUInt32(Field(*Ssrc, u"video"), Out.VideoSsrc)
		&& JsonReadUInt32(Field(*Ssrc, u"audio"), Out.AudioSsrc) && JsonReadUInt32(Field(*Ssrc, u"rtx"), Out.RtxSsrc)
		&& ReadUserStatus(Field(*User, u"status"), Out.Status) && ReadStringMap(Field(*User, u"metadata"), Out.Metadata)
		&& JsonReadString(Field(*User, u"user_token"), Out.UserToken);
}

// The ReadMessage overloads don't look at "type" themselves: the caller must already have matched
// it to the struct. This one returns true only if every required field reads and the values pass
// HasSdpSafeValues. That check comes last, so on false Out may hold refused text and must not be
// used.
bool ReadMessage(const FJsonVariant& Root, FJoinResMessage& Out)
{
	const FJsonObject* Message = AsObject(Root);
	if (!Message || !JsonReadString(Field(*Message, u"user_token"), Out.UserToken))
	{
		return false;
	}
	const FJsonObject* Ssrc = AsObject(Field(*Message, u"ssrc"));
	// The retransmission stream is "video_rtx" here but plain "rtx" in a user record. The two
	// simulcast arrays are required, though they may be empty; their lengths aren't compared.
	if (!Ssrc || !JsonReadUInt32(Field(*Ssrc, u"video"), Out.VideoSsrc) || !JsonReadUInt32(Field(*Ssrc, u"audio"), Out.AudioSsrc)
		|| !JsonReadUInt32(Field(*Ssrc, u"video_rtx"), Out.VideoRtxSsrc)
		|| !ReadUInt32Array(Field(*Ssrc, u"video_sim"), Out.VideoSimSsrcs)
		|| !ReadUInt32Array(Field(*Ssrc, u"video_sim_rtx"), Out.VideoSimRtxSsrcs))
	{
		return false;
	}
	const FJsonVariant& Video = Field(*Message, u"video");
	// Absent video is accepted and leaves the codec list alone. Once present, it must be an object
	// with a readable "codecs" array.
	Out.bHasVideoCodecs = !IsAbsent(Video);
	if (Out.bHasVideoCodecs)
	{
		const FJsonObject* VideoObject = AsObject(Video);
		if (!VideoObject || !JsonArrayToStringArray(Field(*VideoObject, u"codecs"), Out.VideoCodecs))
		{
			return false;
		}
	}
	if (!JsonReadUInt32(Field(*Message, u"udp_port"), Out.UdpPort)
		|| !JsonReadUInt32(Field(*Message, u"ssltcp_port"), Out.SslTcpPort)
		|| !JsonReadUInt32(Field(*Message, u"tcp_port"), Out.TcpPort))
	{
		return false;
	}
	// Can't fail the read: an unknown status becomes 1 with a warning, and the remaining fields
	// are still required whatever the status says.
	Out.Status = ReadEnum(Field(*Message, u"status"), u"LibRtc::FJoinResMessage::STATUS_TYPE",
		FJoinResMessage::AccessGranted, FJoinResMessage::UserTokenBanned);
	if (!JsonReadUInt32(Field(*Message, u"maxaveragebitrate"), Out.MaxAverageBitrate)
		|| !JsonReadUInt32(Field(*Message, u"ptime"), Out.PTime)
		|| !JsonReadUInt32(Field(*Message, u"video_max_bitrate_p2p"), Out.VideoMaxBitrateP2p)
		|| !JsonArrayToStringArray(Field(*Message, u"options"), Out.Options))
	{
		return false;
	}
	const FJsonObject* Ice = AsObject(Field(*Message, u"ice"));
	if (!Ice || !ReadIceServers(Field(*Ice, u"servers"), Out.IceServers) || !JsonReadString(Field(*Ice, u"ufrag"), Out.IceUfrag)
		|| !JsonReadString(Field(*Ice, u"pwd"), Out.IcePwd))
	{
		return false;
	}
	const FJsonObject* Fingerprint = AsObject(Field(*Message, u"fingerprint"));
	if (!Fingerprint || !JsonReadString(Field(*Fingerprint, u"fingerprint"), Out.Fingerprint))
	{
		return false;
	}
	return JsonArrayToStringArray(Field(*Message, u"users"), Out.Users) && JsonReadString(Field(*Message, u"ipv4"), Out.Ipv4)
		&& JsonReadString(Field(*Message, u"ipv6"), Out.Ipv6)
		&& ReadPowerMode(Field(*Message, u"power_mode"), Out.bHasPowerMode, Out.PowerMode)
		&& JsonReadBool(Field(*Message, u"abort_on_inactivity"), Out.bAbortOnInactivity)
		&& ReadReservedStreams(Field(*Message, u"reserved_audio_streams"), Out.bHasReservedAudioStreams,
			Out.ReservedAudioStreamSsrcs)
		&& HasSdpSafeValues(Out);
}

bool ReadMessage(const FJsonVariant& Root, FUserJoinedMessage& Out)
{
	// The joined user's fields sit at the root of the message, not in a member of their own, so
	// the root is passed on as the record.
	return ReadUserRecord(Root, Out.User);
}

bool ReadMessage(const FJsonVariant& Root, FUserLeftMessage& Out)
{
	const FJsonObject* Message = AsObject(Root);
	return Message && JsonReadString(Field(*Message, u"user_token"), Out.UserToken);
}

bool ReadMessage(const FJsonVariant& Root, FMuteAudioMessage& Out)
{
	const FJsonObject* Message = AsObject(Root);
	if (!Message || !JsonReadInt32(Field(*Message, u"is_muted"), Out.IsMuted)
		|| !JsonReadString(Field(*Message, u"user_token"), Out.UserToken))
	{
		return false;
	}
	// Stays unset when the sender gave no reason, so "none given" remains distinct from the
	// fallback 1.
	Out.ReasonEnum = ReadOptionalMuteReason(Field(*Message, u"reason_enum"));
	return true;
}

bool ReadMessage(const FJsonVariant& Root, FRemoteMuteAudioMessage& Out)
{
	const FJsonObject* Message = AsObject(Root);
	return Message && JsonReadInt32(Field(*Message, u"is_muted"), Out.IsMuted);
}

bool ReadMessage(const FJsonVariant& Root, FKickUserMessage& Out)
{
	const FJsonObject* Message = AsObject(Root);
	return Message && ReadOptionalString(Field(*Message, u"reason"), Out.Reason);
}

bool ReadMessage(const FJsonVariant& Root, FSttEnableMessage& Out)
{
	const FJsonObject* Message = AsObject(Root);
	return Message && JsonReadBool(Field(*Message, u"enabled"), Out.bEnabled)
		&& ReadOptionalString(Field(*Message, u"reason"), Out.Reason);
}

bool ReadMessage(const FJsonVariant& Root, FSttTextMessage& Out)
{
	const FJsonObject* Message = AsObject(Root);
	return Message && JsonReadString(Field(*Message, u"user_token"), Out.UserToken)
		&& JsonReadString(Field(*Message, u"text"), Out.Text) && JsonReadBool(Field(*Message, u"is_final"), Out.bIsFinal);
}

bool ReadMessage(const FJsonVariant& Root, FTransferMessage& Out)
{
	const FJsonObject* Message = AsObject(Root);
	return Message && JsonReadString(Field(*Message, u"url"), Out.Url) && JsonReadString(Field(*Message, u"ticket"), Out.Ticket);
}

bool ReadMessage(const FJsonVariant& Root, FAudioOnlyMessage& Out)
{
	const FJsonObject* Message = AsObject(Root);
	if (!Message || !JsonReadInt32(Field(*Message, u"is_audio_only"), Out.IsAudioOnly)
		|| !JsonReadString(Field(*Message, u"user_token"), Out.UserToken))
	{
		return false;
	}
	// Unlike the reason in mute_audio, this one has no unset state: it always goes through
	// ReadEnum, and an unreadable value ends up as 1.
	Out.ReasonEnum = ReadEnum(Field(*Message, u"reason_enum"), u"LibRtc::EVideoOffReason",
		static_cast<int32>(EVideoOffReason::Min), static_cast<int32>(EVideoOffReason::Max));
	return true;
}

bool ReadMessage(const FJsonVariant& Root, FScreencastMessage& Out)
{
	const FJsonObject* Message = AsObject(Root);
	return Message && JsonReadUInt32(Field(*Message, u"is_screencast"), Out.IsScreencast)
		&& JsonReadString(Field(*Message, u"user_token"), Out.UserToken);
}

bool ReadMessage(const FJsonVariant& Root, FNetworkStatusMessage&)
{
	// Nothing is taken from the message; any object will do.
	return AsObject(Root) != nullptr;
}

bool ReadMessage(const FJsonVariant& Root, FSpeakingStatusMessage& Out)
{
	const FJsonObject* Message = AsObject(Root);
	return Message && JsonReadString(Field(*Message, u"user_token"), Out.UserToken)
		&& JsonReadInt32(Field(*Message, u"is_speaking"), Out.IsSpeaking);
}

bool ReadMessage(const FJsonVariant& Root, FControlSecondaryMessage& Out)
{
	const FJsonObject* Message = AsObject(Root);
	return Message && JsonReadInt32(Field(*Message, u"enabled"), Out.Enabled)
		&& ReadOptionalInt32(Field(*Message, u"audio_sending_enabled"), Out.AudioSendingEnabled);
}

bool ReadMessage(const FJsonVariant& Root, FSubscribeResMessage& Out)
{
	const FJsonObject* Message = AsObject(Root);
	if (!Message || !ReadOptionalInt32(Field(*Message, u"message_id"), Out.MessageId))
	{
		return false;
	}
	Out.Status = ReadEnum(Field(*Message, u"status"), u"LibRtc::ESubscribeResStatus",
		static_cast<int32>(ESubscribeResStatus::Min), static_cast<int32>(ESubscribeResStatus::Max));
	return true;
}

bool ReadMessage(const FJsonVariant& Root, FAudioStreamMappingMessage& Out)
{
	const FJsonObject* Message = AsObject(Root);
	return Message && ReadStringMap(Field(*Message, u"mapping"), Out.Mapping);
}

FString WriteJoinMessage(const FJoinMessage& Message)
{
	FJsonWriter Writer;
	BeginMessage(Writer, u"join");
	Writer.WriteStringField(Key(u"ticket"), Message.Ticket);
	Writer.WriteStringField(Key(u"user_token"), Message.UserToken);
	WriteJsonStringArray(Writer, Key(u"options"), Message.Options);
	Writer.WriteStringField(Key(u"version"), FString(MediaServiceProtocolVersion));
	Writer.WriteKey(u"device");
	Writer.BeginObject();
	Writer.WriteStringField(Key(u"os"), Message.Device.Os);
	Writer.WriteStringField(Key(u"model"), Message.Device.Model);
	Writer.WriteStringField(Key(u"manufacturer"), Message.Device.Manufacturer);
	Writer.EndObject();
	Writer.WriteKey(u"status");
	Writer.BeginObject();
	// The first three status values are constants, so each join announces the client as muted and
	// audio-only whatever the caller passes. Only the video reason and the screencast flag come
	// from Message.
	Writer.WriteIntField(Key(u"is_muted"), 1);
	Writer.WriteIntField(Key(u"audio_muted_reason"), 1);
	Writer.WriteIntField(Key(u"is_audio_only"), 1);
	Writer.WriteUIntField(Key(u"reason_enum"), Message.StatusReasonEnum);
	Writer.WriteUIntField(Key(u"is_screencast"), Message.StatusIsScreencast);
	Writer.EndObject();
	Writer.WriteStringField(Key(u"connection_id"), Message.ConnectionId);
	// Without bData the whole member is left out, and bDataReliable has no effect.
	if (Message.bData)
	{
		Writer.WriteKey(u"data");
		Writer.BeginObject();
		Writer.WriteBoolField(Key(u"reliable"), Message.bDataReliable);
		Writer.WriteBoolField(Key(u"tlv"), true);
		Writer.EndObject();
	}
	Writer.WriteKey(u"video");
	Writer.BeginObject();
	Writer.WriteIntField(Key(u"width"), Message.VideoWidth);
	Writer.WriteIntField(Key(u"height"), Message.VideoHeight);
	WriteJsonStringArray(Writer, Key(u"codecs"), Message.VideoCodecs);
	Writer.EndObject();
	// Tests for a value, not for non-zero: a pool size of 0 is written, an unset one is omitted.
	if (Message.ReservedAudioStreamsMaxPoolSize.HasValue())
	{
		Writer.WriteIntField(Key(u"reserved_audio_streams_max_pool_size"), Message.ReservedAudioStreamsMaxPoolSize.Get());
	}
	return Finish(Writer);
}

FString WriteUserLeftMessage(const FString& UserToken)
{
	FJsonWriter Writer;
	BeginMessage(Writer, u"user_left");
	Writer.WriteStringField(Key(u"user_token"), UserToken);
	return Finish(Writer);
}

FString WriteMuteAudioMessage(uint32 IsMuted, const FString& UserToken, int32 ReasonEnum)
{
	FJsonWriter Writer;
	BeginMessage(Writer, u"mute_audio");
	Writer.WriteUIntField(Key(u"is_muted"), IsMuted);
	Writer.WriteStringField(Key(u"user_token"), UserToken);
	Writer.WriteIntField(Key(u"reason_enum"), ReasonEnum);
	return Finish(Writer);
}

FString WriteAudioOnlyMessage(uint32 IsAudioOnly, const FString& UserToken, int32 ReasonEnum)
{
	FJsonWriter Writer;
	BeginMessage(Writer, u"audio_only");
	Writer.WriteUIntField(Key(u"is_audio_only"), IsAudioOnly);
	Writer.WriteStringField(Key(u"user_token"), UserToken);
	Writer.WriteIntField(Key(u"reason_enum"), ReasonEnum);
	return Finish(Writer);
}

// The server's subscribe_res carries a field of the same name, "message_id", which ends up in
// FSubscribeResMessage::MessageId.
FString WriteSubscribeMessage(const FString& SenderToken, bool bAudio, bool bVideo, uint32 MessageId)
{
	FJsonWriter Writer;
	BeginMessage(Writer, u"subscribe");
	Writer.WriteStringField(Key(u"sender_token"), SenderToken);
	Writer.WriteBoolField(Key(u"audio"), bAudio);
	Writer.WriteBoolField(Key(u"video"), bVideo);
	Writer.WriteUIntField(Key(u"message_id"), MessageId);
	return Finish(Writer);
}

FString WriteBlockMessage(const FString& SenderToken, bool bBlock)
{
	FJsonWriter Writer;
	BeginMessage(Writer, u"block");
	Writer.WriteStringField(Key(u"sender_token"), SenderToken);
	Writer.WriteBoolField(Key(u"block"), bBlock);
	return Finish(Writer);
}

FString WriteSttEnableMessage(bool bEnabled, const TMaybe<FString>& Reason)
{
	FJsonWriter Writer;
	BeginMessage(Writer, u"stt_enable");
	Writer.WriteBoolField(Key(u"enabled"), bEnabled);
	// An unset reason leaves the member out, which the reader of stt_enable takes as unset again.
	// A reason that is set but empty is still written.
	if (Reason.HasValue())
	{
		Writer.WriteStringField(Key(u"reason"), Reason.Get());
	}
	return Finish(Writer);
}

FString WriteVideoResolutionMessage(const FString& UserToken, const FString& SenderToken, int32 Width, int32 Height, int32 Framerate)
{
	FJsonWriter Writer;
	BeginMessage(Writer, u"video_resolution");
	Writer.WriteStringField(Key(u"user_token"), UserToken);
	Writer.WriteStringField(Key(u"sender_token"), SenderToken);
	Writer.WriteKey(u"resolution");
	Writer.BeginObject();
	Writer.WriteIntField(Key(u"width"), Width);
	Writer.WriteIntField(Key(u"height"), Height);
	Writer.EndObject();
	// Belongs to the message itself: the nested "resolution" object, closed just before, holds
	// only width and height.
	Writer.WriteIntField(Key(u"framerate"), Framerate);
	return Finish(Writer);
}

FString WriteJoinUpdateMessage(const FString& Fingerprint)
{
	FJsonWriter Writer;
	BeginMessage(Writer, u"join_update");
	// Written as a plain string at the top level, whereas join_res wraps its own in an object that
	// is also named "fingerprint".
	Writer.WriteStringField(Key(u"fingerprint"), Fingerprint);
	return Finish(Writer);
}
} // namespace LibRtc
