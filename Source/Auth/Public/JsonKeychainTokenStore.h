// The store of the persistent login: one token per product and kind, kept by the platform's
// keychain inside a small JSON document. This platform has no keychain the library may use, so the
// store answers every operation with "not available" (QNV_NotImplemented): nothing is ever saved or
// loaded, and a persistent login completes with that result. Held by value by its component, whose
// Init sets Account to the product id. Ticking thread only.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
enum class EKeychainTokenKind : int32
{
	Auth = 0,
	Connect = 1,
};

class FJsonKeychainTokenStore
{
public:
	virtual ~FJsonKeychainTokenStore() = default;

	// QNV_Success when a keychain is usable; any other result means there is none.
	virtual QNV_EResult CheckAvailability() const;
	// The kind's token into OutToken on QNV_Success; OutToken is left alone otherwise.
	virtual QNV_EResult Load(EKeychainTokenKind Kind, FString& OutToken) const;
	// Adds the kind's item; QNV_DuplicateNotAllowed when one exists.
	virtual QNV_EResult Save(EKeychainTokenKind Kind, const FString& Token);
	// QNV_NotFound when the kind has no item.
	virtual QNV_EResult Delete(EKeychainTokenKind Kind);

	// The product the items belong to.
	FString Account;
};

// The stored Auth token of the persistent login into OutToken: the store's failure when it has no
// keychain, QNV_InvalidAuth when nothing is stored, any other load failure as it came. Each failure
// writes its line to LogQNVAuth; the token itself is never written.
QNV_EResult LoadPersistentAuth(const FJsonKeychainTokenStore& Store, FString& OutToken);
} // namespace Zelk::Farlink
