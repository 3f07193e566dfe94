// Bad input from the game at every exported QNV_ function, grouped by header: null, foreign and
// never-valid handles, null options and out pointers, unknown versions, values outside their
// enumerations, buffers around the size a text needs, and texts not terminated within their limit.
// Records, texts and buffers the game hands in sit in heap blocks of exactly their size, so a read
// or a write past what the game passed fails under the address sanitizer. Calls that need the
// library initialised run in a fresh process each (QNV_Initialize works once per process).
#include "Lifecycle/LifecycleTestSupport.h"
#include "Platform/PlatformTestSupport.h"

#include "Misc/AccountIdRegistry.h"
#include "ScopedContinuanceTokens.h"
#include "qnv_sdk.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// The first Bytes of Record alone in a heap block: what a game built against an older header, whose
// record ends there, passes.
template <typename T>
class TTruncatedRecord
{
public:
	TTruncatedRecord(const T& Record, size_t InBytes)
		: Block(new unsigned char[InBytes])
	{
		std::memcpy(Block.get(), &Record, InBytes);
	}
	const T* Get() const { return reinterpret_cast<const T*>(Block.get()); }

private:
	std::unique_ptr<unsigned char[]> Block;
};

// Count bytes of Fill with no terminator after them.
std::unique_ptr<char[]> Unterminated(size_t Count, char Fill)
{
	std::unique_ptr<char[]> Text(new char[Count]);
	std::memset(Text.get(), Fill, Count);
	return Text;
}

// A caller's out buffer of exactly Size bytes (none for -1), filled with 'u' so that a write shows.
class FOutBuffer
{
public:
	explicit FOutBuffer(int32_t InSize)
		: Size(InSize)
		, Block(InSize >= 0 ? new char[InSize > 0 ? InSize : 1] : nullptr)
	{
		if (Block)
		{
			std::memset(Block.get(), 'u', static_cast<size_t>(Size));
		}
	}
	char* Get() const { return Block.get(); }
	bool Untouched() const
	{
		return !Block || std::string(Block.get(), static_cast<size_t>(Size)) == std::string(static_cast<size_t>(Size), 'u');
	}
	std::string Text() const { return Block ? std::string(Block.get()) : std::string(); }

private:
	int32_t Size;
	std::unique_ptr<char[]> Block;
};

// One way of handing a text out: the game's buffer, its length, the result.
using FCopyOut = std::function<QNV_EResult(char* Buffer, int32_t* Length)>;

// The rows every copy-out export answers alike, for a text that needs Needed bytes (terminator
// included): a null length, no buffer, a buffer one byte short, one of the exact size, and lengths
// of zero and below.
void ExpectCopyOutRows(const FCopyOut& CopyOut, const std::string& Expected)
{
	const int32_t Needed = static_cast<int32_t>(Expected.size()) + 1;
	struct FRow
	{
		const char* What;
		int32_t BufferSize; // -1: no buffer
		bool bLength;
		int32_t GivenLength;
		QNV_EResult Result;
		int32_t LengthAfter;
	};
	const FRow Rows[] = {
		{"null length", Needed, false, 0, QNV_InvalidParameters, 0},
		{"no buffer", -1, true, 1000, QNV_LimitExceeded, Needed},
		{"one byte short", Needed - 1, true, Needed - 1, QNV_LimitExceeded, Needed},
		{"exact size", Needed, true, Needed, QNV_Success, Needed},
		{"length 0", 1, true, 0, QNV_LimitExceeded, Needed},
		{"length -1", 1, true, -1, QNV_LimitExceeded, Needed},
		{"smallest length", 1, true, INT32_MIN, QNV_LimitExceeded, Needed},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.What);
		const FOutBuffer Buffer(Row.BufferSize);
		int32_t Length = Row.GivenLength;
		EXPECT_EQ(CopyOut(Buffer.Get(), Row.bLength ? &Length : nullptr), Row.Result);
		if (Row.bLength)
		{
			EXPECT_EQ(Length, Row.LengthAfter);
		}
		if (Row.Result == QNV_Success)
		{
			EXPECT_EQ(Buffer.Text(), Expected);
		}
		else
		{
			EXPECT_TRUE(Buffer.Untouched());
		}
	}
}

// The completions an asynchronous export delivered: each one's result and client data.
struct FCompletions
{
	std::vector<QNV_EResult> Results;
	std::vector<void*> ClientData;
};

template <typename TInfo>
void QNV_CALL RecordCompletion(const TInfo* Info)
{
	FCompletions* Record = static_cast<FCompletions*>(Info->ClientData);
	Record->Results.push_back(Info->ResultCode);
	Record->ClientData.push_back(Info->ClientData);
}

// The calls of one asynchronous Auth export: Bind(Handle, Options) is a call that ExpectRefusal
// makes with its client data, with or without a completion function.
template <typename TOptions, typename TInfo>
auto BindAsync(void(QNV_CALL* Export)(QNV_HAuth, const TOptions*, void*, void(QNV_CALL*)(const TInfo*)))
{
	return [Export](QNV_HAuth Handle, const TOptions* Options) {
		return [Export, Handle, Options](void* ClientData, bool bWithCompletion) {
			Export(Handle, Options, ClientData, bWithCompletion ? &RecordCompletion<TInfo> : nullptr);
		};
	};
}

// Where the header puts the one completion of a refused call.
enum class EWhen
{
	InsideTheCall,
	OnALaterTick,
	// The header does not say.
	EitherWay,
};

// A platform of the default components and its Auth interface, made without the library's
// initialisation as the platform's other tests make theirs.
class CInterfaceBadInputAuth : public testing::Test
{
protected:
	void SetUp() override
	{
		if (!FAccountIdRegistry::Get())
		{
			ASSERT_TRUE(FAccountIdRegistry::Create());
		}
		Platform = PlatformTest::Create(ValidPlatformOptions());
		ASSERT_TRUE(Platform);
		Auth = static_cast<QNV_HAuth>(Platform->GetAuthInterface());
		ASSERT_NE(Auth, nullptr);
	}
	void TearDown() override
	{
		if (Platform)
		{
			ReleasePlatform(Platform);
		}
	}

