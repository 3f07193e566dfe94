/*
 * Turns peer-to-peer signalling messages into JSON and back, and keeps the state of signals that
 * are queued, sent or acknowledged. An envelope carries a session id, a message id and a payload,
 * which it holds as JSON text, the form the other message types read and write. The readers report
 * failure through their results, separating text of the wrong shape from values that are out of
 * range or too old. The signalling state joins a fixed ring of waiting signals, a list of sent
 * ones kept until acknowledged, and a bounded set of session records.
 */
#include "P2P/P2PSignaling.h"

#include "Json/JsonVariant.h"
#include "Json/JsonWriter.h"

namespace Zelk::Farlink
{
namespace
{
// Indexed by the value of EP2PSignalingMessageType, so the order must follow the enum. The two
// lookups below use the count 8 directly and must change along with the table.
constexpr const TCHAR* SignalingTypeTexts[] = {
	u"com.zelkgames.p2p.request_connection",
	u"com.zelkgames.p2p.leave_connection",
	u"com.zelkgames.p2p.accept_connection",
	u"com.zelkgames.p2p.connection_offer",
	u"com.zelkgames.p2p.connection_answer",
	u"com.zelkgames.p2p.connection_candidate_addresses",
	u"com.zelkgames.p2p.connection_renegotiate",
	u"com.zelkgames.p2p.acknowledge_messages",
};

// The member as a 64-bit integer; false when it is absent or not a number.
bool ReadInt64Member(const FJsonObject& Object, FJsonMemberKey Name, int64& Out)
{
	return JsonReadInt64(JsonObjectGetField(Object, Name), Out);
}

bool IsAbsent(const FJsonObject& Object, FJsonMemberKey Name)
{
	// A lookup that misses answers the shared null; a member written as null is another value.
	return &JsonObjectGetField(Object, Name) == &FJsonVariant::SharedNull();
}

// An optional integer member: absent is fine, present must be a 32-bit integer.
bool ReadOptionalInt32Member(const FJsonObject& Object, FJsonMemberKey Name, TMaybe<int32>& Out)
{
	// Out is left as it was when the member is absent, so the caller has to pass it in empty.
	if (IsAbsent(Object, Name))
	{
		return true;
	}
	int32 Value = 0;
	if (!JsonReadInt32(JsonObjectGetField(Object, Name), Value))
	{
		return false;
	}
	Out = Value;
	return true;
}

// Equal ignoring case: description types are compared so.
bool EqualsCaseless(const FString& A, const TCHAR* B)
{
	const FString Other(B);
	// A match at position 0 alone would accept a longer text such as "offers"; the equal lengths
	// make it a match of the whole.
	return A.Len() == Other.Len() && A.Find(*Other, ESearchCase::IgnoreCase) == 0;
}
} // namespace

const TCHAR* SignalingMessageTypeText(EP2PSignalingMessageType Type)
{
	const int32 Index = static_cast<int32>(Type);
	return Index >= 0 && Index < 8 ? SignalingTypeTexts[Index] : u"Unknown";
}

TMaybe<EP2PSignalingMessageType> FindSignalingMessageType(const FString& Text)
{
	for (int32 Index = 0; Index < 8; ++Index)
	{
		if (Text == SignalingTypeTexts[Index])
		{
			return static_cast<EP2PSignalingMessageType>(Index);
		}
	}
	return TMaybe<EP2PSignalingMessageType>();
}

FString FP2PSignalEnvelope::ToJson() const
{
	// Payload goes in unquoted and must already be valid JSON, for example
	// {"v":1,"g":"...","i":7,"p":{...}}. It is appended after the formatting, so a percent sign in
	// it is not taken for a format specifier.
	return FString::Printf(u"{\"v\":%u,\"g\":\"%s\",\"i\":%lld,\"p\":", EnvelopeVersion, *SessionGuid.ToString(EGlobalIdFormat::Base64Url22),
			   static_cast<long long>(MessageId))
		+ Payload + FString(u"}");
}

FP2PSignalEnvelope::EReadResult FP2PSignalEnvelope::Read(TArrayView<const uint8> Text, FP2PSignalEnvelope& Out)
{
	FJsonVariant Root;
	TStrongPtr<FJsonObject> Object;
	if (Text.IsEmpty() || !ParseJsonUtf8(reinterpret_cast<const char*>(Text.GetData()), Text.Num(), Root)
		|| !FJsonVariant::TryGetAlternative4(Root, Object))
	{
		return EReadResult::InvalidFormat;
	}
	int64 Version = 0;
	FString Guid;
	int64 MessageId = 0;
	// For "p" presence is enough, and an explicit null counts as present. Out is not touched until
	// all four members have passed.
	if (!ReadInt64Member(*Object, u"v", Version) || !JsonReadString(JsonObjectGetField(*Object, u"g"), Guid)
		|| !ReadInt64Member(*Object, u"i", MessageId) || IsAbsent(*Object, u"p"))
	{
		return EReadResult::InvalidFormat;
	}
	// Compared as an unsigned 32-bit number: a negative version counts as a large one.
	Out.EnvelopeVersion = static_cast<uint32>(Version);
	// Cleared first, so that an id left in Out from an earlier use is not mistaken for this
	// message's.
	Out.SessionGuid = FGlobalId();
	FGlobalId::ParseExact(Guid, EGlobalIdFormat::Base64Url22, Out.SessionGuid);
	Out.MessageId = MessageId;
	Out.Payload = FJsonVariant::ToJsonString(JsonObjectGetField(*Object, u"p"));
	// Only older versions are refused; a newer one is accepted. Out is already filled here, so the
	// caller can still look at what an incompatible message held.
	if (Out.EnvelopeVersion < CurrentVersion || Out.Payload.IsEmpty())
	{
		return EReadResult::Incompatible;
	}
	return EReadResult::Valid;
}

FString FP2PConnectionPayload::ToJson(bool bRequest) const
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteIntField(FString(u"v"), Version);
	// The optional bounds are left out when unset, not written as null. Read takes both or
	// neither, so they should be set together.
	if (MinimumApiVersion.HasValue())
	{
		Writer.WriteIntField(FString(u"m"), MinimumApiVersion.Get());
	}
	if (MaximumApiVersion.HasValue())
	{
		Writer.WriteIntField(FString(u"a"), MaximumApiVersion.Get());
	}
	if (bRequest)
	{
		Writer.WriteStringField(FString(u"s"), SocketName);
	}
	Writer.WriteInt64Field(FString(u"r"), RouteId);
	Writer.EndObject();
	FString Text;
	Writer.GetOutput(Text);
	return Text;
}

