// Helpers of the platform crypto tests: hex byte strings and the form of the module's warning
// lines (captured through the log hub with FCapturedLogLines).
#pragma once

#include "Containers/ArrayView.h"
#include "CoreTypes.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

inline std::vector<uint8> HexBytes(std::string_view Hex)
{
	auto Nibble = [](char Digit) -> uint8 {
		return static_cast<uint8>(Digit <= '9' ? Digit - '0' : (Digit | 0x20) - 'a' + 10);
	};
	std::vector<uint8> Bytes;
	for (SIZE_T Index = 0; Index + 1 < Hex.size(); Index += 2)
	{
		Bytes.push_back(static_cast<uint8>(Nibble(Hex[Index]) << 4 | Nibble(Hex[Index + 1])));
	}
	return Bytes;
}

inline std::string ToHex(const uint8* Bytes, SIZE_T Count)
{
	static constexpr char Digits[] = "0123456789abcdef";
	std::string Hex;
	for (SIZE_T Index = 0; Index < Count; ++Index)
	{
		Hex += Digits[Bytes[Index] >> 4];
		Hex += Digits[Bytes[Index] & 15];
	}
	return Hex;
}

inline std::string ToHex(const std::vector<uint8>& Bytes)
{
	return ToHex(Bytes.data(), Bytes.size());
}

inline TArrayView<const uint8> View(const std::vector<uint8>& Bytes)
{
	return TArrayView<const uint8>(Bytes.data(), static_cast<int32>(Bytes.size()));
}

inline TArrayView<uint8> View(std::vector<uint8>& Bytes)
{
	return TArrayView<uint8>(Bytes.data(), static_cast<int32>(Bytes.size()));
}

// The form of one warning line of the module.
inline std::string WarningLine(std::string_view Text)
{
	return "LogPlatformCryptoOpenSSL: Warning: " + std::string(Text);
}
