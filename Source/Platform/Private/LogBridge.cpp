#include "LogBridge.h"

#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/OutputDeviceHub.h"
#include "Misc/InternedName.h"
#include "String/CharConversion.h"
#include "String/GenericWidePlatformString.h"

#include <new>

namespace
{
// The interface's categories and the log categories they stand for. Value 24 has no category.
struct FBridgedCategory
{
	int32 Value;
	const ANSICHAR* Name;
	FLogChannel* Channel;
};

constexpr int32 NumBridgedCategories = 31;
// The highest value of the table: QNV_LC_ALL_CATEGORIES sets every value up to it.
constexpr int32 LastCategoryValue = QNV_LC_CustomInvites;

const FBridgedCategory* BridgedCategories()
{
	static const FBridgedCategory Rows[NumBridgedCategories] = {
		{QNV_LC_Core, "LogQNV", &LogQNV},
		{QNV_LC_Auth, "LogQNVAuth", &LogQNVAuth},
		{QNV_LC_Friends, "LogQNVFriends", &LogQNVFriends},
		{QNV_LC_Presence, "LogQNVPresence", &LogQNVPresence},
		{QNV_LC_UserInfo, "LogQNVUserInfo", &LogQNVUserInfo},
		{QNV_LC_HttpSerialization, "LogHttpSerialization", &LogHttpSerialization},
		{QNV_LC_Ecom, "LogQNVEcom", &LogQNVEcom},
		{QNV_LC_P2P, "LogQNVP2P", &LogQNVP2P},
		{QNV_LC_Sessions, "LogQNVSessions", &LogQNVSessions},
		{QNV_LC_RateLimiter, "LogQNVRateLimiter", &LogQNVRateLimiter},
		{QNV_LC_PlayerDataStorage, "LogQNVPlayerDataStorage", &LogQNVPlayerDataStorage},
		{QNV_LC_Analytics, "LogQNVAnalytics", &LogQNVAnalytics},
		{QNV_LC_Messaging, "LogQNVMessaging", &LogQNVMessaging},
		{QNV_LC_Connect, "LogQNVConnect", &LogQNVConnect},
		{QNV_LC_Overlay, "LogQNVOverlay", &LogQNVOverlay},
		{QNV_LC_Achievements, "LogQNVAchievements", &LogQNVAchievements},
		{QNV_LC_Stats, "LogQNVStats", &LogQNVStats},
		{QNV_LC_UI, "LogQNVUI", &LogQNVUI},
		{QNV_LC_Lobby, "LogQNVLobby", &LogQNVLobby},
		{QNV_LC_Leaderboards, "LogQNVLeaderboards", &LogQNVLeaderboards},
		{QNV_LC_Keychain, "LogQNVKeychain", &LogQNVKeychain},
		{QNV_LC_IntegratedPlatform, "LogQNVIntegratedPlatform", &LogQNVIntegratedPlatform},
		{QNV_LC_TitleStorage, "LogQNVTitleStorage", &LogQNVTitleStorage},
		{QNV_LC_Mods, "LogQNVMods", &LogQNVMods},
		{QNV_LC_Reports, "LogQNVReports", &LogQNVReports},
		{QNV_LC_Sanctions, "LogQNVSanctions", &LogQNVSanctions},
		{QNV_LC_ProgressionSnapshots, "LogQNVProgressionSnapshots", &LogQNVProgressionSnapshots},
		{QNV_LC_PVQ, "LogQNVPVQ", &LogQNVPVQ},
		{QNV_LC_RTC, "LogQNVRTC", &LogQNVRTC},
		{QNV_LC_RTCAdmin, "LogQNVRTCAdmin", &LogQNVRTCAdmin},
		{QNV_LC_CustomInvites, "LogQNVCustomInvites", &LogQNVCustomInvites},
	};
	return Rows;
}

// The table's names as interned names, made once so that matching a line's category is a compare
// of two integers per row.
const FInternedName* BridgedCategoryNames()
{
	static const struct FNames
	{
		FInternedName Names[NumBridgedCategories];
		FNames()
		{
			for (int32 Index = 0; Index < NumBridgedCategories; ++Index)
			{
				Names[Index] = FInternedName::FromAnsi(BridgedCategories()[Index].Name);
			}
		}
	} Names;
	return Names.Names;
}

// Room for the longest name text, "_", a 10-digit number and the terminator.
constexpr int32 NameBufferBytes = FInternedName::MaxTextLength + 12;

// The category's name as zero-terminated 8-bit text, spelt as FInternedName::ToString spells it,
// without an allocation. Names are ASCII in practice; any other unit becomes "?".
void WriteCategoryName(FInternedName Category, ANSICHAR (&Out)[NameBufferBytes])
{
	TCHAR Units[FInternedName::MaxTextLength + 1];
	const int32 Length = Category.CopyEntryText(Units, FInternedName::MaxTextLength + 1);
	int32 Written = 0;
	for (int32 Index = 0; Index < Length; ++Index)
	{
		Out[Written++] = Units[Index] < 0x80 ? static_cast<ANSICHAR>(Units[Index]) : '?';
	}
	if (Category.GetNumber() != 0)
	{
		// A numbered name shows its number less one: "Name_0" is number 1.
		uint32 Shown = static_cast<uint32>(Category.GetNumber()) - 1;
		ANSICHAR Digits[10];
		int32 NumDigits = 0;
		do
		{
			Digits[NumDigits++] = static_cast<ANSICHAR>('0' + Shown % 10);
			Shown /= 10;
		} while (Shown != 0);
		Out[Written++] = '_';
		while (NumDigits > 0)
		{
			Out[Written++] = Digits[--NumDigits];
		}
	}
	Out[Written] = '\0';
}

// The application's log callbacks running on this thread, nested ones included.
thread_local int32 GCallbackDepth = 0;

void Deliver(QNV_LoggingCallback Callback, const ANSICHAR* Category, const UTF8CHAR* Text, int32 Level)
{
	QNV_LoggingMessage Message;
	Message.Category = Category;
	Message.Message = Text;
	Message.Level = static_cast<QNV_ELogLevel>(Level);
	++GCallbackDepth;
	Callback(&Message);
	--GCallbackDepth;
}

// Constant-initialised, so the exports answer QNV_NotConfigured from the first instruction of the
// process on.
constinit std::atomic<ELogBridgeState> LogBridgeState{ELogBridgeState::None};

// The process's device lives in static storage from CreateLogBridge to DestroyLogBridge.
alignas(FLog) unsigned char LogStorage[sizeof(FLog)];
FLog* GLog = nullptr;

FLog* ReadyLog()
{
	return LogBridgeState.load(std::memory_order_acquire) == ELogBridgeState::Ready ? GLog : nullptr;
}
} // namespace

