// Helpers of the platform crypto tests: hex byte strings and the capture of the module's warning
// lines (they go to stderr until the engine log is wired in).
#pragma once

#include "Containers/ArrayView.h"
#include "CoreTypes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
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

// Collects everything written to stderr while it lives; Lines() ends the capture.
class FCapturedWarnings
{
public:
	FCapturedWarnings()
	{
		std::fflush(stderr);
		Sink = std::tmpfile();
		if (Sink == nullptr)
		{
			ADD_FAILURE() << "no temporary file to capture stderr";
			return;
		}
		SavedStderr = dup(fileno(stderr));
		dup2(fileno(Sink), fileno(stderr));
	}

	~FCapturedWarnings() { Stop(); }

	FCapturedWarnings(const FCapturedWarnings&) = delete;
	FCapturedWarnings& operator=(const FCapturedWarnings&) = delete;

	// The captured lines, without their line ends.
	std::vector<std::string> Lines()
	{
		Stop();
		std::vector<std::string> Result;
		std::string Line;
		for (char Character : Text)
		{
			if (Character == '\n')
			{
				Result.push_back(Line);
				Line.clear();
			}
			else
			{
				Line += Character;
			}
		}
		if (!Line.empty())
		{
			Result.push_back(Line);
		}
		return Result;
	}

private:
	void Stop()
	{
		if (Sink == nullptr)
		{
			return;
		}
		std::fflush(stderr);
		dup2(SavedStderr, fileno(stderr));
		close(SavedStderr);
		std::rewind(Sink);
		char Buffer[4096];
		SIZE_T Read = 0;
		while ((Read = std::fread(Buffer, 1, sizeof(Buffer), Sink)) > 0)
		{
			Text.append(Buffer, Read);
		}
		std::fclose(Sink);
		Sink = nullptr;
	}

	std::FILE* Sink = nullptr;
	int SavedStderr = -1;
	std::string Text;
};

// The form of one warning line of the module.
inline std::string WarningLine(std::string_view Text)
{
	return "LogPlatformCryptoOpenSSL: Warning: " + std::string(Text);
}
