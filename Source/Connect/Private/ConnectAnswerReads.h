// Connect's readers of the service's answers, apart from the component so that a program that only
// reads (the fuzz target) links nothing else: the account-search answer's mappings and the ID
// token's claims. The other readers (the product-user search's records, the key set) are declared
// with the component. Ticking thread only: the product user ids they meet are interned.
#pragma once

#include "ConnectClient.h"

namespace Zelk::Farlink
{
// The external ids an account-search answer maps, in the answer's order: an empty value maps
// nothing, and neither does a text that is no product user id; the others are interned. The
// answer's provider is the caller's to compare with the one asked for.
struct FExternalAccountMapping
{
	FString AccountId;
	QNV_ProductUserId ProductUserId = nullptr;
};
TArray<FExternalAccountMapping> ReadExternalAccountMappings(const QNVAuth::Schema::FSearchResults& Answer);
// The claims a verification reads of an ID token before its signature is checked.
struct FConnectIdTokenClaims
{
	// True when "sub", "aud", "pfpid", "pfsid" and "pfdid" were all read; the texts are then theirs.
	bool bRequiredPresent = false;
	FString Subject;
	FString ClientId;
	FString ProductId;
	FString SandboxId;
	FString DeploymentId;
	// Set when "act" is an object of optional texts whose "eat" names a provider with an account
	// type; the three texts below are read only then, an absent or null one empty.
	TMaybe<int32> AccountIdType;
	FString AccountId;
	FString Platform;
	FString DeviceType;
};
// Logs (Verbose) a token without "act" and (Warning "Failed to deserialize ID Token `act` claim.")
// one whose "act" is no object of optional texts; never a claim's text.
FConnectIdTokenClaims ReadConnectIdTokenClaims(const FJsonWebToken& Token);
} // namespace Zelk::Farlink
