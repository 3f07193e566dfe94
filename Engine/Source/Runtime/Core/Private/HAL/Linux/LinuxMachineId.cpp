#include "HAL/Linux/LinuxMachineId.h"

#include "HAL/Linux/LinuxUserDefaults.h"
#include "HAL/PlatformMisc.h"

#include <string>

namespace
{
// The section "Norvex Engine/Identifiers" and the name "MachineId", joined by "/".
constexpr const char* MachineIdKey = "Norvex Engine/Identifiers/MachineId";
} // namespace

FGlobalId FLinuxMachineId::LoadOrCreate(FLinuxUserDefaults& Store)
{
	std::string Stored;
	if (Store.GetString(MachineIdKey, Stored))
	{
		// Byte for byte (the store holds at most 1 MiB): anything outside ASCII, or a zero byte, is
		// then no digit and fails the parse.
		FString Text;
		Text.AppendAnsiChars(Stored.data(), static_cast<int32>(Stored.size()));
		FGlobalId StoredId;
		// A stored all-zero id is no id: kept, it would leave the machine without one for good.
		if (FGlobalId::Parse(Text, StoredId) && StoredId.IsValid())
		{
			return StoredId;
		}
	}

	const FGlobalId NewId = FGlobalId::NewGuid();
	if (NewId.IsValid())
	{
		const FString Digits = NewId.ToString(EGlobalIdFormat::Hex32);
		std::string Value;
		for (int32 Index = 0; Index < Digits.Len(); ++Index)
		{
			Value.push_back(static_cast<char>(Digits[Index]));
		}
		// Should the store be unwritable, the id still serves this process.
		Store.SetString(MachineIdKey, Value);
	}
	return NewId;
}

FString FLinuxMachineId::Get(FLinuxUserDefaults& Store)
{
	FScopedMutexLock Lock(Mutex);
	if (!Id.IsValid())
	{
		Id = LoadOrCreate(Store);
	}
	if (!Id.IsValid())
	{
		return FString();
	}
	return Id.ToString(EGlobalIdFormat::Hex32).ToLower();
}

FString GetMachineId()
{
	static FLinuxMachineId MachineId;
	FLinuxUserDefaults Store(FLinuxUserDefaults::DefaultFilePath());
	return MachineId.Get(Store);
}