	// Runs one refused asynchronous call: once without a completion function (nothing may reach
	// anyone), then with one, which must hear Expected exactly once, with the caller's data, at the
	// time the header gives.
	void ExpectRefusal(const char* What, const std::function<void(void* ClientData, bool bWithCompletion)>& Call, QNV_EResult Expected,
		EWhen When)
	{
		SCOPED_TRACE(What);
		FCompletions Silent;
		Call(&Silent, false);
		Platform->Tick();
		EXPECT_TRUE(Silent.Results.empty());

		FCompletions Record;
		Call(&Record, true);
		const size_t Inside = Record.Results.size();
		Platform->Tick();
		Platform->Tick();
		ASSERT_EQ(Record.Results.size(), 1u);
		EXPECT_EQ(Record.Results[0], Expected) << QNV_EResult_ToString(Record.Results[0]);
		EXPECT_EQ(Record.ClientData[0], &Record);
		if (When == EWhen::InsideTheCall)
		{
			EXPECT_EQ(Inside, 1u);
		}
		else if (When == EWhen::OnALaterTick)
		{
			EXPECT_EQ(Inside, 0u);
		}
	}

	// The shipped shutdown wait: the log bridge's tests, next in the program, take every line the
	// process writes, and without the wait a failed fetch of these platforms was still logging then.
	PlatformTest::FScopedTestConfig Config;
	TStrongPtr<FZelkGamesPlatform> Platform;
	QNV_HAuth Auth = nullptr;
};

// Pointers that are not a handle of the kind asked for: the address of something else, an id of
// the other kind.
int GNotAHandle = 0;
QNV_ZelkAccountId ForeignZelkId()
{
	return reinterpret_cast<QNV_ZelkAccountId>(&GNotAHandle);
}
} // namespace

// ---- qnv_result.h, qnv_init.h, qnv_logging.h, qnv_account_ids.h, qnv_platform.h: outside the
// library's life ----

TEST(CInterfaceBadInputDeathTest, OutsideTheLibrarysLifeEachExportGivesItsDocumentedAnswer)
{
	EXPECT_SCENARIO([] {
		// Every row is asked before QNV_Initialize and again after QNV_Shutdown.
		const auto ExpectOutsideAnswers = [](const char* When, QNV_ZelkAccountId HeldId) {
			SCOPED_TRACE(When);
			EXPECT_EQ(QNV_Logging_SetCallback(nullptr), QNV_NotConfigured);
			EXPECT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_NotConfigured);
			EXPECT_EQ(QNV_ZelkAccountId_FromString("outside"), nullptr);
			EXPECT_EQ(QNV_ProductUserId_FromString("outside"), nullptr);
			EXPECT_EQ(QNV_ZelkAccountId_IsValid(HeldId), QNV_FALSE);
			char Buffer[8] = {'u'};
			int32_t Length = 8;
			EXPECT_EQ(QNV_ZelkAccountId_ToString(HeldId, Buffer, &Length), QNV_InvalidUser);
			EXPECT_EQ(Length, 8);
			EXPECT_EQ(Buffer[0], 'u');
			const QNV_Platform_Options Options = ValidPlatformOptions();
			EXPECT_EQ(QNV_Platform_Create(&Options), nullptr);
			EXPECT_STREQ(QNV_EResult_ToString(static_cast<QNV_EResult>(-1)), "UNKNOWN_RESULT");
			EXPECT_EQ(QNV_EResult_IsOperationComplete(static_cast<QNV_EResult>(INT32_MIN)), QNV_TRUE);
			EXPECT_NE(QNV_GetVersion(), nullptr);
		};

		EXPECT_EQ(QNV_Shutdown(), QNV_NotConfigured);
		ExpectOutsideAnswers("before QNV_Initialize", nullptr);

		const QNV_InitOptions Init = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);
		EXPECT_EQ(QNV_Initialize(nullptr), QNV_AlreadyConfigured);
		// Values outside the lists are taken.
		const struct
		{
			int32_t Category;
			int32_t Level;
		} Levels[] = {{-1, QNV_LOG_Info}, {24, QNV_LOG_Off}, {INT32_MIN, INT32_MIN}, {INT32_MAX - 1, INT32_MAX}, {QNV_LC_Auth, -5}};
		for (const auto& Level : Levels)
		{
			EXPECT_EQ(QNV_Logging_SetLogLevel(static_cast<QNV_ELogCategory>(Level.Category), static_cast<QNV_ELogLevel>(Level.Level)),
				QNV_Success)
				<< Level.Category;
		}
		EXPECT_EQ(QNV_Logging_SetCallback(nullptr), QNV_Success);
		const QNV_ZelkAccountId During = QNV_ZelkAccountId_FromString("during-the-library");
		ASSERT_NE(During, nullptr);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);

		EXPECT_EQ(QNV_Shutdown(), QNV_UnexpectedError);
		EXPECT_EQ(QNV_Initialize(&Init), QNV_AlreadyConfigured);
		ExpectOutsideAnswers("after QNV_Shutdown", During);
	});
}

// ---- qnv_platform.h ----

