// Output sizing shared by the AES encryptor and decryptor.
#pragma once

#include "CoreTypes.h"

#include <limits>

namespace PlatformCryptoAes
{
// The cipher name both AES-256-GCM objects report.
inline constexpr ANSICHAR Aes256GcmCipherName[] = "AES_256_GCM";

// An output size that cannot be represented reports the largest int32: the sizes of a 2 GiB input
// would otherwise overflow. The buffer checks compare the exact 64-bit need.
inline int32 ClampOutputSize(int64 Size)
{
	return Size > std::numeric_limits<int32>::max() ? std::numeric_limits<int32>::max() : static_cast<int32>(Size);
}
} // namespace PlatformCryptoAes