int32 FLog::CategoryValueOf(FInternedName Category)
{
	const FInternedName* const Names = BridgedCategoryNames();
	for (int32 Index = 0; Index < NumBridgedCategories; ++Index)
	{
		if (Names[Index] == Category)
		{
			return BridgedCategories()[Index].Value;
		}
	}
	return QNV_LC_ALL_CATEGORIES;
}

FLogChannel* FLog::EngineChannelOf(int32 Category)
{
	if (Category < 1 || Category > LastCategoryValue)
	{
		return &LogQNV;
	}
	for (int32 Index = 0; Index < NumBridgedCategories; ++Index)
	{
		if (BridgedCategories()[Index].Value == Category)
		{
			return BridgedCategories()[Index].Channel;
		}
	}
	return nullptr;
}

int32 FLog::VerbosityToLogLevel(EVerbosity Verbosity)
{
	switch (static_cast<uint8>(Verbosity))
	{
	case static_cast<uint8>(EVerbosity::NoLogging):
		return QNV_LOG_Off;
	case static_cast<uint8>(EVerbosity::Fatal):
		return QNV_LOG_Fatal;
	case static_cast<uint8>(EVerbosity::Error):
		return QNV_LOG_Error;
	case static_cast<uint8>(EVerbosity::Warning):
		return QNV_LOG_Warning;
	case static_cast<uint8>(EVerbosity::Display):
	case static_cast<uint8>(EVerbosity::Log):
		return QNV_LOG_Info;
	case static_cast<uint8>(EVerbosity::Verbose):
		return QNV_LOG_Verbose;
	default:
		return QNV_LOG_VeryVerbose;
	}
}