TEST(CInterfaceBadInputDeathTest, PlatformExportsRefuseBadHandlesOptionsValuesAndBuffers)
{
	EXPECT_SCENARIO([] {
		UseNoShutdownWaitSettings();
		const QNV_InitOptions Init = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);

		// Creation: records of every older layout are read only as far as they reach; refused
		// options give null.
		{
			const QNV_Platform_Options Full = ValidPlatformOptions();
			const struct
			{
				int32_t Version;
				size_t Bytes;
			} Layouts[] = {
				{1, offsetof(QNV_Platform_Options, EncryptionKey)},
				{2, offsetof(QNV_Platform_Options, OverrideCountryCode)},
				{3, offsetof(QNV_Platform_Options, DeploymentId)},
				{4, offsetof(QNV_Platform_Options, Flags)},
				{5, offsetof(QNV_Platform_Options, CacheDirectory)},
				{6, offsetof(QNV_Platform_Options, TickBudgetMs)},
				{10, offsetof(QNV_Platform_Options, RTCOptions)},
				{11, offsetof(QNV_Platform_Options, IntegratedPlatforms)},
			};
			for (const auto& Layout : Layouts)
			{
				SCOPED_TRACE("a version " + std::to_string(Layout.Version) + " record");
				QNV_Platform_Options Options = Full;
				Options.ApiVersion = Layout.Version;
				const TTruncatedRecord<QNV_Platform_Options> Record(Options, Layout.Bytes);
				QNV_HPlatform Created = QNV_Platform_Create(Record.Get());
				EXPECT_NE(Created, nullptr);
				QNV_Platform_Release(Created);
			}

			const std::unique_ptr<char[]> Id65 = Unterminated(65, 'a');
			const std::unique_ptr<char[]> Country5 = Unterminated(5, 'A');
			const std::unique_ptr<char[]> Locale10 = Unterminated(10, 'e');
			const std::unique_ptr<char[]> Credential16385 = Unterminated(16385, 'c');
			const QNV_Platform_RTCOptions Rtc2{2};
			const QNV_PlatformReservedOptions Reserved2{2, "Unread"};
			struct FRow
			{
				const char* What;
				std::function<void(QNV_Platform_Options&)> Change;
				bool bCreated;
			};
			const FRow Rows[] = {
				{"version 0", [](QNV_Platform_Options& O) { O.ApiVersion = 0; }, false},
				{"version 13", [](QNV_Platform_Options& O) { O.ApiVersion = 13; }, false},
				{"RTC options of version 2", [&](QNV_Platform_Options& O) { O.RTCOptions = &Rtc2; }, false},
				{"reserved options of version 2 are not read", [&](QNV_Platform_Options& O) { O.ReservedOptions = &Reserved2; }, true},
				{"product id of 65 bytes, unterminated", [&](QNV_Platform_Options& O) { O.ProductId = Id65.get(); }, false},
				{"sandbox id of 65 bytes, unterminated", [&](QNV_Platform_Options& O) { O.SandboxId = Id65.get(); }, false},
				{"deployment id of 65 bytes, unterminated", [&](QNV_Platform_Options& O) { O.DeploymentId = Id65.get(); }, false},
				{"client id of 16385 bytes, unterminated", [&](QNV_Platform_Options& O) { O.ClientId = Credential16385.get(); }, false},
				{"country code of 5 bytes, unterminated", [&](QNV_Platform_Options& O) { O.OverrideCountryCode = Country5.get(); }, false},
				{"locale code of 10 bytes, unterminated", [&](QNV_Platform_Options& O) { O.OverrideLocaleCode = Locale10.get(); }, false},
			};
			EXPECT_EQ(QNV_Platform_Create(nullptr), nullptr);
			for (const FRow& Row : Rows)
			{
				SCOPED_TRACE(Row.What);
				QNV_Platform_Options Options = Full;
				Row.Change(Options);
				QNV_HPlatform Created = QNV_Platform_Create(&Options);
				EXPECT_EQ(Created != nullptr, Row.bCreated);
				QNV_Platform_Release(Created);
			}
		}

		const QNV_Platform_Options Options = ValidPlatformOptions();
		QNV_HPlatform Platform = QNV_Platform_Create(&Options);
		ASSERT_NE(Platform, nullptr);
		QNV_Platform_Release(nullptr);
		QNV_Platform_Tick(nullptr);

		// The statuses: values outside the enumerations are refused and change nothing.
		{
			const struct
			{
				const char* What;
				bool bHandle;
				int32_t Application;
				int32_t Network;
				QNV_EResult Expected;
			} Rows[] = {
				{"null handle", false, QNV_AS_BackgroundConstrained, QNV_NS_Offline, QNV_InvalidParameters},
				{"-1", true, -1, -1, QNV_InvalidParameters},
				{"one past the last", true, 4, 3, QNV_InvalidParameters},
				{"smallest", true, INT32_MIN, INT32_MIN, QNV_InvalidParameters},
				{"largest", true, INT32_MAX, INT32_MAX, QNV_InvalidParameters},
				{"the current value", true, QNV_AS_Foreground, QNV_NS_Online, QNV_Success},
			};
			for (const auto& Row : Rows)
			{
				SCOPED_TRACE(Row.What);
				QNV_HPlatform const Handle = Row.bHandle ? Platform : nullptr;
				EXPECT_EQ(QNV_Platform_SetApplicationStatus(Handle, static_cast<QNV_EApplicationStatus>(Row.Application)), Row.Expected);
				EXPECT_EQ(QNV_Platform_SetNetworkStatus(Handle, static_cast<QNV_ENetworkStatus>(Row.Network)), Row.Expected);
				EXPECT_EQ(QNV_Platform_GetApplicationStatus(Platform), QNV_AS_Foreground);
				EXPECT_EQ(QNV_Platform_GetNetworkStatus(Platform), QNV_NS_Online);
			}
			EXPECT_EQ(QNV_Platform_GetApplicationStatus(nullptr), 0);
			EXPECT_EQ(QNV_Platform_GetNetworkStatus(nullptr), 0);
		}

		// Cross-play: a refused call leaves the game's record as it was.
		{
			const struct
			{
				const char* What;
				bool bHandle;
				bool bOptions;
				int32_t Version;
				bool bOut;
				QNV_EResult Expected;
			} Rows[] = {
				{"null handle", false, true, 1, true, QNV_InvalidParameters},
				{"null options", true, false, 1, true, QNV_InvalidParameters},
				{"null out record", true, true, 1, false, QNV_InvalidParameters},
				{"version 0", true, true, 0, true, QNV_IncompatibleVersion},
				{"version 2", true, true, 2, true, QNV_IncompatibleVersion},
				{"version 1", true, true, 1, true, QNV_NotImplemented},
			};
			for (const auto& Row : Rows)
			{
				SCOPED_TRACE(Row.What);
				const QNV_Platform_GetDesktopCrossplayStatusOptions CrossplayOptions{Row.Version};
				QNV_Platform_GetDesktopCrossplayStatusInfo Info{QNV_DCS_ServiceNotRunning, 7};
				EXPECT_EQ(QNV_Platform_GetDesktopCrossplayStatus(Row.bHandle ? Platform : nullptr, Row.bOptions ? &CrossplayOptions : nullptr,
							  Row.bOut ? &Info : nullptr),
					Row.Expected);
				const bool bZeroed = Row.Expected == QNV_NotImplemented;
				EXPECT_EQ(Info.Status, bZeroed ? QNV_DCS_OK : QNV_DCS_ServiceNotRunning);
				EXPECT_EQ(Info.ServiceInitResult, bZeroed ? 0 : 7);
			}
		}

		// The interfaces: null for a null handle, any answer without harm for the platform.
		{
			using FGetter = void* (*)(QNV_HPlatform);
			const FGetter Getters[] = {
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetMetricsInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetAuthInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetConnectInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetEcomInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetUIInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetFriendsInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetPresenceInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetSessionsInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetLobbyInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetUserInfoInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetRTCInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetRTCAdminInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetPlayerDataStorageInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetTitleStorageInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetAchievementsInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetStatsInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetLeaderboardsInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetModsInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetProgressionSnapshotInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetReportsInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetSanctionsInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetPVQInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetCustomInvitesInterface(H); },
				[](QNV_HPlatform H) -> void* { return QNV_Platform_GetP2PInterface(H); },
			};
			for (size_t Index = 0; Index < sizeof(Getters) / sizeof(Getters[0]); ++Index)
			{
				EXPECT_EQ(Getters[Index](nullptr), nullptr) << "getter " << Index;
				(void)Getters[Index](Platform);
			}
			EXPECT_NE(QNV_Platform_GetAuthInterface(Platform), nullptr);
		}

		// The country and locale codes.
		using FCodeGetter = QNV_EResult (*)(QNV_HPlatform, char*, int32_t*);
		const struct
		{
			const char* What;
			FCodeGetter Get;
			bool bActive;
		} CodeGetters[] = {
			// For an account id that was never issued.
			{"active country", [](QNV_HPlatform H, char* B, int32_t* L) { return QNV_Platform_GetActiveCountryCode(H, ForeignZelkId(), B, L); },
				true},
			{"active locale", [](QNV_HPlatform H, char* B, int32_t* L) { return QNV_Platform_GetActiveLocaleCode(H, ForeignZelkId(), B, L); },
				true},
			{"override country", &QNV_Platform_GetOverrideCountryCode, false},
			{"override locale", &QNV_Platform_GetOverrideLocaleCode, false},
		};
		for (const auto& Getter : CodeGetters)
		{
			SCOPED_TRACE(Getter.What);
			FOutBuffer Buffer(8);
			int32_t Length = 8;
			EXPECT_EQ(Getter.Get(nullptr, Buffer.Get(), &Length), QNV_InvalidParameters);
			EXPECT_EQ(Length, 8);
			EXPECT_TRUE(Buffer.Untouched());
			if (Getter.bActive)
			{
				// No code is known yet.
				EXPECT_EQ(Getter.Get(Platform, Buffer.Get(), &Length), QNV_NotFound);
				EXPECT_TRUE(Buffer.Untouched());
			}
		}

		// The overrides: texts outside their lengths, unterminated ones among them, are refused and
		// keep the code set before.
		ASSERT_EQ(QNV_Platform_SetOverrideCountryCode(Platform, "DE"), QNV_Success);
		ASSERT_EQ(QNV_Platform_SetOverrideLocaleCode(Platform, "en-US"), QNV_Success);
		{
			const std::unique_ptr<char[]> Country5 = Unterminated(5, 'A');
			const std::unique_ptr<char[]> Locale10 = Unterminated(10, 'e');
			const struct
			{
				const char* What;
				bool bCountry;
				bool bHandle;
				const char* Code;
			} Rows[] = {
				{"null country", true, true, nullptr},
				{"empty country", true, true, ""},
				{"country of 5 characters", true, true, "ABCDE"},
				{"country of 3 characters in 6 bytes", true, true, "\xC3\xA9\xC3\xA9\xC3\xA9"},
				{"country of 5 bytes, unterminated", true, true, Country5.get()},
				{"country on a null handle", true, false, "FR"},
				{"empty locale", false, true, ""},
				{"locale of 10 characters", false, true, "abcdefghij"},
				{"locale of 10 bytes, unterminated", false, true, Locale10.get()},
				{"locale on a null handle", false, false, "fr-FR"},
			};
			for (const auto& Row : Rows)
			{
				SCOPED_TRACE(Row.What);
				QNV_HPlatform const Handle = Row.bHandle ? Platform : nullptr;
				const QNV_EResult Result = Row.bCountry ? QNV_Platform_SetOverrideCountryCode(Handle, Row.Code)
														: QNV_Platform_SetOverrideLocaleCode(Handle, Row.Code);
				EXPECT_NE(Result, QNV_Success);
				if (!Row.bHandle || (Row.bCountry && !Row.Code))
				{
					EXPECT_EQ(Result, QNV_InvalidParameters);
				}
			}
		}
		for (const auto& Getter : CodeGetters)
		{
			SCOPED_TRACE(Getter.What);
			const bool bCountry = std::string(Getter.What).find("country") != std::string::npos;
			ExpectCopyOutRows([&](char* Buffer, int32_t* Length) { return Getter.Get(Platform, Buffer, Length); }, bCountry ? "DE" : "en-US");
		}

		// Null clears the locale; the country has no such clearing.
		EXPECT_EQ(QNV_Platform_SetOverrideLocaleCode(Platform, nullptr), QNV_Success);
		int32_t Length = 8;
		char Buffer[8];
		EXPECT_EQ(QNV_Platform_GetActiveLocaleCode(Platform, nullptr, Buffer, &Length), QNV_NotFound);

		QNV_Platform_Release(Platform);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
	});
}

