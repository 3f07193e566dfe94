// ID tokens through the C interface against the backend emulator: a logged-in local account, a
// target account with a linked external account, the deployment registered for the emulator's ID
// tokens, and the query, copy and verification calls with their callbacks recorded. Header-only;
// one scenario per process.
#pragma once

#include "AuthClient.h"
#include "JsonWebToken.h"
#include "LoginEmulatorSupport.h"

#include <ctime>

namespace IdTokenEmulatorSupport
{
using namespace LoginEmulatorSupport;

inline constexpr const char* JwksPath = "/zelk/oauth/v2/.well-known/jwks.json";

struct FQueryRecord
{
	std::vector<QNV_EResult> Results;
	QNV_ZelkAccountId Local = nullptr;
	QNV_ZelkAccountId Target = nullptr;
	bool bDone = false;
};

inline void QNV_CALL OnQuery(const QNV_Auth_QueryIdTokenCallbackInfo* Info)
{
	FQueryRecord& Record = *static_cast<FQueryRecord*>(Info->ClientData);
	Record.Results.push_back(Info->ResultCode);
	Record.Local = Info->LocalUserId;
	Record.Target = Info->TargetAccountId;
	Record.bDone = Info->ResultCode != QNV_OperationWillRetry;
}

// What the verification's callback held, its texts copied.
struct FVerifyRecord
{
	std::vector<QNV_EResult> Results;
	bool bDone = false;
	std::string ApplicationId;
	std::string ClientId;
	std::string ProductId;
	std::string SandboxId;
	std::string DeploymentId;
	std::string DisplayName;
	int Present = -1;
	int Type = -1;
	std::string ExternalId;
	std::string ExternalName;
	std::string ExternalPlatform;
	bool bExternalTextsNull = false;
};

inline std::string TextOf(const char* Text)
{
	return Text ? Text : "<null>";
}

inline void QNV_CALL OnVerify(const QNV_Auth_VerifyIdTokenCallbackInfo* Info)
{
	FVerifyRecord& Record = *static_cast<FVerifyRecord*>(Info->ClientData);
	Record.Results.push_back(Info->ResultCode);
	Record.bDone = Info->ResultCode != QNV_OperationWillRetry;
	Record.ApplicationId = TextOf(Info->ApplicationId);
	Record.ClientId = TextOf(Info->ClientId);
	Record.ProductId = TextOf(Info->ProductId);
	Record.SandboxId = TextOf(Info->SandboxId);
	Record.DeploymentId = TextOf(Info->DeploymentId);
	Record.DisplayName = TextOf(Info->DisplayName);
	Record.Present = Info->bIsExternalAccountInfoPresent;
	Record.Type = Info->ExternalAccountIdType;
	Record.ExternalId = TextOf(Info->ExternalAccountId);
	Record.ExternalName = TextOf(Info->ExternalAccountDisplayName);
	Record.ExternalPlatform = TextOf(Info->ExternalPlatform);
	Record.bExternalTextsNull = !Info->ExternalAccountId && !Info->ExternalAccountDisplayName && !Info->ExternalPlatform;
}

inline FQueryRecord Query(const FEmulatorPlatform& Running, QNV_ZelkAccountId Local, QNV_ZelkAccountId Target)
{
	FQueryRecord Record;
	const QNV_Auth_QueryIdTokenOptions Options{QNV_AUTH_QUERYIDTOKEN_API_LATEST, Local, Target};
	QNV_Auth_QueryIdToken(AuthOf(Running), &Options, &Record, &OnQuery);
	// Never inside the call.
	EXPECT_TRUE(Record.Results.empty());
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Record.bDone; }));
	return Record;
}

