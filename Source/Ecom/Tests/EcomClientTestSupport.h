// What the commerce unit tests share: a client without a platform, and account handles that are
// only keys of its caches.
#pragma once

#include "Ecom/EcomClient.h"

#include <cstdint>

namespace EcomClientTest
{
using namespace Zelk::Farlink;

inline TStrongPtr<FEcomClient> MakeClient()
{
	TStrongPtr<FEcomClient> Client = MakeStrong<FEcomClient>();
	Client->SetSelf(Client);
	Client->Init(TStrongPtr<IPlatformInterface>());
	return Client;
}

inline QNV_ZelkAccountId Account(uintptr_t Value)
{
	return reinterpret_cast<QNV_ZelkAccountId>(Value);
}
} // namespace EcomClientTest
