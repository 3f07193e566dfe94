// What the secure item store's tests share: the name parts of a saved login, and whole-file reads
// and writes that go around the store.
#pragma once

#include "CoreTypes.h"

#include <fstream>
#include <iterator>
#include <string>

namespace SecureItemStoreTest
{
inline constexpr const char* Service = "com.zelkgames.sdk.auth.access_token";
inline constexpr uint32 AuthType = 0x6B637430;

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& Path)
{
	std::ifstream File(Path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& Path, const std::string& Bytes)
{
	std::ofstream File(Path, std::ios::binary | std::ios::trunc);
	File << Bytes;
}
} // namespace SecureItemStoreTest