EVerbosity FLog::LogLevelToVerbosity(int32 Level)
{
	switch (Level)
	{
	case QNV_LOG_Off:
		return EVerbosity::NoLogging;
	case QNV_LOG_Fatal:
		return EVerbosity::Fatal;
	case QNV_LOG_Error:
		return EVerbosity::Error;
	case QNV_LOG_Warning:
		return EVerbosity::Warning;
	case QNV_LOG_Info:
		return EVerbosity::Log;
	case QNV_LOG_Verbose:
		return EVerbosity::Verbose;
	default:
		return EVerbosity::VeryVerbose;
	}
}

void FLog::Serialize(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category)
{
	const QNV_LoggingCallback Target = Callback.load(std::memory_order_acquire);
	if (!Target)
	{
		return;
	}
	const int32 LineLevel = VerbosityToLogLevel(Verbosity);
	const int32 CategoryLevel = GetCategoryLevel(CategoryValueOf(Category));
	if (CategoryLevel == QNV_LOG_Off || LineLevel > CategoryLevel)
	{
		return;
	}

	ANSICHAR Name[NameBufferBytes];
	WriteCategoryName(Category, Name);

	if (!Text)
	{
		Text = u"";
	}
	const int64 Units = WideStringLength(Text);
	const int64 Bytes = MeasureWideAsUtf8(Text, Units);
	if (Bytes <= MaxStackLineBytes)
	{
		// The common line costs no allocation: the application may log from its own allocator.
		UTF8CHAR Line[1024];
		WideToUtf8Chars(Line, MaxStackLineBytes, Text, Units);
		Line[Bytes] = '\0';
		Deliver(Target, Name, Line, LineLevel);
	}
	else if (Bytes <= MaxLineBytes)
	{
		UTF8CHAR* const Line = static_cast<UTF8CHAR*>(FHeap::Malloc(static_cast<SIZE_T>(Bytes) + 1));
		if (!Line)
		{
			return;
		}
		WideToUtf8Chars(Line, Bytes, Text, Units);
		Line[Bytes] = '\0';
		Deliver(Target, Name, Line, LineLevel);
		FHeap::Free(Line);
	}
}

void FLog::SerializeWithTime(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category, double /*Time*/)
{
	Serialize(Text, Verbosity, Category);
}

void FLog::SetCallback(QNV_LoggingCallback InCallback)
{
	Callback.store(InCallback, std::memory_order_release);
}

int32 FLog::LowerBound(int32 Category) const
{
	int32 First = 0;
	int32 Count = GLogCategoryLevels.Num();
	while (Count > 0)
	{
		const int32 Half = Count / 2;
		if (GLogCategoryLevels[First + Half].Category < Category)
		{
			First += Half + 1;
			Count -= Half + 1;
		}
		else
		{
			Count = Half;
		}
	}
	return First;
}

int32 FLog::GetCategoryLevel(int32 Category) const
{
	const int32 Index = LowerBound(Category);
	return Index < GLogCategoryLevels.Num() && GLogCategoryLevels[Index].Category == Category
			   ? GLogCategoryLevels[Index].Level
			   : DefaultCategoryLevel;
}

void FLog::StoreLevel(int32 Category, int32 Level)
{
	const int32 Index = LowerBound(Category);
	if (Index < GLogCategoryLevels.Num() && GLogCategoryLevels[Index].Category == Category)
	{
		GLogCategoryLevels[Index].Level = Level;
		return;
	}
	GLogCategoryLevels.InsertUninitialized(Index);
	GLogCategoryLevels[Index] = FCategoryLevel{Category, Level};
}