// Malformed means that the text or a member has the wrong shape, Invalid that a well-formed value
// breaks a rule. The same bRequest must be used as for writing, since only a request carries the
// socket name.
FP2PConnectionPayload::EReadResult FP2PConnectionPayload::Read(const FString& Text, bool bRequest, FP2PConnectionPayload& Out)
{
	FJsonVariant Root;
	TStrongPtr<FJsonObject> Object;
	if (Text.IsEmpty() || !ParseJsonText(Text, Root) || !FJsonVariant::TryGetAlternative4(Root, Object))
	{
		return EReadResult::Malformed;
	}
	// Drops the values of an earlier read, which absent optional members would otherwise leave in
	// place.
	Out = FP2PConnectionPayload();
	int64 Version = 0;
	if (!ReadInt64Member(*Object, u"v", Version) || !ReadOptionalInt32Member(*Object, u"m", Out.MinimumApiVersion)
		|| !ReadOptionalInt32Member(*Object, u"a", Out.MaximumApiVersion)
		|| (bRequest && !JsonReadString(JsonObjectGetField(*Object, u"s"), Out.SocketName)) || !ReadInt64Member(*Object, u"r", Out.RouteId))
	{
		return EReadResult::Malformed;
	}
	// Tested before the narrowing to 32 bits: 4294967297 would otherwise turn into 1 and pass.
	if (Version != 1 && Version != 2)
	{
		return EReadResult::Invalid;
	}
	Out.Version = static_cast<int32>(Version);
	if (Out.MinimumApiVersion.HasValue() != Out.MaximumApiVersion.HasValue())
	{
		return EReadResult::Invalid;
	}
	// The minimum must be 3 or 4, but the maximum has no upper bound of its own: 3 to 9 passes, 4
	// to 3 does not.
	if (Out.MinimumApiVersion.HasValue()
		&& (Out.MinimumApiVersion.Get() < 3 || Out.MinimumApiVersion.Get() > 4 || Out.MaximumApiVersion.Get() < Out.MinimumApiVersion.Get()))
	{
		return EReadResult::Invalid;
	}
	// SocketId() cuts the name at MaxSocketNameLength, so without the length test a longer name
	// could pass on its first characters.
	if (bRequest && (Out.SocketName.Len() > MaxSocketNameLength || !Out.SocketId().IsValid()))
	{
		return EReadResult::Invalid;
	}
	// Below 256 as an unsigned number: a negative id is out of range.
	if (static_cast<uint64>(Out.RouteId) >= 256)
	{
		// ProcessAsyncPackets keeps a route id in a uint8, so 255 is the highest that fits.
		return EReadResult::Invalid;
	}
	return EReadResult::Valid;
}

