// The join text read through a whole tree, as presence once read it: the reference that the
// reading from the parser's events must agree with on every text (the tests and the pushed
// presence fuzz target hold the two side by side).
#pragma once

#include "Json/JsonVariant.h"
#include "Presence/PresenceTypes.h"

namespace Zelk::Farlink
{
inline bool ReadPresenceJoinDataTextByTree(const FString& Text, FPresenceJoinData& Out)
{
	FJsonVariant Root;
	if (Text.IsEmpty() || !ParseJsonText(Text, Root))
	{
		return false;
	}
	const TStrongPtr<FJsonObject>* const Object = Root.GetIf<4>();
	if (!Object || !*Object)
	{
		return false;
	}
	const FJsonVariant& VersionValue = JsonObjectGetField(**Object, u"version");
	int32 Version = 0;
	if (VersionValue.GetKind() != EJsonVariantKind::Number || !JsonReadInt32(VersionValue, Version) || (Version != 1 && Version != 2))
	{
		return false;
	}
	const FJsonVariant& IdValue = JsonObjectGetField(**Object, u"id");
	const EJsonVariantKind IdKind = IdValue.GetKind();
	if (IdKind != EJsonVariantKind::Null && IdKind != EJsonVariantKind::String)
	{
		return false;
	}
	const FJsonVariant& JoinableValue = JsonObjectGetField(**Object, u"joinable");
	const FString* const JoinableText = JoinableValue.GetIf<3>();
	if (!JoinableText && JoinableValue.GetKind() != EJsonVariantKind::Null)
	{
		return false;
	}
	FPresenceJoinData Data;
	if (IdKind == EJsonVariantKind::String)
	{
		Data.Id = *IdValue.GetIf<3>();
	}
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
	Out = std::move(Data);
	return true;
}

// The same answer and, when read, the same join part (ids unit for unit).
inline bool JoinTextReadingsAgree(const FString& Text)
{
	FPresenceJoinData ByEvents;
	FPresenceJoinData ByTree;
	const bool bByEvents = ReadPresenceJoinDataText(Text, ByEvents);
	const bool bByTree = ReadPresenceJoinDataTextByTree(Text, ByTree);
	return bByEvents == bByTree && (!bByEvents || PresenceJoinDataEqual(ByEvents, ByTree));
}
} // namespace Zelk::Farlink