void FLog::SetLogLevel(int32 Category, int32 Level)
{
	const bool bAll = Category == QNV_LC_ALL_CATEGORIES;
	const int32 First = bAll ? 0 : Category;
	const int32 Last = bAll ? LastCategoryValue : Category;
	for (int32 Value = First; Value <= Last; ++Value)
	{
		StoreLevel(Value, Level);
	}
	// The engine category's own level decides whether a line is made at all, so a category the
	// application turned down costs no formatting. The category caps it at its compile-time limit.
	const EVerbosity Verbosity = LogLevelToVerbosity(Level);
	for (int32 Value = First; Value <= Last; ++Value)
	{
		if (FLogChannel* const Channel = EngineChannelOf(Value))
		{
			Channel->SetVerbosity(static_cast<uint8>(Verbosity));
		}
	}
}

void FLog::ReleaseLevels()
{
	GLogCategoryLevels.Clear();
}

ELogBridgeState GetLogBridgeState()
{
	return LogBridgeState.load(std::memory_order_acquire);
}

void CreateLogBridge()
{
	if (LogBridgeState.load(std::memory_order_acquire) != ELogBridgeState::None)
	{
		return;
	}
	GLog = ::new (static_cast<void*>(LogStorage)) FLog();
	// The application's callback runs on the thread that initialises the library (and on whichever
	// thread flushes), even when the hub was first touched on the thread that loaded the library.
	FOutputDeviceHub::Get().MakeCallingThreadMaster();
	FOutputDeviceHub::Get().AddOutputDevice(GLog);
	LogBridgeState.store(ELogBridgeState::Created, std::memory_order_release);
}

void MakeLogBridgeReady()
{
	if (LogBridgeState.load(std::memory_order_acquire) != ELogBridgeState::Created)
	{
		return;
	}
	// The hub keeps the lines of other threads, and every line made while it had no master-thread
	// device, until the next delivery. Delivered now, while the bridge has no callback, they are
	// dropped: otherwise the application's first line would bring the start-up lines with it.
	FOutputDeviceHub::Get().FlushThreadedLogs();
	LogBridgeState.store(ELogBridgeState::Ready, std::memory_order_release);
}

void DestroyLogBridge()
{
	const ELogBridgeState State = LogBridgeState.load(std::memory_order_acquire);
	if (State != ELogBridgeState::Created && State != ELogBridgeState::Ready)
	{
		return;
	}
	// From here on the exports refuse; the device leaves the hub before the hub's teardown
	// delivers what it buffered, so those lines never reach the application.
	LogBridgeState.store(ELogBridgeState::Destroyed, std::memory_order_release);
	if (GCallbackDepth > 0)
	{
		// QNV_Shutdown from inside the application's log callback: the hub is delivering to the
		// device further up this thread's stack. Removing the device would wait for that delivery
		// to end, which never comes, and destroying it would pull it out from under the delivery.
		// The device stays registered for the rest of the process, silent: without a callback it
		// delivers nothing, neither the rest of that delivery nor any later line.
		GLog->SetCallback(nullptr);
		GLog->ReleaseLevels();
		return;
	}
	FOutputDeviceHub& Hub = FOutputDeviceHub::Get();
	Hub.RemoveOutputDevice(GLog);
	GLog->ReleaseLevels();
	Hub.TearDown();
	GLog->~FLog();
	GLog = nullptr;
}

QNV_EResult QNV_Logging_SetCallback(QNV_LoggingCallback Callback)
{
	FLog* const Log = ReadyLog();
	if (!Log)
	{
		return QNV_NotConfigured;
	}
	Log->SetCallback(Callback);
	return QNV_Success;
}

QNV_EResult QNV_Logging_SetLogLevel(QNV_ELogCategory LogCategory, QNV_ELogLevel LogLevel)
{
	FLog* const Log = ReadyLog();
	if (!Log)
	{
		return QNV_NotConfigured;
	}
	Log->SetLogLevel(static_cast<int32>(LogCategory), static_cast<int32>(LogLevel));
	return QNV_Success;
}
