// Reads arbitrary bytes as a pushed presence update. A payload read as whole has an
// account id and a record within a local presence's limits, and the record's join parts written
// as the update request writes them read back the same. The presence document reads alike from a
// tree its reader owns (texts moved out) and from one it shares (texts copied). The input is also a
// join text, as UTF-8 and with its bytes paired into units: read from the parser's events it must
// read exactly as through a whole tree, and so must the join texts of a payload.
#include "Backend/PresenceOperations.h"
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "JoinTextTreeReading.h"
#include "PushedPresenceReader.h"
#include "String/CharConversion.h"

#include <cstdint>
#include <string>

using namespace Zelk::Farlink;

namespace
{
// Unit for unit, where FString's own comparison ignores case.
bool SameUnits(const FString& A, const FString& B)
{
	return A.Len() == B.Len() && std::char_traits<TCHAR>::compare(*A, *B, static_cast<size_t>(A.Len())) == 0;
}

bool SameUnits(const TMaybe<FString>& A, const TMaybe<FString>& B)
{
	return A.HasValue() == B.HasValue() && (!A.HasValue() || SameUnits(A.Get(), B.Get()));
}

// The same pairs in the same order.
bool SameMaps(const TMaybe<FJsonStringMap>& A, const TMaybe<FJsonStringMap>& B)
{
	if (A.HasValue() != B.HasValue() || (A.HasValue() && A.Get().Num() != B.Get().Num()))
	{
		return false;
	}
	if (!A.HasValue())
	{
		return true;
	}
	auto Right = B.Get().begin();
	for (const auto& Left : A.Get())
	{
		if (!SameUnits(Left.Key, Right->Key) || !SameUnits(Left.Value, Right->Value))
		{
			return false;
		}
		++Right;
	}
	return true;
}

bool SameDocuments(const FPresenceDocument& A, const FPresenceDocument& B)
{
	if (!SameUnits(A.AccountId, B.AccountId) || A.Status != B.Status || A.PerNs.Num() != B.PerNs.Num())
	{
		return false;
	}
	for (int32 Index = 0; Index < A.PerNs.Num(); ++Index)
	{
		const FPresenceNamespaceEntry& Left = A.PerNs[Index];
		const FPresenceNamespaceEntry& Right = B.PerNs[Index];
		if (!SameUnits(Left.Ns, Right.Ns) || !SameUnits(Left.ProductId, Right.ProductId) || !SameUnits(Left.AppId, Right.AppId)
			|| Left.Status != Right.Status || Left.Activity.HasValue() != Right.Activity.HasValue()
			|| (Left.Activity.HasValue() && !SameUnits(Left.Activity.Get().Value, Right.Activity.Get().Value))
			|| !SameMaps(Left.Props, Right.Props) || Left.Conns.HasValue() != Right.Conns.HasValue())
		{
			return false;
		}
		if (!Left.Conns.HasValue())
		{
			continue;
		}
		const TArray<FPresenceConnection>& LeftConns = Left.Conns.Get();
		const TArray<FPresenceConnection>& RightConns = Right.Conns.Get();
		if (LeftConns.Num() != RightConns.Num())
		{
			return false;
		}
		for (int32 Conn = 0; Conn < LeftConns.Num(); ++Conn)
		{
			if (!SameUnits(LeftConns[Conn].Id, RightConns[Conn].Id) || !SameMaps(LeftConns[Conn].Props, RightConns[Conn].Props))
			{
				return false;
			}
		}
	}
	return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();

	FJsonVariant Owned;
	FJsonVariant Shared;
	const char* const Text = reinterpret_cast<const char*>(Data);
	const int32 Length = static_cast<int32>(Size);
	if (Size <= 65536 && ParseJsonUtf8(Text, Length, Owned))
	{
		Require(ParseJsonUtf8(Text, Length, Shared));
		const FJsonVariant OtherHolder = Shared;
		FPresenceDocument FromOwned;
		FPresenceDocument FromShared;
		const bool bOwnedRead = FPresenceDocument::FromJson(std::move(Owned), FromOwned);
		Require(bOwnedRead == FPresenceDocument::FromJson(std::move(Shared), FromShared));
		Require(!bOwnedRead || SameDocuments(FromOwned, FromShared));
	}

	if (Size <= 65536)
	{
		const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
		const FUtf8ToWide Converted(reinterpret_cast<const UTF8CHAR*>(Bytes.c_str()));
		Require(JoinTextReadingsAgree(FString(Converted.Get(), Converted.Length())));
		FString Units;
		for (size_t Index = 0; Index + 1 < Size; Index += 2)
		{
			Units.AppendChar(static_cast<TCHAR>(Data[Index] | (Data[Index + 1] << 8)));
		}
		Require(JoinTextReadingsAgree(Units));
		FJsonVariant Root;
		const FJsonObject* Props = nullptr;
		if (ParseJsonUtf8(Bytes.data(), static_cast<int32>(Size), Root) && Root.GetIf<4>())
		{
			const FJsonVariant& PerNs = JsonObjectGetField(**Root.GetIf<4>(), u"perNs");
			const FJsonArray* Entries = PerNs.GetIf<5>() ? PerNs.GetIf<5>()->Get() : nullptr;
			const FJsonVariant* Entry = Entries && Entries->Num() != 0 ? &(*Entries)[0] : nullptr;
			const FJsonVariant* PropsValue = Entry && Entry->GetIf<4>() ? &JsonObjectGetField(**Entry->GetIf<4>(), u"props") : nullptr;
			Props = PropsValue && PropsValue->GetIf<4>() ? PropsValue->GetIf<4>()->Get() : nullptr;
		}
		if (Props)
		{
			for (const FJsonObject::FPair& Member : *Props)
			{
				if (const FString* Text = Member.Value.GetIf<3>())
				{
					Require(JoinTextReadingsAgree(*Text));
				}
			}
		}
	}

	const FPushedPresenceContext Context{FString(u"product-1"), FString(u"deployment-1"), FString(u"Product One")};
	FString AccountId;
	FPresenceRecord Record;
	if (ReadPushedPresence(Context, FuzzInputBytes(Data, Size), AccountId, Record))
	{
		Require(Record.RichText.Len() <= PresenceMaxRichTextLength);
		Require(Record.Records.Num() <= PresenceMaxRecords);
		Require(static_cast<int32>(Record.Status) >= 0 && static_cast<int32>(Record.Status) <= 4);
		for (const FPresenceJoinData* Join : {&Record.Session, &Record.Lobby})
		{
			FPresenceJoinData Again;
			Require(ReadPresenceJoinDataText(WritePresenceJoinDataText(*Join), Again));
			Require(PresenceJoinDataEqual(*Join, Again));
		}
	}
	return 0;
}