// ---- qnv_text.h ----

TEST(CInterfaceBadInput, TextExportsWriteNoByteBeyondTheGivenLength)
{
	// The byte-array export counts its length unsigned and takes neither a null buffer nor a
	// length of 0.
	const uint8_t Bytes[] = {0xAB, 0x01, 0xFF};
	const struct
	{
		const char* What;
		int32_t BufferSize; // -1: no buffer
		bool bLength;
		uint32_t GivenLength;
		QNV_EResult Result;
		uint32_t LengthAfter;
	} Rows[] = {
		{"null length", 7, false, 0, QNV_InvalidParameters, 0},
		{"no buffer", -1, true, 100, QNV_InvalidParameters, 100},
		{"length 0", 1, true, 0, QNV_InvalidParameters, 0},
		{"one byte short", 6, true, 6, QNV_LimitExceeded, 7},
		{"exact size", 7, true, 7, QNV_Success, 7},
	};
	for (const auto& Row : Rows)
	{
		SCOPED_TRACE(Row.What);
		const FOutBuffer Buffer(Row.BufferSize);
		uint32_t Length = Row.GivenLength;
		EXPECT_EQ(QNV_ByteArray_ToString(Bytes, 3, Buffer.Get(), Row.bLength ? &Length : nullptr), Row.Result);
		EXPECT_EQ(Length, Row.LengthAfter);
		if (Row.Result == QNV_Success)
		{
			EXPECT_EQ(Buffer.Text(), "AB01FF");
		}
		else
		{
			EXPECT_TRUE(Buffer.Untouched());
		}
	}

	FScopedContinuanceTokens Owner;
	const QNV_ContinuanceToken Handle = Owner.Add(FString(u"continue-1"));
	ExpectCopyOutRows([&](char* Buffer, int32_t* Length) { return QNV_ContinuanceToken_ToString(Handle, Buffer, Length); }, "continue-1");
	FOutBuffer Buffer(16);
	int32_t Length = 16;
	EXPECT_EQ(QNV_ContinuanceToken_ToString(nullptr, Buffer.Get(), &Length), QNV_InvalidParameters);
	EXPECT_EQ(Length, 16);
	EXPECT_TRUE(Buffer.Untouched());
}

// ---- qnv_account_ids.h ----

