// Arbitrary bytes as a backend answer: the first byte picks the reader (a response model of the
// backend operations (the lobby document included), the account-id read of the friends messages, or the error-body read of the
// response classification), the rest is the body. Properties: no reader crashes, leaks or reads
// out of bounds; a model that fails to read
// is left empty where the reader promises it; the classification always gives one of its rows.
#include "Backend/BackendResponse.h"
#include "Backend/DataStorageOperations.h"
#include "Backend/EcommerceOperations.h"
#include "Backend/FriendOperations.h"
#include "Backend/LeaderboardsOperations.h"
#include "Backend/LobbyOperations.h"
#include "Backend/MetricsOperations.h"
#include "Backend/OAuthOperations.h"
#include "Backend/PVQOperations.h"
#include "Backend/PaymentOperations.h"
#include "Backend/PresenceOperations.h"
#include "Backend/QNVAuthOperations.h"
#include "Backend/RtcOperations.h"
#include "Backend/SanctionsOperations.h"
#include "Backend/SDKConfigOperations.h"
#include "Backend/SessionsOperations.h"
#include "Backend/StatsAchievementsOperations.h"
#include "Backend/TitleStorageOperations.h"
#include "FuzzRequire.h"
#include "Json/JsonAccountId.h"
#include "Logging/LogChannel.h"
#include "Logging/CoreLogChannels.h"
#include "String/CharConversion.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Zelk::Farlink;

namespace
{
// A response whose status and body the input gives.
class FFuzzResponse final : public IHttpResponse
{
public:
	FString GetURL() const override { return FString(); }
	FString GetURLParameter(const FString&) const override { return FString(); }
	FString GetHeader(FStringView) const override { return FString(u"corr"); }
	TArray<FString> GetAllHeaders() const override { return TArray<FString>(); }
	FString GetContentType() const override { return FString(); }
	int32 GetContentLength() const override { return Body.Num(); }
	const TArray<uint8>& GetContent() override { return Body; }
	int32 GetResponseCode() const override { return Status; }
	FString GetContentAsString() override { return FString(); }

	int32 Status = 0;
	TArray<uint8> Body;
};

template <typename TModel>
void Read(const TArray<uint8>& Body)
{
	TModel Model;
	ReadBackendModel(Body, Model);
}

// A reader whose model must come back empty when the read fails: no partial model reaches a caller.
template <typename TModel, typename TIsEmpty>
void ReadAllOrNothing(const TArray<uint8>& Body, TIsEmpty IsEmpty)
{
	TModel Model;
	if (!ReadBackendModel(Body, Model))
	{
		Require(IsEmpty(Model));
	}
}

// An operation's own body reader, with the same promise as ReadAllOrNothing.
template <typename TModel, typename TIsEmpty>
void ReadWith(bool (*ReadBody)(const TArray<uint8>&, TModel&), const TArray<uint8>& Body, TIsEmpty IsEmpty)
{
	TModel Model;
	if (!ReadBody(Body, Model))
	{
		Require(IsEmpty(Model));
	}
}

// A session that reads is written, and its text reads again and writes the same text: the
// writer's output is always a body the service's own reader accepts. The one exception is a text
// holding a surrogate without its partner (the answer may escape one): the writer copies it as it
// is and the conversion to UTF-8 makes it "?", so only the reading again is required then.
void ReadSessionAndWriteItBack(const TArray<uint8>& Body)
{
	FSessionModel Model;
	if (!SessionsOperations::GetSessionViaInvite.ReadBody(Body, Model))
	{
		return;
	}
	FString Text;
	FSessionModel::ToJsonString(Text, Model);
	const FWideToUtf8 Utf8(*Text, Text.Len());
	FSessionModel Again;
	Require(ReadSessionModelUtf8(reinterpret_cast<const char*>(Utf8.Get()), Utf8.Length(), Again));
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		const TCHAR Unit = (*Text)[Index];
		if ((Unit & 0xF800) != 0xD800)
		{
			continue;
		}
		if (Unit >= 0xDC00 || Index + 1 == Text.Len() || ((*Text)[Index + 1] & 0xFC00) != 0xDC00)
		{
			return;
		}
		++Index;
	}
	FString TextAgain;
	FSessionModel::ToJsonString(TextAgain, Again);
	Require(TextAgain.Len() == Text.Len() && std::memcmp(*TextAgain, *Text, sizeof(TCHAR) * Text.Len()) == 0);
}

