// The store of the persistent login: one token per product and kind, kept in the secure item store
// (FKeychainTokenStore) inside the JSON document {"accessToken":"<token>"}. Held by value by its
// component, whose Init sets Account to the product id. Ticking thread only. The secure item store
// keeps the token's integrity and binds it to its name; any process of the same user can read it
// (KeychainTokenStore.h).
#pragma once

#include "KeychainTokenStore.h"

namespace Zelk::Farlink
{
class FJsonKeychainTokenStore
{
public:
	virtual ~FJsonKeychainTokenStore() = default;

	// QNV_Success when a keychain is usable; any other result means there is none.
	virtual QNV_EResult CheckAvailability() const;
	// The kind's token into OutToken on QNV_Success; OutToken is left alone otherwise. A stored
	// empty token gives QNV_InvalidState; a document that is not {"accessToken":"<text>"} gives
	// QNV_UnexpectedError.
	virtual QNV_EResult Load(EKeychainTokenKind Kind, FString& OutToken) const;
	// Adds the kind's item; QNV_DuplicateNotAllowed when one exists.
	virtual QNV_EResult Save(EKeychainTokenKind Kind, const FString& Token);
	// QNV_NotFound when the kind has no item.
	virtual QNV_EResult Delete(EKeychainTokenKind Kind);

	virtual FKeychainTokenStore& GetInnerStore() { return Inner; }

	// The product the items belong to.
	FString Account;
	FKeychainTokenStore Inner;
};

// The stored Auth token of the persistent login into OutToken: the store's failure when it has no
// keychain, QNV_InvalidAuth when nothing is stored, any other load failure as it came. Each failure
// writes its line to LogQNVAuth; the token itself is never written.
QNV_EResult LoadPersistentAuth(const FJsonKeychainTokenStore& Store, FString& OutToken);
} // namespace Zelk::Farlink
