// Where the files beneath the application's cache directory go on this platform: where the
// application said. The directory it names by its absolute path in the platform options is used as
// it is; every other path the library derives keeps its place in the library's own data directory.
// Any thread.
#pragma once

#include "HAL/LinuxSandbox.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
// Directory is absolute, as the options check requires. False when the file layer refuses it.
inline bool UseCacheDirectoryAsGiven(const FString& Directory)
{
	return AddLinuxDirectoryUsedAsGiven(*Directory);
}
} // namespace Zelk::Farlink
