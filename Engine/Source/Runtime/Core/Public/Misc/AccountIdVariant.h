// FAccountIdVariant: a user identity of either kind (a Zelk account or a product user), or unknown.
// Built from a handle, it keeps the handle only when the account-id registry holds it as that kind,
// so a stale, foreign or empty handle gives the unknown identity. A value type (a tagged union of
// plain handles) for one thread at a time; its validity test asks the registry, which any thread may.
#pragma once

#include "Containers/KeyTraits.h"
#include "CoreTypes.h"
#include "Hash/KeyHash.h"
#include "Misc/AccountIdRegistry.h"
#include "Templates/OneOf.h"

// The identity that names no user. All unknown identities are equal.
struct FUnknownAccountId
{
	friend bool operator==(FUnknownAccountId, FUnknownAccountId) { return true; }
};

// Alternative 0 is the unknown identity, 1 a Zelk account id, 2 a product user id. Two variants are
// equal when both are unknown, or both hold the same handle of the same kind.
class FAccountIdVariant : public TOneOf<FUnknownAccountId, QNV_ZelkAccountId, QNV_ProductUserId>
{
	using FUnion = TOneOf<FUnknownAccountId, QNV_ZelkAccountId, QNV_ProductUserId>;

public:
	static constexpr int64 UnknownIndex = 0;
	static constexpr int64 ZelkAccountIndex = 1;
	static constexpr int64 ProductUserIndex = 2;

	FAccountIdVariant() = default;
	explicit FAccountIdVariant(QNV_ZelkAccountId Handle)
		: FUnion(IsValidZelkAccountId(Handle) ? FUnion(TOneOfIndex<ZelkAccountIndex>{}, Handle) : FUnion())
	{
	}
	explicit FAccountIdVariant(QNV_ProductUserId Handle)
		: FUnion(IsValidProductUserId(Handle) ? FUnion(TOneOfIndex<ProductUserIndex>{}, Handle) : FUnion())
	{
	}

	// Whether the registry holds the handle now: false for the unknown identity, and for every
	// handle once the registry is torn down.
	bool IsValid() const
	{
		if (const QNV_ZelkAccountId* Zelk = GetIf<ZelkAccountIndex>())
		{
			return IsValidZelkAccountId(*Zelk);
		}
		if (const QNV_ProductUserId* ProductUser = GetIf<ProductUserIndex>())
		{
			return IsValidProductUserId(*ProductUser);
		}
		return false;
	}

	// The texts of an identity: the kind ("UNKNOWN", "ZELK", "PUID"); the id's text, empty for the
	// unknown identity or a handle the registry no longer holds; and "[KIND]id", the form that keys
	// identities in the social overlay's documents.
	FString KindToString() const
	{
		switch (ActiveIndex())
		{
		case ZelkAccountIndex:
			return FString(u"ZELK");
		case ProductUserIndex:
			return FString(u"PUID");
		default:
			return FString(u"UNKNOWN");
		}
	}
	FString IdToString() const
	{
		if (const QNV_ZelkAccountId* Zelk = GetIf<ZelkAccountIndex>())
		{
			return IsValidZelkAccountId(*Zelk) ? ZelkAccountIdToString(*Zelk) : FString();
		}
		if (const QNV_ProductUserId* ProductUser = GetIf<ProductUserIndex>())
		{
			return IsValidProductUserId(*ProductUser) ? ProductUserIdToString(*ProductUser) : FString();
		}
		return FString();
	}
	FString ToDisplayString() const { return FString::Printf(u"[%s]%s", *KindToString(), *IdToString()); }

	// MixHash32 of the kind and the hash of the handle's address (0 for the unknown identity).
	uint32 GetHash() const
	{
		uint32 HandleHash = 0;
		if (const QNV_ZelkAccountId* Zelk = GetIf<ZelkAccountIndex>())
		{
			HandleHash = HashPointer(*Zelk);
		}
		else if (const QNV_ProductUserId* ProductUser = GetIf<ProductUserIndex>())
		{
			HandleHash = HashPointer(*ProductUser);
		}
		return MixHash32(static_cast<uint32>(ActiveIndex()), HandleHash);
	}
};

template <>
struct TKeyTraits<FAccountIdVariant>
{
	static uint32 Hash(const FAccountIdVariant& Key) { return Key.GetHash(); }
	static bool Equals(const FAccountIdVariant& A, const FAccountIdVariant& B) { return A == B; }
};