inline FVerifyRecord Verify(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account, const std::string& Token)
{
	FVerifyRecord Record;
	const QNV_Auth_IdToken IdToken{QNV_AUTH_IDTOKEN_API_LATEST, Account, Token.c_str()};
	const QNV_Auth_VerifyIdTokenOptions Options{QNV_AUTH_VERIFYIDTOKEN_API_LATEST, &IdToken};
	QNV_Auth_VerifyIdToken(AuthOf(Running), &Options, &Record, &OnVerify);
	EXPECT_TRUE(Record.Results.empty());
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Record.bDone; }));
	return Record;
}

// The copied token's text; Code gets the copy's result.
inline std::string CopyIdToken(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account, QNV_EResult& Code)
{
	const QNV_Auth_CopyIdTokenOptions Options{QNV_AUTH_COPYIDTOKEN_API_LATEST, Account};
	QNV_Auth_IdToken* Copy = nullptr;
	Code = QNV_Auth_CopyIdToken(AuthOf(Running), &Options, &Copy);
	if (Code != QNV_Success)
	{
		EXPECT_EQ(Copy, nullptr);
		return std::string();
	}
	EXPECT_EQ(Copy->ApiVersion, QNV_AUTH_IDTOKEN_API_LATEST);
	EXPECT_EQ(Copy->AccountId, Account);
	const std::string Text = Copy->JsonWebToken;
	QNV_Auth_IdToken_Release(Copy);
	return Text;
}

// A claim text of a compact token.
inline std::string ClaimOf(const std::string& Token, const char16_t* Name)
{
	const TMaybe<FJsonWebToken> Parsed = FJsonWebToken::Create(FStringOf(Token));
	FString Value;
	return Parsed.HasValue() && Parsed.Get().GetClaim(FString(Name), Value) ? Utf8Of(Value) : std::string("<none>");
}

// A logged-in local account and a stored target account with a linked Steam account, the
// deployment registered with the emulator's ID tokens; the emulator's ID-token knobs are reset
// when the world ends, so that later programs find them as they start.
struct FIdTokenWorld
{
	explicit FIdTokenWorld(const std::string& ExtraSettings = std::string(), const std::string& ProductSections = std::string())
		: Running(StartLoginPlatform(ExtraSettings, ProductSections))
	{
		// The account service's knobs start afresh too (an earlier scenario may have shortened its grants).
		ServiceCall(Running, "oauth/reset");
		ServiceCall(Running, "oauth/id-tokens/reset");
		ServiceCall(Running, "oauth/id-tokens/deployment", R"({"deployment": "deployment-1", "product": "product-1", "sandbox": "sandbox-1"})");
		LocalText = LogInAccount(Running, Recorder, "idtoken");
		Local = Recorder.Account;
		TargetText = JsonMember(AccountService(Running, "accounts/add", R"({"display_name": "Target Player", "linked_accounts":
			[{"identityProviderId": "steam", "accountId": "76561190", "displayName": "Steam Name"}]})"),
			u"id");
		Target = QNV_ZelkAccountId_FromString(TargetText.c_str());
		EXPECT_NE(Target, nullptr);
	}
	~FIdTokenWorld()
	{
		ServiceCall(Running, "oauth/id-tokens/reset");
		StopPlatform(Running);
	}

	// A token minted by the emulator for Account, with the mint knobs in Extra (JSON members).
	std::string Mint(const std::string& Account, const std::string& Extra = std::string())
	{
		return JsonMember(ServiceCall(Running, "oauth/id-tokens/mint",
							  "{\"account\": \"" + Account + "\", \"deployment\": \"deployment-1\", \"client\": \"client-id\", \"issuer\": \""
								  + Running.Base + "\"" + (Extra.empty() ? "" : ", " + Extra) + "}"),
			u"token");
	}
	size_t KeyFetches() const { return RequestsTo(Running, JwksPath).size(); }

	FCapturedLogLines Log;
	FEmulatorPlatform Running;
	FLoginRecorder Recorder;
	std::string LocalText;
	QNV_ZelkAccountId Local = nullptr;
	std::string TargetText;
	QNV_ZelkAccountId Target = nullptr;
};
} // namespace IdTokenEmulatorSupport
