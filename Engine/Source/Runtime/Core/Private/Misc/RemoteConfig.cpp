#include "Misc/RemoteConfig.h"

#include "Containers/HashMap.h"
#include "HAL/FileManager.h"
#include "HAL/PlatformTime.h"
#include "HAL/RecursiveMutex.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigCache.h"
#include "Misc/ConfigPaths.h"
#include "Misc/FileContents.h"
#include "Misc/IniFile.h"
#include "Misc/Paths.h"
#include "Templates/StrongPtr.h"

#include <atomic>
#include <memory>

namespace
{
const TCHAR* const SettingsSection = QNV_TEXT("RemoteConfiguration");
// This platform's name in the generated configuration directory.
const TCHAR* const PlatformName = QNV_TEXT("Linux");

// The settings, read from the SDK ini: "Enabled" and "IniToLoad" once, together; "Timeout" when a
// read starts while it is still negative.
struct FRemoteConfigSettings
{
	bool bRead = false;
	bool bEnabled = true;
	TArray<FString> IniToLoad;
	float Timeout = -1.0f;
};

// One operation under way, or finished and not yet taken.
struct FRemoteConfigTask
{
	FString RemotePath;
	FRemoteConfigRecord Result;
	FString ContentsToWrite;
	bool bIsRead = true;
	std::atomic<int32> PendingCount{0};

	void DoWork()
	{
		FFileManager& Manager = FFileManager::Get();
		if (bIsRead)
		{
			Result.FileTimestamp = Manager.GetTimeStamp(*RemotePath);
			Result.bFailed = !LoadFileToString(Result.Contents, *RemotePath);
		}
		else if (!ContentsToWrite.IsEmpty())
		{
			SaveStringToFile(*ContentsToWrite, ContentsToWrite.Len(), *RemotePath, EFileTextEncoding::EncodingAuto);
		}
		PendingCount.store(0, std::memory_order_release);
	}
};

// Process-wide state; never destroyed, since configuration may be read while statics go away.
struct FRemoteConfigState
{
	FRemoteConfigSettings Settings;
	THashMap<FString, std::unique_ptr<FRemoteConfigRecord>> Records;
	FRecursiveMutex TaskMutex;
	THashMap<FString, TStrongPtr<FRemoteConfigTask>> Tasks;
};

FRemoteConfigState& GetState()
{
	static FRemoteConfigState* State = new FRemoteConfigState();
	return *State;
}

void ReadEnabledSettings(FRemoteConfigSettings& Settings)
{
	if (Settings.bRead || !GConfig || !GConfig->FindConfigFile(GSdkIniName))
	{
		return;
	}
	Settings.bRead = true;
	GConfig->GetBool(SettingsSection, QNV_TEXT("Enabled"), Settings.bEnabled, GSdkIniName);
	GConfig->GetArray(SettingsSection, QNV_TEXT("IniToLoad"), Settings.IniToLoad, GSdkIniName);
}

void ReadTimeout(FRemoteConfigSettings& Settings)
{
	if (Settings.Timeout < 0.0f && GConfig)
	{
		// The configuration thread polls for as long as this says, and a document from the backend
		// can set it: a value that is not a number (or infinity) never runs out, and one past a
		// minute holds the thread as long as the slowest read. Such a value is refused and the
		// thread does not wait, as without the setting.
		constexpr float MaxTimeoutSeconds = 60.0f;
		float Timeout = Settings.Timeout;
		GConfig->GetFloat(SettingsSection, QNV_TEXT("Timeout"), Timeout);
		if (!(Timeout <= MaxTimeoutSeconds))
		{
			QNV_LOG(LogConfig, Warning, QNV_TEXT("[RemoteConfiguration] Timeout %f is out of range (at most %f): not waiting for remote reads"),
				static_cast<double>(Timeout), static_cast<double>(MaxTimeoutSeconds));
			Timeout = Settings.Timeout;
		}
		Settings.Timeout = Timeout;
	}
}
} // namespace

void FRemoteConfigRecord::SetBaseName(const FString& Name)
{
	const int32 Count = Name.Len() < BaseNameCapacity - 1 ? Name.Len() : BaseNameCapacity - 1;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		BaseName[Index] = (*Name)[Index];
	}
	BaseName[Count] = 0;
}

FString GetRemoteConfigPath(const FString& FileName)
{
	FString Prefix;
	FString Suffix;
	if (GConfig)
	{
		GConfig->GetString(SettingsSection, QNV_TEXT("ConfigPathPrefix"), Prefix, GSdkIniName);
		GConfig->GetString(SettingsSection, QNV_TEXT("ConfigPathSuffix"), Suffix, GSdkIniName);
	}
	return FString::Printf(QNV_TEXT("%s/%s/%s/%s/%s.ini"), *Prefix, QNV_TEXT("GenericUser"), *Suffix, QNV_TEXT("DEVERE"),
		*FPaths::GetFileStem(FileName));
}

