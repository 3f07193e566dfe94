// FJsonKeychainTokenStore: the store of one product's tokens in the device's keychain, one item per
// kind (the Auth component's persistent login, Connect's device-id credentials). The Auth and
// Connect components each hold one by value and name its account after Init. What it reads and
// writes comes with the keychain layer; until then it only names its account. Ticking thread only.
#pragma once

#include "String/FString.h"

namespace Zelk::Farlink
{
class FJsonKeychainTokenStore
{
public:
	// The keychain account the items belong to: the product id; empty until the owner's Init.
	FString Account;
};
} // namespace Zelk::Farlink