void ClassifyErrorBody(uint8 Selector, const TArray<uint8>& Body)
{
	const TStrongPtr<FFuzzResponse> Response = MakeStrong<FFuzzResponse>();
	Response->Status = 400 + Selector % 8;
	Response->Body = Body;
	QNV_EResult Result = QNV_Success;
	// Every failure sets the text; it may be empty, since a backend's "errorCode" of "" is passed on
	// as sent.
	const FString Unset(u"\x01unset");
	FString Text = Unset;
	Require(ClassifyBackendResponse(u"Fuzz", u"Read", TStrongPtr<IHttpResponse>(Response), Result, Text));
	Require(Result != QNV_Success);
	Require(Text.Len() != Unset.Len() || std::memcmp(*Text, *Unset, sizeof(TCHAR) * Unset.Len()) != 0);
}

bool SameText(const FString& A, const FString& B)
{
	return A.Len() == B.Len() && std::memcmp(*A, *B, sizeof(TCHAR) * A.Len()) == 0;
}

bool SameText(const TMaybe<FString>& A, const TMaybe<FString>& B)
{
	return A.HasValue() == B.HasValue() && (!A.HasValue() || SameText(A.Get(), B.Get()));
}

// A reader that moves its texts out of a tree only it holds (ReadBackendModel's) reads what the
// copying reader reads from the same text: the same answer, and Same of the two models.
template <typename TModel, typename TSame>
void ReadTakenAsCopied(const TArray<uint8>& Body, TSame Same)
{
	FJsonVariant Root;
	TModel Copied;
	const bool bCopied = Body.Num() != 0 && ParseJsonUtf8(reinterpret_cast<const char*>(Body.GetData()), Body.Num(), Root)
		&& FromJson(static_cast<const FJsonVariant&>(Root), Copied);
	TModel Taken;
	Require(ReadBackendModel(Body, Taken) == bCopied);
	Require(!bCopied || Same(Taken, Copied));
}

using FReader = void (*)(const TArray<uint8>& Body);