FP2PSocketId FP2PConnectionPayload::SocketId() const
{
	// Zero-filled with one character to spare, so a name of full length is still terminated. A
	// null character inside the name is replaced below like other bad ones, and so cannot end it
	// early.
	char Name[MaxSocketNameLength + 1] = {};
	for (int32 Index = 0; Index < SocketName.Len() && Index < MaxSocketNameLength; ++Index)
	{
		const TCHAR Char = (*SocketName)[Index];
		// Not a socket name character: the id comes out invalid.
		Name[Index] = Char > 0 && Char < 0x80 ? static_cast<char>(Char) : '/';
	}
	return FP2PSocketId::FromName(Name);
}

bool FP2PSignalingState::IsQueueEmpty() const
{
	return QueueReadIndex.load(std::memory_order_acquire) == QueueWriteIndex.load(std::memory_order_acquire);
}

int32 FP2PSignalingState::NumQueued() const
{
	const uint32 Read = QueueReadIndex.load(std::memory_order_acquire);
	const uint32 Write = QueueWriteIndex.load(std::memory_order_acquire);
	// QueueSlots is added first so that the subtraction does not go below zero once the write
	// index has wrapped. With 8 slots, read index 6 and write index 1, (1 + 8 - 6) % 8 gives 3.
	return static_cast<int32>((Write + QueueSlots - Read) % QueueSlots);
}

bool FP2PSignalingState::Enqueue(FP2PPendingAcknowledgementSignalDataMessage&& Message)
{
	const uint32 Write = QueueWriteIndex.load(std::memory_order_acquire);
	const uint32 Next = (Write + 1) % QueueSlots;
	// One slot stays unused, since equal indices already mean empty; the ring holds QueueSlots - 1
	// signals. When it is full, Message has not been moved from and the caller still has it.
	if (Next == QueueReadIndex.load(std::memory_order_acquire))
	{
		return false;
	}
	// The slot is filled before the new index is published, so a reader that sees the index also
	// sees the message. Neither index is claimed by compare and swap: this needs a single thread
	// adding and a single thread removing.
	QueuedSignals[Write] = std::move(Message);
	QueueWriteIndex.exchange(Next);
	return true;
}

// The queue must not be empty, which is not checked here. The reference is good only until
// Dequeue, which empties the slot.
const FP2PPendingAcknowledgementSignalDataMessage& FP2PSignalingState::PeekQueued() const
{
	return QueuedSignals[QueueReadIndex.load(std::memory_order_acquire)];
}

FP2PPendingAcknowledgementSignalDataMessage FP2PSignalingState::Dequeue()
{
	const uint32 Read = QueueReadIndex.load(std::memory_order_acquire);
	FP2PPendingAcknowledgementSignalDataMessage Message = std::move(QueuedSignals[Read]);
	// Emptied before the read index moves on, because from then on Enqueue may write to this slot.
	QueuedSignals[Read] = FP2PPendingAcknowledgementSignalDataMessage();
	QueueReadIndex.exchange((Read + 1) % QueueSlots);
	return Message;
}