TEST(CInterfaceBadInput, AccountIdTextsWriteNoByteBeyondTheGivenLength)
{
	if (!FAccountIdRegistry::Get())
	{
		ASSERT_TRUE(FAccountIdRegistry::Create());
	}
	const QNV_ZelkAccountId Account = QNV_ZelkAccountId_FromString("bad-input-account");
	const QNV_ProductUserId User = QNV_ProductUserId_FromString("bad-input-user");
	ExpectCopyOutRows([&](char* Buffer, int32_t* Length) { return QNV_ZelkAccountId_ToString(Account, Buffer, Length); }, "bad-input-account");
	ExpectCopyOutRows([&](char* Buffer, int32_t* Length) { return QNV_ProductUserId_ToString(User, Buffer, Length); }, "bad-input-user");

	// A handle that is not one of the kind asked for is refused before anything is read or written.
	const struct
	{
		const char* What;
		const void* Handle;
		bool bZelk;
	} Rows[] = {
		{"null Zelk id", nullptr, true},
		{"product user id as a Zelk id", User, true},
		{"another object as a Zelk id", &GNotAHandle, true},
		{"null product user id", nullptr, false},
		{"Zelk id as a product user id", Account, false},
		{"another object as a product user id", &GNotAHandle, false},
	};
	for (const auto& Row : Rows)
	{
		SCOPED_TRACE(Row.What);
		FOutBuffer Buffer(64);
		int32_t Length = 64;
		void* const Handle = const_cast<void*>(Row.Handle);
		if (Row.bZelk)
		{
			EXPECT_EQ(QNV_ZelkAccountId_IsValid(static_cast<QNV_ZelkAccountId>(Handle)), QNV_FALSE);
			EXPECT_EQ(QNV_ZelkAccountId_ToString(static_cast<QNV_ZelkAccountId>(Handle), Buffer.Get(), &Length), QNV_InvalidUser);
		}
		else
		{
			EXPECT_EQ(QNV_ProductUserId_IsValid(static_cast<QNV_ProductUserId>(Handle)), QNV_FALSE);
			EXPECT_EQ(QNV_ProductUserId_ToString(static_cast<QNV_ProductUserId>(Handle), Buffer.Get(), &Length), QNV_InvalidUser);
		}
		EXPECT_EQ(Length, 64);
		EXPECT_TRUE(Buffer.Untouched());
	}

	// A text that ends inside a UTF-8 sequence is read up to its terminator only.
	const char Cut[] = {'c', 'u', 't', '-', '\xE2', '\x82', '\0'};
	std::unique_ptr<char[]> Exact(new char[sizeof(Cut)]);
	std::memcpy(Exact.get(), Cut, sizeof(Cut));
	const QNV_ZelkAccountId CutId = QNV_ZelkAccountId_FromString(Exact.get());
	EXPECT_EQ(QNV_ZelkAccountId_IsValid(CutId), QNV_TRUE);
	EXPECT_EQ(QNV_ProductUserId_IsValid(QNV_ProductUserId_FromString(Exact.get())), QNV_TRUE);
}

// ---- qnv_integrated_platform.h ----

TEST(CInterfaceBadInput, ARefusedContainerCreationLeavesTheOutHandleAsItWas)
{
	const QNV_HIntegratedPlatformOptionsContainer Sentinel = reinterpret_cast<QNV_HIntegratedPlatformOptionsContainer>(&GNotAHandle);
	const struct
	{
		const char* What;
		bool bOptions;
		int32_t Version;
		QNV_EResult Expected;
	} Rows[] = {
		{"null options", false, 1, QNV_InvalidParameters},
		{"version 0", true, 0, QNV_IncompatibleVersion},
		{"smallest version", true, INT32_MIN, QNV_IncompatibleVersion},
	};
	for (const auto& Row : Rows)
	{
		SCOPED_TRACE(Row.What);
		const QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainerOptions Options{Row.Version};
		QNV_HIntegratedPlatformOptionsContainer Handle = Sentinel;
		EXPECT_EQ(QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainer(Row.bOptions ? &Options : nullptr, &Handle), Row.Expected);
		EXPECT_EQ(Handle, Sentinel);
	}

	// Adds of every shape the checks refuse, on a live container: none is kept.
	const QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainerOptions Options{1};
	QNV_HIntegratedPlatformOptionsContainer Container = nullptr;
	ASSERT_EQ(QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainer(&Options, &Container), QNV_Success);
	const QNV_IntegratedPlatform_Options NoType{1, nullptr, 0};
	const QNV_IntegratedPlatform_Options AllFlags{1, "Steam", 0xFFFFFFFFu};
	const QNV_IntegratedPlatformOptionsContainer_AddOptions Adds[] = {
		{INT32_MIN, &AllFlags}, {1, nullptr}, {1, &NoType}, {1, &AllFlags}};
	for (const auto& Add : Adds)
	{
		EXPECT_NE(QNV_IntegratedPlatformOptionsContainer_Add(Container, &Add), QNV_Success);
	}
	EXPECT_EQ(QNV_IntegratedPlatformOptionsContainer_Add(nullptr, &Adds[3]), QNV_InvalidParameters);
	EXPECT_EQ(QNV_IntegratedPlatformOptionsContainer_Add(Container, nullptr), QNV_InvalidParameters);
	QNV_IntegratedPlatformOptionsContainer_Release(Container);
	QNV_IntegratedPlatformOptionsContainer_Release(nullptr);
}

// ---- qnv_auth.h ----

