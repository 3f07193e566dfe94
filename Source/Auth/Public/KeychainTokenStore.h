// One token item per kind and product in the device's secure item store (on Linux the private,
// encrypted file store of Private/Linux). Every result is a QNV_EResult: QNV_Success,
// QNV_NotFound when the item is absent, QNV_DuplicateNotAllowed when Save finds one, and
// QNV_UnexpectedError for anything else. Holds no state; any thread may call.
//
// What the store protects: an item's integrity (a changed, forged or moved item does not load) and
// its binding to its name (kind and product). Not its secrecy from the user's own processes: any
// process that runs as the same user can read every item (on Linux the key lives beside the items,
// readable by the user), so the store keeps a refresh token from other users, not from other
// programs of this one.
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

// Which item, and the token to put in it.
struct FKeychainTokenRecord
{
	EKeychainTokenKind Kind = EKeychainTokenKind::Auth;
	// Used by FJsonKeychainTokenStore::Save; empty otherwise.
	FString Token;
	// The product id.
	FString Account;
};

// The item attributes of a kind: "com.zelkgames.sdk.auth.access_token" and "...connect..." for
// the two kinds, "Error" for any other; the type is 0x6B637430 ("kct0") plus the kind.
const char* KeychainServiceOf(EKeychainTokenKind Kind);
uint32 KeychainTypeOf(EKeychainTokenKind Kind);

class FKeychainTokenStore
{
public:
	virtual ~FKeychainTokenStore() = default;

	// QNV_Success once the store's directory and key exist or could be made.
	virtual QNV_EResult CheckAvailability() const;
	// The item's UTF-8 bytes (one trailing zero dropped) into OutText on QNV_Success with data;
	// OutText is untouched otherwise.
	virtual QNV_EResult Load(const FKeychainTokenRecord& Record, FString& OutText) const;
	// Adds the item holding Text as UTF-8; never replaces an existing one.
	virtual QNV_EResult Save(const FKeychainTokenRecord& Record, const FString& Text);
	virtual QNV_EResult Delete(const FKeychainTokenRecord& Record);
};
} // namespace Zelk::Farlink
