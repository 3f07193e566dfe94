/*
 * Compares presence records and turns statuses and join data into the texts used in logs and on
 * the wire. The update cycle uses the comparisons to skip a presence that has not changed. Join
 * data is written as a small versioned JSON object and read back from pushed presences, where the
 * older version is accepted too.
 */
#include "Presence/PresenceTypes.h"

#include "Json/JsonParseMembers.h"
#include "Json/JsonVariant.h"
#include "Json/JsonWriter.h"

#include <cstring>

namespace Zelk::Farlink
{
const TCHAR* PresenceStatusName(EPresenceStatus Status)
{
	switch (Status)
	{
	case EPresenceStatus::Offline:
		return u"Offline";
	case EPresenceStatus::Online:
		return u"Online";
	case EPresenceStatus::Away:
		return u"Away";
	case EPresenceStatus::ExtendedAway:
		return u"ExtendedAway";
	case EPresenceStatus::DoNotDisturb:
		return u"DoNotDisturb";
	}
	return u"";
}

// Offline yields null, as it is expressed by deleting the presence, so callers must test the
// result.
const TCHAR* PresenceStatusWireText(EPresenceStatus Status)
{
	switch (Status)
	{
	case EPresenceStatus::Online:
		return u"online";
	case EPresenceStatus::Away:
		return u"away";
	case EPresenceStatus::ExtendedAway:
		return u"xa";
	case EPresenceStatus::DoNotDisturb:
		return u"dnd";
	case EPresenceStatus::Offline:
		break;
	}
	return nullptr;
}

// These names are wire format as well: ReadPresenceJoinDataText matches incoming text against
// them, so renaming one breaks the exchange with other clients.
const TCHAR* PresenceJoinableText(EPresenceJoinable Joinable)
{
	switch (Joinable)
	{
	case EPresenceJoinable::NoGame:
		return u"NoGame";
	case EPresenceJoinable::Joinable:
		return u"Joinable";
	case EPresenceJoinable::JoinDisabled:
		return u"JoinDisabled";
	case EPresenceJoinable::GameIsFull:
		return u"GameIsFull";
	}
	return u"";
}

// Compares unit by unit, so a change of case alone counts as a change. The length test comes first
// and keeps memcmp within both buffers.
bool PresenceTextsEqual(const FString& A, const FString& B)
{
	return A.Len() == B.Len() && std::memcmp(*A, *B, sizeof(TCHAR) * static_cast<size_t>(A.Len())) == 0;
}

namespace
{
// An unset text and an empty one are different.
bool MaybeTextsEqual(const TMaybe<FString>& A, const TMaybe<FString>& B)
{
	if (A.HasValue() != B.HasValue())
	{
		return false;
	}
	return !A.HasValue() || PresenceTextsEqual(A.Get(), B.Get());
}
} // namespace

bool PresenceJoinDataEqual(const FPresenceJoinData& A, const FPresenceJoinData& B)
{
	if (A.Version != B.Version || !MaybeTextsEqual(A.Id, B.Id) || A.Joinable.HasValue() != B.Joinable.HasValue())
	{
		return false;
	}
	return !A.Joinable.HasValue() || A.Joinable.Get() == B.Joinable.Get();
}

bool PresenceRecordsEqual(const FPresenceRecord& A, const FPresenceRecord& B)
{
	if (A.Status != B.Status || !PresenceJoinDataEqual(A.Session, B.Session) || !PresenceJoinDataEqual(A.Lobby, B.Lobby)
		|| !PresenceTextsEqual(A.RichText, B.RichText) || !PresenceTextsEqual(A.ProductId, B.ProductId)
		|| !PresenceTextsEqual(A.ProductName, B.ProductName) || !PresenceTextsEqual(A.ProductVersion, B.ProductVersion)
		|| !PresenceTextsEqual(A.Platform, B.Platform) || !PresenceTextsEqual(A.IntegratedPlatform, B.IntegratedPlatform)
		|| A.Records.Num() != B.Records.Num())
	{
		return false;
	}
	// With equal counts and unique keys, finding each of A's keys in B proves that both hold the
	// same set; order does not matter.
	for (const auto& Pair : A.Records)
	{
		const FString* Other = B.Records.Find(Pair.Key);
		if (!Other || !PresenceTextsEqual(Pair.Value, *Other))
		{
			return false;
		}
	}
	return true;
}

FString WritePresenceJoinDataText(const FPresenceJoinData& Data)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	// Version 2 is written whatever Data.Version says, giving for example
	// {"version":2,"id":"abc","joinable":"Joinable"}.
	Writer.WriteIntField(FString(u"version"), 2);
	if (Data.Id.HasValue())
	{
		Writer.WriteStringField(FString(u"id"), Data.Id.Get());
	}
	if (Data.Joinable.HasValue())
	{
		Writer.WriteStringField(FString(u"joinable"), FString(PresenceJoinableText(Data.Joinable.Get())));
	}
	Writer.EndObject();
	FString Out;
	Writer.TakeOutput(Out);
	return Out;
}

bool ReadPresenceJoinDataText(const FString& Text, FPresenceJoinData& Out)
{
	// Three members of a flat object, read per pushed update for each of two join texts: taken
	// from the parser's events rather than from a tree built and thrown away.
	static constexpr FJsonMemberKey Names[] = {FJsonMemberKey(u"version"), FJsonMemberKey(u"id"), FJsonMemberKey(u"joinable")};
	FJsonVariant Values[3];
	// Values are filled in the order of Names, so the indexes below depend on it.
	if (Text.IsEmpty() || !ParseJsonTextMembers(Text, Names, Values))
	{
		return false;
	}
	const FJsonVariant& VersionValue = Values[0];
	int32 Version = 0;
	if (VersionValue.GetKind() != EJsonVariantKind::Number || !JsonReadInt32(VersionValue, Version) || (Version != 1 && Version != 2))
	{
		return false;
	}
	// Null means not given; any other kind that is not a string refuses the whole text.
	FString* const IdText = Values[1].GetIf<3>();
	if (!IdText && Values[1].GetKind() != EJsonVariantKind::Null)
	{
		return false;
	}
	const FString* const JoinableText = Values[2].GetIf<3>();
	if (!JoinableText && Values[2].GetKind() != EJsonVariantKind::Null)
	{
		return false;
	}
	FPresenceJoinData Data;
	if (IdText)
	{
		Data.Id = std::move(*IdText);
	}
	// In version 1 an id alone means joinable: {"version":1,"id":"abc"} reads as Joinable, and a
	// joinable text is ignored.
	if (Version == 1)
	{
		if (Data.Id.HasValue())
		{
			Data.Joinable = EPresenceJoinable::Joinable;
		}
	}
	else if (JoinableText)
	{
		bool bKnown = false;
		// The range covers the four EPresenceJoinable values; a new one needs a higher bound. An
		// unknown text is refused, not ignored.
		for (int32 Value = 0; Value <= 3; ++Value)
		{
			const EPresenceJoinable Candidate = static_cast<EPresenceJoinable>(Value);
			if (*JoinableText == PresenceJoinableText(Candidate))
			{
				Data.Joinable = Candidate;
				bKnown = true;
				break;
			}
		}
		if (!bKnown)
		{
			return false;
		}
	}
	// Out is written only here, so a refused text leaves it unchanged.
	Out = std::move(Data);
	return true;
}
} // namespace Zelk::Farlink
