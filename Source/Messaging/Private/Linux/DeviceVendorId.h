// The value of the account connection's "Zelk-Connect-Device-Id" header on Linux: a random UUID
// made once per cache directory and kept there in a file only its owner may read (0600), so that
// two platforms sharing a cache directory send the same id. Never the machine id, which every
// program on the machine shares. Ticking thread.
#pragma once

#include "String/FString.h"

namespace Zelk::Farlink
{
// Empty without a cache directory, or when the file can be neither read nor made.
FString ReadOrCreateDeviceVendorId(const FString& CacheDirectory);
} // namespace Zelk::Farlink
