// The one-time set-up that fuzz targets share. Each call does its work once per process, however
// often a target calls it; nothing is torn down (the fuzzer exits without unwinding its statics).
#pragma once

#include "String/FString.h"
#include "Containers/ArrayView.h"
#include "HAL/QNVAllocator.h"
#include "Logging/OutputDevice.h"
#include "Logging/OutputDeviceHub.h"
#include "String/CharConversion.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// The library's own allocator, as the library runs with it.
inline void InstallFuzzAllocator()
{
	static const bool bInstalled = [] {
		FQNVAllocator::Install(nullptr, nullptr, nullptr);
		return true;
	}();
	(void)bInstalled;
}

// For code that logs: every line goes to a master-thread device that drops it, so the hub
// neither keeps lines waiting for a device nor prints them.
inline void DiscardFuzzLogLines()
{
	class FDiscardingDevice final : public FOutputDevice
	{
	public:
		void Serialize(const TCHAR*, EVerbosity, FInternedName) override {}
	};
	static const bool bAdded = [] {
		static FDiscardingDevice Discarding;
		FOutputDeviceHub::Get().MakeCallingThreadMaster();
		FOutputDeviceHub::Get().AddOutputDevice(&Discarding);
		return true;
	}();
	(void)bAdded;
}

// Both of the above: what a target whose code logs needs before its first input.
inline void PrepareLoggingFuzzTarget()
{
	InstallFuzzAllocator();
	DiscardFuzzLogLines();
}

// The input as the library receives outside text: UTF-8 read into an FString, empty when it does
// not convert.
inline FString FuzzInputText(const uint8_t* Data, size_t Size)
{
	const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
	const FUtf8ToWide Wide(reinterpret_cast<const UTF8CHAR*>(Bytes.c_str()));
	return FString(Wide.Get() ? Wide.Get() : u"");
}

// The input's bytes as the readers of pushed payloads take them (UTF-8, unconverted).
inline TArrayView<const uint8> FuzzInputBytes(const uint8_t* Data, size_t Size)
{
	return TArrayView<const uint8>(Data, static_cast<int32>(std::min<size_t>(Size, 0x7FFFFFFF)));
}

// A text's UTF-8 bytes, kept for a reader that takes bytes.
inline std::string FuzzUtf8Of(const FString& Text)
{
	const FWideToUtf8 Utf8(*Text, Text.Len());
	return Utf8.Get() ? std::string(reinterpret_cast<const char*>(Utf8.Get()), static_cast<size_t>(Utf8.Length())) : std::string();
}

inline TArrayView<const uint8> FuzzBytesOf(const std::string& Text)
{
	return TArrayView<const uint8>(reinterpret_cast<const uint8*>(Text.data()), static_cast<int32>(Text.size()));
}