// OutDropped is set only when a record had to make room, so that the caller can tell which session
// was forgotten; otherwise it is left alone.
FP2PSessionSignalingState& FP2PSignalingState::FindOrAddSession(const FGlobalId& SessionGuid, TMaybe<FGlobalId>& OutDropped)
{
	if (FP2PSessionSignalingState* Existing = SessionRecords.Find(SessionGuid))
	{
		return *Existing;
	}
	if (SessionRecords.Num() >= MaxSessionRecords)
	{
		const FGlobalId* Oldest = nullptr;
		double OldestTime = 0.0;
		for (const auto& Entry : SessionRecords)
		{
			// The strict comparison keeps the first record met when several share the oldest time.
			if (!Oldest || Entry.Value.LastActivityTime < OldestTime)
			{
				Oldest = &Entry.Key;
				OldestTime = Entry.Value.LastActivityTime;
			}
		}
		// Copied because Oldest points into the map, at the very key that Remove takes out.
		const FGlobalId Dropped = *Oldest;
		SessionRecords.Remove(Dropped);
		OutDropped = Dropped;
	}
	return *SessionRecords.GetOrInsert(SessionGuid);
}

double FP2PSignalingState::LastActivityTime() const
{
	// Zero is also the answer when there are no records.
	double Latest = 0.0;
	for (const auto& Entry : SessionRecords)
	{
		Latest = Entry.Value.LastActivityTime > Latest ? Entry.Value.LastActivityTime : Latest;
	}
	return Latest;
}

int32 FP2PSignalingState::NumSentOfSession(const FGlobalId& SessionGuid) const
{
	int32 Count = 0;
	for (const FP2PPendingAcknowledgementSignalDataMessage& Sent : SentSignals)
	{
		Count += Sent.SessionGuid == SessionGuid ? 1 : 0;
	}
	return Count;
}

void FP2PSignalingState::RemoveAcknowledged(const FGlobalId& SessionGuid, int64 LastId)
{
	TArray<FP2PPendingAcknowledgementSignalDataMessage> Kept;
	for (FP2PPendingAcknowledgementSignalDataMessage& Sent : SentSignals)
	{
		// An acknowledgement covers every message of its session up to LastId: of ids 3, 4 and 6,
		// LastId 4 leaves 6. Other sessions' messages stay, the order is kept, and a repeated
		// acknowledgement removes nothing more.
		if (!(Sent.SessionGuid == SessionGuid && Sent.MessageId <= LastId))
		{
			Kept.Add(std::move(Sent));
		}
	}
	// A fresh array: its storage fits what is left.
	SentSignals = std::move(Kept);
}

FString FRtcSessionDescriptionMessage::ToJson() const
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteStringField(FString(u"type"), Type);
	Writer.WriteStringField(FString(u"data"), Data);
	Writer.EndObject();
	FString Out;
	Writer.GetOutput(Out);
	return Out;
}

bool FRtcSessionDescriptionMessage::Read(const FString& Text, FRtcSessionDescriptionMessage& Out)
{
	FJsonVariant Root;
	TStrongPtr<FJsonObject> Object;
	// Out counts only when the result is true: Type may already be set when "data" fails to read.
	// The type text is not judged here but in ParseType.
	return !Text.IsEmpty() && ParseJsonText(Text, Root) && FJsonVariant::TryGetAlternative4(Root, Object)
		&& JsonReadString(JsonObjectGetField(*Object, u"type"), Out.Type) && JsonReadString(JsonObjectGetField(*Object, u"data"), Out.Data);
}

TMaybe<LibRtc::SdpType> FRtcSessionDescriptionMessage::ParseType() const
{
	if (EqualsCaseless(Type, u"offer"))
	{
		return LibRtc::SdpType::kOffer;
	}
	if (EqualsCaseless(Type, u"pranswer"))
	{
		return LibRtc::SdpType::kPrAnswer;
	}
	if (EqualsCaseless(Type, u"answer"))
	{
		return LibRtc::SdpType::kAnswer;
	}
	// Other texts give an empty result, "rollback" among them.
	return TMaybe<LibRtc::SdpType>();
}

} // namespace Zelk::Farlink