TEST_F(CInterfaceBadInputAuth, QueriesAnswerTheirFixedValuesForEveryHandleAndIdTheyCannotUse)
{
	const QNV_ZelkAccountId Unknown = QNV_ZelkAccountId_FromString("bad-input-not-logged-in");
	const QNV_ZelkAccountId OtherKind = reinterpret_cast<QNV_ZelkAccountId>(QNV_ProductUserId_FromString("bad-input-user"));
	EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(nullptr), 0);
	EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(Auth), 0);
	for (const int32_t Index : {INT32_MIN, -1, 0, 1, INT32_MAX})
	{
		EXPECT_EQ(QNV_Auth_GetLoggedInAccountByIndex(Auth, Index), nullptr) << Index;
		EXPECT_EQ(QNV_Auth_GetLoggedInAccountByIndex(nullptr, Index), nullptr) << Index;
	}
	for (const QNV_ZelkAccountId Id : {static_cast<QNV_ZelkAccountId>(nullptr), Unknown, OtherKind, ForeignZelkId()})
	{
		for (const QNV_HAuth Handle : {static_cast<QNV_HAuth>(nullptr), Auth})
		{
			SCOPED_TRACE(std::string(Handle ? "handle" : "null handle") + ", id " + std::to_string(reinterpret_cast<uintptr_t>(Id)));
			EXPECT_EQ(QNV_Auth_GetLoginStatus(Handle, Id), QNV_LS_NotLoggedIn);
			EXPECT_EQ(QNV_Auth_GetMergedAccountsCount(Handle, Id), 0u);
			for (const uint32_t Index : {0u, UINT32_MAX})
			{
				EXPECT_EQ(QNV_Auth_GetMergedAccountByIndex(Handle, Id, Index), nullptr);
			}

			// Out pointers: untouched when the export refuses the handle, null once the component
			// looked and found nothing.
			QNV_ZelkAccountId Selected = Unknown;
			EXPECT_EQ(QNV_Auth_GetSelectedAccountId(Handle, Id, &Selected), Handle ? QNV_InvalidUser : QNV_InvalidParameters);
			EXPECT_EQ(Selected, Handle ? nullptr : Unknown);
			EXPECT_EQ(QNV_Auth_GetSelectedAccountId(Handle, Id, nullptr), QNV_InvalidParameters);

			const QNV_Auth_CopyUserAuthTokenOptions CopyOptions{QNV_AUTH_COPYUSERAUTHTOKEN_API_LATEST};
			QNV_Auth_Token* const TokenSentinel = reinterpret_cast<QNV_Auth_Token*>(&GNotAHandle);
			QNV_Auth_Token* Token = TokenSentinel;
			EXPECT_EQ(QNV_Auth_CopyUserAuthToken(Handle, &CopyOptions, Id, &Token), Handle ? QNV_NotFound : QNV_InvalidParameters);
			EXPECT_EQ(Token, Handle ? nullptr : TokenSentinel);

			const QNV_Auth_CopyIdTokenOptions IdOptions{QNV_AUTH_COPYIDTOKEN_API_LATEST, Id};
			QNV_Auth_IdToken* const IdSentinel = reinterpret_cast<QNV_Auth_IdToken*>(&GNotAHandle);
			QNV_Auth_IdToken* IdToken = IdSentinel;
			const QNV_EResult IdExpected = !Handle ? QNV_InvalidParameters : Id == Unknown ? QNV_NotFound : QNV_InvalidUser;
			EXPECT_EQ(QNV_Auth_CopyIdToken(Handle, &IdOptions, &IdToken), IdExpected);
			EXPECT_EQ(IdToken, Handle ? nullptr : IdSentinel);
		}
	}
}

TEST_F(CInterfaceBadInputAuth, CopiesRefuseBadOptionsAndOutPointersWithoutTouchingTheOutPointer)
{
	const QNV_ZelkAccountId Account = QNV_ZelkAccountId_FromString("bad-input-copy");
	QNV_Auth_Token* const TokenSentinel = reinterpret_cast<QNV_Auth_Token*>(&GNotAHandle);
	QNV_Auth_IdToken* const IdSentinel = reinterpret_cast<QNV_Auth_IdToken*>(&GNotAHandle);
	const struct
	{
		const char* What;
		bool bOptions;
		int32_t Version;
		bool bOut;
		QNV_EResult Expected;
	} Rows[] = {
		{"null options", false, 1, true, QNV_InvalidParameters},
		{"null out pointer", true, 1, false, QNV_InvalidParameters},
		{"version 0", true, 0, true, QNV_IncompatibleVersion},
		{"version 2", true, 2, true, QNV_IncompatibleVersion},
		{"smallest version", true, INT32_MIN, true, QNV_IncompatibleVersion},
	};
	for (const auto& Row : Rows)
	{
		SCOPED_TRACE(Row.What);
		const QNV_Auth_CopyUserAuthTokenOptions TokenOptions{Row.Version};
		QNV_Auth_Token* Token = TokenSentinel;
		EXPECT_EQ(QNV_Auth_CopyUserAuthToken(Auth, Row.bOptions ? &TokenOptions : nullptr, Account, Row.bOut ? &Token : nullptr), Row.Expected);
		EXPECT_EQ(Token, TokenSentinel);

		const QNV_Auth_CopyIdTokenOptions IdOptions{Row.Version, Account};
		QNV_Auth_IdToken* IdToken = IdSentinel;
		EXPECT_EQ(QNV_Auth_CopyIdToken(Auth, Row.bOptions ? &IdOptions : nullptr, Row.bOut ? &IdToken : nullptr), Row.Expected);
		EXPECT_EQ(IdToken, IdSentinel);
	}
	QNV_Auth_Token_Release(nullptr);
	QNV_Auth_IdToken_Release(nullptr);
}

TEST_F(CInterfaceBadInputAuth, NotificationsAreRefusedWithIdZeroAndUnknownIdsRemoveNothing)
{
	const QNV_Auth_AddNotifyLoginStatusChangedOptions Latest{QNV_AUTH_ADDNOTIFYLOGINSTATUSCHANGED_API_LATEST};
	const QNV_Auth_AddNotifyLoginStatusChangedOptions Version0{0};
	const QNV_Auth_AddNotifyLoginStatusChangedOptions Version2{2};
	const auto Notify = [](const QNV_Auth_LoginStatusChangedCallbackInfo*) {};
	EXPECT_EQ(QNV_Auth_AddNotifyLoginStatusChanged(nullptr, &Latest, nullptr, Notify), 0u);
	EXPECT_EQ(QNV_Auth_AddNotifyLoginStatusChanged(Auth, nullptr, nullptr, Notify), 0u);
	EXPECT_EQ(QNV_Auth_AddNotifyLoginStatusChanged(Auth, &Latest, nullptr, nullptr), 0u);
	EXPECT_EQ(QNV_Auth_AddNotifyLoginStatusChanged(Auth, &Version0, nullptr, Notify), 0u);
	EXPECT_EQ(QNV_Auth_AddNotifyLoginStatusChanged(Auth, &Version2, nullptr, Notify), 0u);

	const uint64_t Id = QNV_Auth_AddNotifyLoginStatusChanged(Auth, &Latest, nullptr, Notify);
	ASSERT_NE(Id, 0u);
	QNV_Auth_RemoveNotifyLoginStatusChanged(nullptr, Id);
	for (const uint64_t Unknown : {uint64_t{0}, Id + 1, UINT64_MAX})
	{
		QNV_Auth_RemoveNotifyLoginStatusChanged(Auth, Unknown);
	}
	QNV_Auth_RemoveNotifyLoginStatusChanged(Auth, Id);
	QNV_Auth_RemoveNotifyLoginStatusChanged(Auth, Id);
}

