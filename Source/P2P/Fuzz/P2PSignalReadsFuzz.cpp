// Reads arbitrary bytes as a received signal: its envelope (from the bytes themselves, as pushed), then its payload as a
// connection request and as an acceptance, and as an offer's or answer's description. Whatever
// reads as valid writes back to text that reads again to the same values; a request's socket name
// is a valid socket id of at most 32 characters.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "P2P/P2PSignaling.h"
#include "String/CharConversion.h"

#include <cstdint>
#include <string>

using namespace Zelk::Farlink;

namespace
{
bool SameText(const FString& Lhs, const FString& Rhs)
{
	return Lhs.Len() == Rhs.Len() && (Lhs.IsEmpty() || Lhs.Find(*Rhs, ESearchCase::CaseSensitive) == 0);
}

void CheckEnvelope(TArrayView<const uint8> Bytes)
{
	FP2PSignalEnvelope Read;
	if (FP2PSignalEnvelope::Read(Bytes, Read) != FP2PSignalEnvelope::EReadResult::Valid)
	{
		return;
	}
	Require(Read.EnvelopeVersion >= FP2PSignalEnvelope::CurrentVersion && !Read.Payload.IsEmpty());
	FP2PSignalEnvelope Again;
	Require(FP2PSignalEnvelope::Read(FuzzBytesOf(FuzzUtf8Of(Read.ToJson())), Again) == FP2PSignalEnvelope::EReadResult::Valid);
	Require(Again.EnvelopeVersion == Read.EnvelopeVersion);
	Require(Again.MessageId == Read.MessageId);
	Require(SameText(Again.Payload, Read.Payload));
	Require(Again.SessionGuid == Read.SessionGuid || !Read.SessionGuid.IsValid());
}

void CheckConnectionPayload(const FString& Text, bool bRequest)
{
	FP2PConnectionPayload Read;
	if (FP2PConnectionPayload::Read(Text, bRequest, Read) != FP2PConnectionPayload::EReadResult::Valid)
	{
		return;
	}
	Require(Read.RouteId >= 0 && Read.RouteId < 256);
	Require(Read.Version == 1 || Read.Version == 2);
	Require(Read.MinimumApiVersion.HasValue() == Read.MaximumApiVersion.HasValue());
	if (bRequest)
	{
		Require(Read.SocketName.Len() <= FP2PConnectionPayload::MaxSocketNameLength && Read.SocketId().IsValid());
	}
	FP2PConnectionPayload Again;
	Require(FP2PConnectionPayload::Read(Read.ToJson(bRequest), bRequest, Again) == FP2PConnectionPayload::EReadResult::Valid);
	Require(Again.RouteId == Read.RouteId && Again.Version == Read.Version);
	Require(Again.MinimumApiVersion.HasValue() == Read.MinimumApiVersion.HasValue());
	Require(!bRequest || SameText(Again.SocketName, Read.SocketName));
}

void CheckSessionDescription(const FString& Text)
{
	FRtcSessionDescriptionMessage Read;
	if (!FRtcSessionDescriptionMessage::Read(Text, Read))
	{
		return;
	}
	FRtcSessionDescriptionMessage Again;
	Require(FRtcSessionDescriptionMessage::Read(Read.ToJson(), Again));
	Require(SameText(Again.Type, Read.Type) && SameText(Again.Data, Read.Data));
	// A type names a description only as one of the three words, in any case.
	const TMaybe<LibRtc::SdpType> Type = Read.ParseType();
	Require(!Type.HasValue() || Read.Type.Len() == 5 || Read.Type.Len() == 6 || Read.Type.Len() == 8);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	const FString Text = FuzzInputText(Data, Size);
	CheckEnvelope(FuzzInputBytes(Data, Size));
	CheckConnectionPayload(Text, true);
	CheckConnectionPayload(Text, false);
	CheckSessionDescription(Text);
	return 0;
}