bool StartRemoteConfigIO(const FString& FileName, const FString& RemotePath, const FRemoteConfigRecord& Record,
	const FString* ContentsToWrite, bool bIsRead)
{
	// The path comes from settings the backend may refine: it must stay inside the library's own
	// tree (IsConfigPathAllowed logs the refusal).
	if (!IsConfigPathAllowed(RemotePath))
	{
		return false;
	}
	FRemoteConfigState& State = GetState();
	TStrongPtr<FRemoteConfigTask> Task;
	{
		FScopedMutexLock Lock(State.TaskMutex);
		if (TStrongPtr<FRemoteConfigTask>* Existing = State.Tasks.Find(FileName))
		{
			if (bIsRead || (*Existing)->PendingCount.load(std::memory_order_acquire) != 0)
			{
				return false;
			}
			State.Tasks.Remove(FileName);
		}
		Task = MakeStrong<FRemoteConfigTask>();
		Task->RemotePath = RemotePath;
		Task->Result = Record;
		if (ContentsToWrite)
		{
			Task->ContentsToWrite = *ContentsToWrite;
		}
		Task->bIsRead = bIsRead;
		Task->PendingCount.store(1, std::memory_order_release);
		State.Tasks.Put(FileName, Task);
	}
	// The work runs outside the mutex so that a waiting reader can see it is not done and give up
	// after its time-out; the map entry, marked pending, keeps other requests for the file out.
	Task->DoWork();
	return true;
}

bool IsRemoteConfigIODone(const FString& FileName)
{
	FRemoteConfigState& State = GetState();
	FScopedMutexLock Lock(State.TaskMutex);
	const TStrongPtr<FRemoteConfigTask>* Task = State.Tasks.Find(FileName);
	return !Task || (*Task)->PendingCount.load(std::memory_order_acquire) == 0;
}

FRemoteConfigRecord* FindRemoteConfigRecord(const FString& FileName)
{
	std::unique_ptr<FRemoteConfigRecord>* Found = GetState().Records.Find(FileName);
	return Found ? Found->get() : nullptr;
}

FRemoteConfigRecord& AddRemoteConfigRecord(const FString& FileName, const FString& BaseName)
{
	if (FRemoteConfigRecord* Existing = FindRemoteConfigRecord(FileName))
	{
		return *Existing;
	}
	std::unique_ptr<FRemoteConfigRecord> Record = std::make_unique<FRemoteConfigRecord>();
	Record->StartTime = FPlatformClock::Seconds();
	Record->SetBaseName(BaseName);
	FRemoteConfigRecord* Added = Record.get();
	GetState().Records.Put(FileName, std::move(Record));
	return *Added;
}

bool IsRemoteConfigUnavailable(const FString& FileName, const FString* OtherFileName)
{
	const FRemoteConfigRecord* Record = FindRemoteConfigRecord(FileName);
	if (!Record)
	{
		return true;
	}
	if (OtherFileName && !(*OtherFileName == FileName))
	{
		return true;
	}
	return Record->bFailed;
}

void WaitForRemoteConfig(const FString& FileName)
{
	FRemoteConfigRecord* Record = FindRemoteConfigRecord(FileName);
	if (!Record || Record->bWasProcessed)
	{
		return;
	}
	FRemoteConfigState& State = GetState();
	while (!IsRemoteConfigIODone(FileName))
	{
		if (FPlatformClock::Seconds() - Record->StartTime > static_cast<double>(State.Settings.Timeout))
		{
			Record->bFailed = true;
			break;
		}
	}
	{
		FScopedMutexLock Lock(State.TaskMutex);
		if (TStrongPtr<FRemoteConfigTask>* Task = State.Tasks.Find(FileName))
		{
			if ((*Task)->PendingCount.load(std::memory_order_acquire) == 0)
			{
				*Record = (*Task)->Result;
				State.Tasks.Remove(FileName);
			}
		}
	}
	Record->bWasProcessed = true;

	const FString BaseName(Record->BaseName);
	const FString Destination = MakeDestinationIniName(BaseName, PlatformName, FPaths::GeneratedConfigDir());
	ReadEnabledSettings(State.Settings);
	// Taking the result may have replaced the record's name; the record itself stays where it is.
	if (State.Settings.bEnabled && !FindRemoteConfigRecord(Destination))
	{
		const FString DestinationBase = FPaths::GetFileStem(Destination);
		bool bWanted = false;
		for (const FString& Entry : State.Settings.IniToLoad)
		{
			bWanted = bWanted || Entry == DestinationBase;
		}
		if (bWanted)
		{
			FRemoteConfigRecord& Added = AddRemoteConfigRecord(Destination, BaseName);
			ReadTimeout(State.Settings);
			StartRemoteConfigIO(Destination, GetRemoteConfigPath(Destination), Added, nullptr, true);
		}
	}

	const FRemoteConfigRecord* DestinationRecord = FindRemoteConfigRecord(Destination);
	const bool bSettled = !DestinationRecord || (DestinationRecord->bWasProcessed && IsRemoteConfigIODone(Destination));
	if (bSettled && GConfig && !GConfig->FindConfigFile(Destination))
	{
		FIniFile& File = GConfig->Add(Destination);
		File.LoadLayerChain(BaseName, FPaths::EngineDir(), FPaths::ProjectDir(), PlatformName, FPaths::GeneratedConfigDir());
	}
}

void ResetRemoteConfigForTests()
{
	FRemoteConfigState& State = GetState();
	FScopedMutexLock Lock(State.TaskMutex);
	State.Tasks.Clear();
	State.Records.Clear();
	State.Settings = FRemoteConfigSettings();
}