TEST_F(CInterfaceBadInputAuth, LoginAndLogoutRefusalsReachTheCallerOnceWithItsData)
{
	const auto Login = BindAsync(&QNV_Auth_Login);
	const auto Credentials = [](int32_t Version, int32_t Type, const char* Id, const char* Token, int32_t ExternalType = 0) {
		return QNV_Auth_Credentials{Version, Id, Token, Type, nullptr, ExternalType};
	};
	const QNV_Auth_Credentials Rows[] = {
		Credentials(0, QNV_LCT_ExchangeCode, nullptr, "code"),
		Credentials(4, QNV_LCT_ExchangeCode, nullptr, "code"),
		Credentials(3, -1, "id", "token"),
		Credentials(3, 8, "id", "token"),
		Credentials(3, INT32_MIN, "id", "token"),
		Credentials(3, QNV_LCT_Password, nullptr, "password"),
		Credentials(3, QNV_LCT_Password, "", "password"),
		Credentials(3, QNV_LCT_Password, "name", ""),
		Credentials(3, QNV_LCT_ExchangeCode, nullptr, nullptr),
		Credentials(1, QNV_LCT_RefreshToken, nullptr, "refresh"),
		Credentials(3, QNV_LCT_ExternalAuth, nullptr, "ticket", 4),
		Credentials(3, QNV_LCT_ExternalAuth, nullptr, "ticket", INT32_MIN),
		Credentials(3, QNV_LCT_PersistentAuth, "id", nullptr),
		Credentials(3, QNV_LCT_PersistentAuth, nullptr, "token"),
	};
	const QNV_EResult RowResults[] = {QNV_IncompatibleVersion, QNV_IncompatibleVersion, QNV_InvalidParameters, QNV_InvalidParameters,
		QNV_InvalidParameters, QNV_InvalidParameters, QNV_InvalidParameters, QNV_InvalidParameters, QNV_InvalidParameters,
		QNV_InvalidParameters, QNV_InvalidParameters, QNV_InvalidParameters, QNV_InvalidParameters, QNV_InvalidParameters};
	static_assert(sizeof(Rows) / sizeof(Rows[0]) == sizeof(RowResults) / sizeof(RowResults[0]));

	const QNV_Auth_Credentials Valid = Credentials(3, QNV_LCT_ExchangeCode, nullptr, "code");
	const QNV_Auth_LoginOptions Version0{0, &Valid, 0};
	const QNV_Auth_LoginOptions Version3{3, &Valid, 0};
	const QNV_Auth_LoginOptions NoCredentials{2, nullptr, 0};
	ExpectRefusal("login on a null handle", Login(nullptr, &Version0), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("login without options", Login(Auth, nullptr), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("login options of version 0", Login(Auth, &Version0), QNV_IncompatibleVersion, EWhen::OnALaterTick);
	ExpectRefusal("login options of version 3", Login(Auth, &Version3), QNV_IncompatibleVersion, EWhen::OnALaterTick);
	ExpectRefusal("login without credentials", Login(Auth, &NoCredentials), QNV_InvalidParameters, EWhen::OnALaterTick);
	for (size_t Index = 0; Index < sizeof(Rows) / sizeof(Rows[0]); ++Index)
	{
		const QNV_Auth_LoginOptions Options{QNV_AUTH_LOGIN_API_LATEST, &Rows[Index], 0};
		const std::string What = "credentials row " + std::to_string(Index);
		ExpectRefusal(What.c_str(), Login(Auth, &Options), RowResults[Index], EWhen::OnALaterTick);
	}

	const auto Logout = BindAsync(&QNV_Auth_Logout);
	const QNV_Auth_LogoutOptions LogoutUnknown{1, QNV_ZelkAccountId_FromString("bad-input-logout")};
	const QNV_Auth_LogoutOptions LogoutNull{1, nullptr};
	const QNV_Auth_LogoutOptions LogoutForeign{1, ForeignZelkId()};
	const QNV_Auth_LogoutOptions LogoutVersion2{2, LogoutUnknown.LocalUserId};
	ExpectRefusal("logout on a null handle", Logout(nullptr, &LogoutUnknown), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("logout without options", Logout(Auth, nullptr), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("logout options of version 2", Logout(Auth, &LogoutVersion2), QNV_IncompatibleVersion, EWhen::InsideTheCall);
	ExpectRefusal("logout of an account not logged in", Logout(Auth, &LogoutUnknown), QNV_InvalidUser, EWhen::InsideTheCall);
	ExpectRefusal("logout of the null id", Logout(Auth, &LogoutNull), QNV_InvalidUser, EWhen::InsideTheCall);
	ExpectRefusal("logout of a pointer that is no id", Logout(Auth, &LogoutForeign), QNV_InvalidUser, EWhen::InsideTheCall);
}

TEST_F(CInterfaceBadInputAuth, LinkDeleteAndVerifyRefusalsReachTheCallerOnceWithItsData)
{
	// A handle the component never gave out is never read.
	const QNV_ContinuanceToken Foreign = reinterpret_cast<QNV_ContinuanceToken>(&GNotAHandle);
	const QNV_Auth_LinkAccountOptions Links[] = {
		{0, QNV_LA_NoFlags, Foreign, nullptr},
		{2, QNV_LA_NoFlags, Foreign, nullptr},
		{1, QNV_LA_NoFlags, nullptr, nullptr},
		{1, QNV_LA_NoFlags, Foreign, QNV_ZelkAccountId_FromString("bad-input-link")},
		{1, QNV_LA_LinkToLoggedInAccount, Foreign, ForeignZelkId()},
		{1, 0xFFFFFFFFu, Foreign, nullptr},
	};
	const QNV_EResult LinkResults[] = {
		QNV_IncompatibleVersion, QNV_IncompatibleVersion, QNV_InvalidParameters, QNV_InvalidParameters, QNV_NotFound, QNV_NotFound};
	const auto Link = BindAsync(&QNV_Auth_LinkAccount);
	ExpectRefusal("link on a null handle", Link(nullptr, &Links[0]), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("link without options", Link(Auth, nullptr), QNV_InvalidParameters, EWhen::InsideTheCall);
	for (size_t Index = 0; Index < sizeof(Links) / sizeof(Links[0]); ++Index)
	{
		const std::string What = "link row " + std::to_string(Index);
		ExpectRefusal(What.c_str(), Link(Auth, &Links[Index]), LinkResults[Index], EWhen::EitherWay);
	}

	const auto Delete = BindAsync(&QNV_Auth_DeletePersistentAuth);
	const QNV_Auth_DeletePersistentAuthOptions Delete0{0, nullptr};
	const QNV_Auth_DeletePersistentAuthOptions Delete3{3, nullptr};
	const QNV_Auth_DeletePersistentAuthOptions DeleteWithToken{2, "refresh-token"};
	ExpectRefusal("delete on a null handle", Delete(nullptr, &Delete0), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("delete without options", Delete(Auth, nullptr), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("delete options of version 0", Delete(Auth, &Delete0), QNV_IncompatibleVersion, EWhen::EitherWay);
	ExpectRefusal("delete options of version 3", Delete(Auth, &Delete3), QNV_IncompatibleVersion, EWhen::EitherWay);
	ExpectRefusal("delete with a refresh token", Delete(Auth, &DeleteWithToken), QNV_InvalidParameters, EWhen::EitherWay);

	const auto Verify = BindAsync(&QNV_Auth_VerifyUserAuth);
	QNV_Auth_Token Token{};
	Token.ApiVersion = 1;
	Token.App = "";
	Token.ClientId = "client-id";
	Token.AccessToken = "access-token";
	Token.ExpiresIn = 60.0;
	Token.AuthType = QNV_ATT_User;
	// A version-1 token ends before its refresh fields.
	const TTruncatedRecord<QNV_Auth_Token> Version1Token(Token, offsetof(QNV_Auth_Token, RefreshToken));
	const auto With = [&Token](const std::function<void(QNV_Auth_Token&)>& Change) {
		QNV_Auth_Token Changed = Token;
		Change(Changed);
		return Changed;
	};
	const QNV_Auth_Token BadTokens[] = {
		With([](QNV_Auth_Token& T) { T.App = nullptr; }),
		With([](QNV_Auth_Token& T) { T.ClientId = nullptr; }),
		With([](QNV_Auth_Token& T) { T.AccessToken = nullptr; }),
		With([](QNV_Auth_Token& T) { T.ExpiresIn = 0.0; }),
		With([](QNV_Auth_Token& T) { T.ExpiresIn = std::nan(""); }),
		With([](QNV_Auth_Token& T) { T.AuthType = QNV_ATT_Client; }),
	};
	const QNV_Auth_VerifyUserAuthOptions Verify0{0, &Token};
	const QNV_Auth_VerifyUserAuthOptions Verify2{2, &Token};
	const QNV_Auth_VerifyUserAuthOptions VerifyNoToken{1, nullptr};
	const QNV_Auth_VerifyUserAuthOptions VerifyVersion1Token{1, Version1Token.Get()};
	ExpectRefusal("verify on a null handle", Verify(nullptr, &Verify0), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("verify without options", Verify(Auth, nullptr), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("verify options of version 0", Verify(Auth, &Verify0), QNV_IncompatibleVersion, EWhen::EitherWay);
	ExpectRefusal("verify options of version 2", Verify(Auth, &Verify2), QNV_IncompatibleVersion, EWhen::EitherWay);
	ExpectRefusal("verify without a token", Verify(Auth, &VerifyNoToken), QNV_InvalidParameters, EWhen::EitherWay);
	for (size_t Index = 0; Index < sizeof(BadTokens) / sizeof(BadTokens[0]); ++Index)
	{
		const QNV_Auth_VerifyUserAuthOptions Options{1, &BadTokens[Index]};
		const std::string What = "token row " + std::to_string(Index);
		ExpectRefusal(What.c_str(), Verify(Auth, &Options), QNV_InvalidAuth, EWhen::EitherWay);
	}
	// A game client verifies nothing; the shorter record is read no further than it reaches.
	ExpectRefusal("a version-1 token on a client", Verify(Auth, &VerifyVersion1Token), QNV_NotImplemented, EWhen::EitherWay);
}

TEST_F(CInterfaceBadInputAuth, IdTokenRefusalsReachTheCallerOnceOnALaterTick)
{
	const QNV_ZelkAccountId Account = QNV_ZelkAccountId_FromString("bad-input-id-token");
	const auto Query = BindAsync(&QNV_Auth_QueryIdToken);
	const QNV_Auth_QueryIdTokenOptions Queries[] = {
		{0, Account, Account},
		{2, Account, Account},
		{1, nullptr, Account},
		{1, Account, Account},
		{1, ForeignZelkId(), Account},
	};
	const QNV_EResult QueryResults[] = {QNV_IncompatibleVersion, QNV_IncompatibleVersion, QNV_InvalidUser, QNV_InvalidUser, QNV_InvalidUser};
	ExpectRefusal("query on a null handle", Query(nullptr, &Queries[0]), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("query without options", Query(Auth, nullptr), QNV_InvalidParameters, EWhen::InsideTheCall);
	for (size_t Index = 0; Index < sizeof(Queries) / sizeof(Queries[0]); ++Index)
	{
		const std::string What = "query row " + std::to_string(Index);
		ExpectRefusal(What.c_str(), Query(Auth, &Queries[Index]), QueryResults[Index], EWhen::OnALaterTick);
	}

	const auto Verify = BindAsync(&QNV_Auth_VerifyIdToken);
	const QNV_Auth_IdToken Tokens[] = {
		{0, Account, "a.b.c"},
		{2, Account, "a.b.c"},
		{1, nullptr, "a.b.c"},
		{1, ForeignZelkId(), "a.b.c"},
		{1, Account, nullptr},
		{1, Account, ""},
		{1, Account, "not a token"},
		{1, Account, "..."},
		{1, Account, "\xFF\xFE.\x80.\xC0"},
	};
	const QNV_EResult TokenResults[] = {QNV_IncompatibleVersion, QNV_IncompatibleVersion, QNV_InvalidUser, QNV_InvalidUser,
		QNV_InvalidParameters, QNV_InvalidParameters, QNV_Auth_InvalidToken, QNV_Auth_InvalidToken, QNV_Auth_InvalidToken};
	const QNV_Auth_VerifyIdTokenOptions Version0{0, &Tokens[6]};
	const QNV_Auth_VerifyIdTokenOptions Version2{2, &Tokens[6]};
	const QNV_Auth_VerifyIdTokenOptions NoToken{1, nullptr};
	ExpectRefusal("verify on a null handle", Verify(nullptr, &Version0), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("verify without options", Verify(Auth, nullptr), QNV_InvalidParameters, EWhen::InsideTheCall);
	ExpectRefusal("verify options of version 0", Verify(Auth, &Version0), QNV_IncompatibleVersion, EWhen::OnALaterTick);
	ExpectRefusal("verify options of version 2", Verify(Auth, &Version2), QNV_IncompatibleVersion, EWhen::OnALaterTick);
	ExpectRefusal("verify without a token", Verify(Auth, &NoToken), QNV_InvalidParameters, EWhen::OnALaterTick);
	for (size_t Index = 0; Index < sizeof(Tokens) / sizeof(Tokens[0]); ++Index)
	{
		const QNV_Auth_VerifyIdTokenOptions Options{1, &Tokens[Index]};
		const std::string What = "ID token row " + std::to_string(Index);
		ExpectRefusal(What.c_str(), Verify(Auth, &Options), TokenResults[Index], EWhen::OnALaterTick);
	}
}