// Every model reader of the backend operations. A first input byte below 0xF0 picks one (modulo
// the count): new readers go at the end, so the committed seeds keep their readers.
const FReader Readers[] = {
	[](const TArray<uint8>& Body) { Read<QNVAuth::Schema::FQnvTokenResponse>(Body); },
	[](const TArray<uint8>& Body) { Read<QNVAuth::Schema::FDeviceIdResponse>(Body); },
	[](const TArray<uint8>& Body)
	{ ReadAllOrNothing<QNVAuth::Schema::FJwksResponse>(Body, [](const auto& Keys) { return Keys.Keys.Num() == 0; }); },
	[](const TArray<uint8>& Body) { Read<QNVAuth::Schema::FTurnCredentialsResponse>(Body); },
	[](const TArray<uint8>& Body) { Read<QNVAuth::Schema::FSearchResults>(Body); },
	[](const TArray<uint8>& Body)
	{
		ReadAllOrNothing<QNVAuth::Schema::FSearchProductUsersResponseV8>(Body,
		                                                                 [](const auto& Users) { return Users.ProductUsers.IsEmpty(); });
	},
	[](const TArray<uint8>& Body)
	{ ReadAllOrNothing<OAuth::Schema::FAccountsResponse>(Body, [](const auto& Accounts) { return Accounts.Accounts.Num() == 0; }); },
	[](const TArray<uint8>& Body)
	{
		ReadWith(SessionsOperations::GetSession.ReadBody, Body, [](const FSessionDocument& Document) { return !Document.privateData.HasValue(); });
	},
	[](const TArray<uint8>& Body)
	{ ReadWith(SessionsOperations::FilterSessions.ReadBody, Body, [](const auto& Response) { return Response.sessions.Num() == 0; }); },
	[](const TArray<uint8>& Body) { ReadWith(SessionsOperations::ModifyPlayers.ReadBody, Body, [](const auto&) { return true; }); },
	[](const TArray<uint8>& Body)
	{ ReadWith(SessionsOperations::GetAllInvites.ReadBody, Body, [](const auto& List) { return List.invites.Num() == 0; }); },
	[](const TArray<uint8>& Body) { ReadSessionAndWriteItBack(Body); },
	[](const TArray<uint8>& Body)
	{ ReadWith(PresenceOperations::SetPresence.ReadBody, Body, [](const auto& Document) { return Document.PerNs.Num() == 0; }); },
	[](const TArray<uint8>& Body) { ReadWith(PaymentOperations::GetPurchaseToken.ReadBody, Body, [](const auto&) { return true; }); },
	[](const TArray<uint8>& Body) { Read<OAuth::Schema::FOAuthTokenFields>(Body); },
	[](const TArray<uint8>& Body) { Read<OAuth::Schema::FOAuthTokenInfo>(Body); },
	[](const TArray<uint8>& Body) { Read<OAuth::Schema::FOAuthDeviceAuthorization>(Body); },
	[](const TArray<uint8>& Body) { Read<OAuth::Schema::FOAuthExternalAuthLinking>(Body); },
	[](const TArray<uint8>& Body)
	{ ReadWith(StatsAchievementsOperations::GetPlayerAchievements.ReadBody, Body, [](const auto& Model) { return Model.Info.IsEmpty(); }); },
	[](const TArray<uint8>& Body)
	{
		ReadWith(StatsAchievementsOperations::UnlockPlayerAchievements.ReadBody, Body,
			[](const auto& Model) { return Model.Achievements.Num() == 0; });
	},
	[](const TArray<uint8>& Body)
	{
		ReadWith(StatsAchievementsOperations::GetAchievementDefinitionsV2.ReadBody, Body,
			[](const auto& Model) { return Model.Definitions.Num() == 0; });
	},
	[](const TArray<uint8>& Body)
	{ ReadWith(StatsAchievementsOperations::GetPlayerStats.ReadBody, Body, [](const auto& Model) { return Model.Stats.Num() == 0; }); },
	[](const TArray<uint8>& Body)
	{ ReadWith(StatsAchievementsOperations::QueryBulkPlayerStats.ReadBody, Body, [](const auto& Model) { return Model.Stats.IsEmpty(); }); },
	[](const TArray<uint8>& Body)
	{
		ReadWith(TitleStorageOperations::MatchTag.ReadBody, Body,
			[](const auto& Model) { return Model.Files.Num() == 0 && !Model.Throttling.HasValue(); });
	},
	[](const TArray<uint8>& Body)
	{
		ReadWith(RtcOperations::JoinRoom.ReadBody, Body,
			[](const auto& Model) { return Model.Participants.Num() == 0 && Model.ClientBaseUrl.IsEmpty(); });
	},
	[](const TArray<uint8>& Body)
	{
		ReadWith(SanctionsOperations::PublicGetCompactPlayerSanctions.ReadBody, Body,
			[](const auto& Model) { return !Model.Elements.HasValue() && !Model.Paging.HasValue(); });
	},
	[](const TArray<uint8>& Body)
	{
		ReadAllOrNothing<Friend::Schema::FGetSummaryExtractedResult200>(Body, [](const auto& Summary) {
			return Summary.Friends.Num() == 0 && !Summary.Incoming.HasValue() && !Summary.Outgoing.HasValue()
				&& !Summary.BlockList.HasValue() && !Summary.Settings.HasValue();
		});
	},
	[](const TArray<uint8>& Body)
	{ ReadAllOrNothing<TArray<Friend::Schema::FBlockListEntry>>(Body, [](const auto& Entries) { return Entries.Num() == 0; }); },
	[](const TArray<uint8>& Body)
	{
		ReadAllOrNothing<DataStorage::Schema::FAccessLinksCollection>(Body,
			[](const auto& Links) { return Links.Files.Num() == 0 && !Links.Throttling.HasValue(); });
	},
	[](const TArray<uint8>& Body)
	{ ReadAllOrNothing<Leaderboards::Schema::FLeaderboardsResult>(Body, [](const auto& Result) { return Result.Leaderboards.Num() == 0; }); },
	[](const TArray<uint8>& Body)
	{
		ReadAllOrNothing<Leaderboards::Schema::FLeaderboardState>(Body,
			[](const auto& State) { return State.Players.Num() == 0 && State.Descriptor.Name.IsEmpty(); });
	},
	[](const TArray<uint8>& Body)
	{
		ReadAllOrNothing<PVQ::Schema::FUserInfoResponse>(Body,
			[](const auto& User) { return User.Permissions.IsEmpty() && User.QnvUserId.IsEmpty() && !User.IsMinor; });
	},
	[](const TArray<uint8>& Body)
	{
		ReadAllOrNothing<PVQ::Schema::FConsentAgeForCountryResponse>(Body,
			[](const auto& Gate) { return Gate.Country.IsEmpty() && !Gate.Age.HasValue() && !Gate.IsMinor.HasValue(); });
	},
	// The account id of a friends message: only a string reads, and a failure leaves the handle.
	[](const TArray<uint8>& Body)
	{
		FJsonVariant Root;
		if (Body.Num() == 0 || !ParseJsonUtf8(reinterpret_cast<const char*>(Body.GetData()), Body.Num(), Root))
		{
			return;
		}
		QNV_ZelkAccountId Account = nullptr;
		const bool bRead = ReadZelkAccountIdField(Root, Account);
		Require(bRead == (Root.GetKind() == EJsonVariantKind::String));
		Require(bRead || Account == nullptr);
	},
	[](const TArray<uint8>& Body)
	{
		ReadAllOrNothing<SDKConfig::Schema::FSDKConfigData>(Body, [](const auto& Document)
		                                                    { return Document.client.IsEmpty() && !Document.services.HasValue() && Document.watermark == 0; });
	},
	[](const TArray<uint8>& Body) { Read<Lobby::Schema::FLobbyInfoFrame>(Body); },
	[](const TArray<uint8>& Body) { Read<Lobby::Schema::FSessionPublicData>(Body); },
	[](const TArray<uint8>& Body) { Read<Lobby::Schema::FFilterResultDTO>(Body); },
	[](const TArray<uint8>& Body)
	{ ReadAllOrNothing<Lobby::Schema::FInvitesList>(Body, [](const auto& List) { return List.Invites.Num() == 0; }); },
	[](const TArray<uint8>& Body)
	{
		ReadAllOrNothing<Metrics::Schema::FEtEventStreamResponse>(Body,
		                                                           [](const auto& Answer) { return !Answer.CreatedSessions.HasValue(); });
	},
	// The OAuth key set: a key whose texts are missing reads with empty ones, never a partial set.
	[](const TArray<uint8>& Body)
	{ ReadAllOrNothing<OAuth::Schema::FOAuthPublicKeys>(Body, [](const auto& Keys) { return Keys.Keys.Num() == 0; }); },
	[](const TArray<uint8>& Body)
	{
		ReadAllOrNothing<Ecommerce::Schema::FCatalogOfferListModel>(Body,
			[](const auto& List) { return List.Elements.Num() == 0 && List.Total == 0 && List.Count == 0 && List.StartIndex == 0; });
	},
	[](const TArray<uint8>& Body)
	{ ReadAllOrNothing<TArray<Ecommerce::Schema::FEntitlementModel>>(Body, [](const auto& List) { return List.Num() == 0; }); },
	[](const TArray<uint8>& Body)
	{
		ReadAllOrNothing<Ecommerce::Schema::FRedeemEntitlementsModel>(Body,
			[](const auto& Model) { return Model.SandboxId.IsEmpty() && Model.RedeemedEntitlementIds.Num() == 0; });
	},
	[](const TArray<uint8>& Body)
	{
		ReadTakenAsCopied<OAuth::Schema::FAccountsResponse>(Body,
			[](const OAuth::Schema::FAccountsResponse& A, const OAuth::Schema::FAccountsResponse& B)
			{
				if (A.Accounts.Num() != B.Accounts.Num())
				{
					return false;
				}
				for (int32 Index = 0; Index < A.Accounts.Num(); ++Index)
				{
					const OAuth::Schema::FAccount& First = A.Accounts[Index];
					const OAuth::Schema::FAccount& Second = B.Accounts[Index];
					if (!SameText(First.AccountId, Second.AccountId) || !SameText(First.DisplayName, Second.DisplayName)
						|| !SameText(First.PreferredLanguage, Second.PreferredLanguage) || !SameText(First.Country, Second.Country)
						|| First.LinkedAccounts.HasValue() != Second.LinkedAccounts.HasValue())
					{
						return false;
					}
					const int32 Linked = First.LinkedAccounts.HasValue() ? First.LinkedAccounts.Get().Num() : 0;
					for (int32 Link = 0; Link < Linked; ++Link)
					{
						const OAuth::Schema::FLinkedAccount& L = First.LinkedAccounts.Get()[Link];
						const OAuth::Schema::FLinkedAccount& R = Second.LinkedAccounts.Get()[Link];
						if (L.IdentityProviderId != R.IdentityProviderId || !SameText(L.AccountId, R.AccountId) || !SameText(L.DisplayName, R.DisplayName))
						{
							return false;
						}
					}
				}
				return true;
			});
	},
	[](const TArray<uint8>& Body)
	{
		using namespace StatsAchievements::Schema;
		ReadTakenAsCopied<FAchievementDefinitionsV2Response>(Body,
			[](const FAchievementDefinitionsV2Response& A, const FAchievementDefinitionsV2Response& B)
			{
				if (A.Definitions.Num() != B.Definitions.Num())
				{
					return false;
				}
				for (int32 Index = 0; Index < A.Definitions.Num(); ++Index)
				{
					const FAchievementDefinitionV2Model& First = A.Definitions[Index];
					const FAchievementDefinitionV2Model& Second = B.Definitions[Index];
					if (!SameText(First.Name, Second.Name) || !SameText(First.UnlockedDisplayName.Default, Second.UnlockedDisplayName.Default)
						|| !SameText(First.LockedDescription.Default, Second.LockedDescription.Default)
						|| !SameText(First.FlavorText.Default, Second.FlavorText.Default) || First.IconLinks.Num() != Second.IconLinks.Num())
					{
						return false;
					}
					for (const auto& Link : First.IconLinks)
					{
						const FIconLinkModel* Other = Second.IconLinks.Find(Link.Key);
						if (!Other || !SameText(Link.Value.ReadLink, Other->ReadLink) || !SameText(Link.Value.Hash, Other->Hash)
							|| Link.Value.Size != Other->Size)
						{
							return false;
						}
					}
				}
				return true;
			});
	},
};
constexpr size_t NumReaders = sizeof(Readers) / sizeof(Readers[0]);
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size == 0 || Size > 65536)
	{
		return 0;
	}
	TArray<uint8> Body;
	Body.Reserve(static_cast<int32>(Size - 1));
	for (size_t Index = 1; Index < Size; ++Index)
	{
		Body.Add(Data[Index]);
	}
	// The top sixteen selector values go to the error-body read of the classification, so that
	// adding a reader never moves a seed of it.
	if (Data[0] >= 0xF0)
	{
		ClassifyErrorBody(static_cast<uint8>(Data[0] & 0x0F), Body);
	}
	else
	{
		Readers[Data[0] % NumReaders](Body);
	}
	return 0;
}
