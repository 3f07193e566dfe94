// Arbitrary bytes as what the Connect component reads from its service. The first byte's low two
// bits pick the reading; the rest is the input.
//   0: a compact ID token (one character per byte) whose claims a verification reads: the external
//      account's texts come only with an account type, and that type has a provider.
//   1: a product-user search body read into records and merged into the users' mappings: every
//      record is of a product user the answer named, with an account type, and no more records than
//      the answer had accounts; a mapping holds each type once, in the order first stored, with its
//      latest record.
//   2: an account search body read into mappings and merged into a cache: every mapping is of an
//      id the answer named with a non-empty product user, and the cache finds each one.
//   3: a key-set body after a first line that is the "Date" header (absent when empty): every kept
//      key has its four texts, keys keep their order, and each is found by its id; the clock reads.
#include "ConnectAnswerReads.h"
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "JsonWebToken.h"
#include "Misc/AccountIdRegistry.h"

#include <cstdint>

using namespace Zelk::Farlink;

namespace
{
void Prepare()
{
	// Never destroyed: the fuzzer exits without unwinding its statics.
	static const bool bPrepared = [] {
		InstallFuzzAllocator();
		DiscardFuzzLogLines();
		FAccountIdRegistry::Create();
		return true;
	}();
	(void)bPrepared;
}

void ReadClaims(const FString& Text)
{
	const TMaybe<FJsonWebToken> Token = FJsonWebToken::Create(FStringView(*Text, Text.Len()));
	if (!Token.HasValue())
	{
		return;
	}
	const FConnectIdTokenClaims Claims = ReadConnectIdTokenClaims(Token.Get());
	if (Claims.AccountIdType.HasValue())
	{
		QNVAuth::Schema::EIdentityProvider Provider = QNVAuth::Schema::EIdentityProvider::Amazon;
		Require(AccountTypeToIdentityProvider(Claims.AccountIdType.Get(), Provider));
		Require(Provider != QNVAuth::Schema::EIdentityProvider::DeviceId);
	}
	else
	{
		Require(Claims.AccountId.IsEmpty() && Claims.Platform.IsEmpty() && Claims.DeviceType.IsEmpty());
	}
	FString Subject;
	Require(!Claims.bRequiredPresent || (Token.Get().GetSubject(Subject) && Subject == Claims.Subject));
}

void ReadProductUsers(const TArray<uint8>& Body)
{
	QNVAuth::Schema::FSearchProductUsersResponseV8 Answer;
	if (!ReadBackendModel(Body, Answer))
	{
		return;
	}
	int32 Accounts = 0;
	for (const auto& User : Answer.ProductUsers)
	{
		Accounts += User.Value.Accounts.Num();
	}
	const TArray<FExternalAccountInfo> Records = ReadExternalAccountInfos(Answer);
	Require(Records.Num() <= Accounts);
	THashMap<QNV_ProductUserId, FExternalAccountInfoMapping> Cache;
	for (const FExternalAccountInfo& Record : Records)
	{
		Require(IsValidProductUserId(Record.ProductUserId));
		Require(Answer.ProductUsers.Find(ProductUserIdToString(Record.ProductUserId)) != nullptr);
		QNVAuth::Schema::EIdentityProvider Provider = QNVAuth::Schema::EIdentityProvider::Amazon;
		Require(AccountTypeToIdentityProvider(Record.AccountIdType, Provider));
		FConnectClient::CacheExternalAccountInfo(*Cache.GetOrInsert(Record.ProductUserId), Record.AccountIdType, Record);
	}
	for (const auto& Entry : Cache)
	{
		const FExternalAccountInfoMapping& Mapping = Entry.Value;
		Require(Mapping.Order.Num() == Mapping.ByType.Num());
		for (int32 Index = 0; Index < Mapping.Order.Num(); ++Index)
		{
			const FExternalAccountInfo* Held = Mapping.ByType.Find(Mapping.Order[Index]);
			Require(Held != nullptr && Held->ProductUserId == Entry.Key);
			for (int32 Later = Index + 1; Later < Mapping.Order.Num(); ++Later)
			{
				Require(Mapping.Order[Later] != Mapping.Order[Index]);
			}
		}
	}
	// The latest record of a user's type is the one held.
	for (int32 Index = Records.Num() - 1; Index >= 0; --Index)
	{
		const FExternalAccountInfo& Record = Records[Index];
		bool bLater = false;
		for (int32 Later = Index + 1; Later < Records.Num() && !bLater; ++Later)
		{
			bLater = Records[Later].ProductUserId == Record.ProductUserId && Records[Later].AccountIdType == Record.AccountIdType;
		}
		if (!bLater)
		{
			const FExternalAccountInfo* Held = Cache.Find(Record.ProductUserId)->ByType.Find(Record.AccountIdType);
			Require(Held->AccountId.Len() == Record.AccountId.Len() && Held->AccountId == Record.AccountId
				&& Held->LastLoginTime == Record.LastLoginTime);
		}
	}
}

void ReadAccountMappings(const TArray<uint8>& Body)
{
	QNVAuth::Schema::FSearchResults Answer;
	if (!ReadBackendModel(Body, Answer))
	{
		return;
	}
	const TArray<FExternalAccountMapping> Mappings = ReadExternalAccountMappings(Answer);
	Require(Mappings.Num() <= Answer.Ids.Num());
	THashMap<FString, QNV_ProductUserId> ByAccount;
	for (const FExternalAccountMapping& Mapping : Mappings)
	{
		const FString* Named = Answer.Ids.Find(Mapping.AccountId);
		Require(Named != nullptr && !Named->IsEmpty());
		Require(IsValidProductUserId(Mapping.ProductUserId));
		ByAccount.Put(Mapping.AccountId, QNV_ProductUserId(Mapping.ProductUserId));
	}
	for (const FExternalAccountMapping& Mapping : Mappings)
	{
		const QNV_ProductUserId* Found = ByAccount.Find(Mapping.AccountId);
		Require(Found != nullptr && IsValidProductUserId(*Found));
	}
}

void ReadKeySet(const TArray<uint8>& Input)
{
	FString Date;
	int32 Index = 0;
	for (; Index < Input.Num() && Input[Index] != '\n'; ++Index)
	{
		Date.AppendChar(static_cast<TCHAR>(Input[Index]));
	}
	TArray<uint8> Body;
	for (++Index; Index < Input.Num(); ++Index)
	{
		Body.Add(Input[Index]);
	}
	QNVAuth::Schema::FJwksResponse Answer;
	if (!ReadBackendModel(Body, Answer))
	{
		return;
	}
	const FJsonWebKeyCache Set = ReadConnectJsonWebKeySet(Answer, Date.IsEmpty() ? TMaybe<FString>() : TMaybe<FString>(Date));
	Require(Set.Keys.Num() <= Answer.Keys.Num());
	int32 Next = 0;
	for (const FCachedJsonWebKey& Kept : Set.Keys)
	{
		Require(!Kept.Kid.IsEmpty() && !Kept.Kty.IsEmpty() && !Kept.E.IsEmpty() && !Kept.N.IsEmpty());
		while (Next < Answer.Keys.Num() && !(Answer.Keys[Next].Kid == Kept.Kid && Answer.Keys[Next].N == Kept.N))
		{
			++Next;
		}
		Require(Next < Answer.Keys.Num());
		++Next;
		Require(Set.FindKey(Kept.Kid) != nullptr);
	}
	(void)Set.GetServerUnixSeconds();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	Prepare();
	if (Size == 0)
	{
		return 0;
	}
	TArray<uint8> Rest;
	FString Text;
	for (size_t Index = 1; Index < Size; ++Index)
	{
		Rest.Add(Data[Index]);
		Text.AppendChar(static_cast<TCHAR>(Data[Index]));
	}
	switch (Data[0] & 3)
	{
	case 0:
		ReadClaims(Text);
		break;
	case 1:
		ReadProductUsers(Rest);
		break;
	case 2:
		ReadAccountMappings(Rest);
		break;
	default:
		ReadKeySet(Rest);
		break;
	}
	return 0;
}
