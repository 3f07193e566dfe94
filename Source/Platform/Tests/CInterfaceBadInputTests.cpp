// Bad input from the game at every exported QNV_ function but the Auth interface's (those are in
// CInterfaceBadInputAuthTests.cpp), grouped by header: null, foreign and
// never-valid handles, null options and out pointers, unknown versions, values outside their
// enumerations, buffers around the size a text needs, and texts not terminated within their limit.
// Records, texts and buffers the game hands in sit in heap blocks of exactly their size, so a read
// or a write past what the game passed fails under the address sanitizer. Calls that need the
// library initialised run in a fresh process each (QNV_Initialize works once per process).
#include "CInterfaceBadInputSupport.h"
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
using namespace CInterfaceBadInput;

namespace
{
// Count bytes of Fill with no terminator after them.
std::unique_ptr<char[]> Unterminated(size_t Count, char Fill)
{
	// The block has no spare byte after the last Fill, so a callee that looks even one byte past
	// Count while searching for a terminator leaves the allocation and is caught.
	std::unique_ptr<char[]> Text(new char[Count]);
	std::memset(Text.get(), Fill, Count);
	return Text;
}

// A caller's out buffer of exactly Size bytes (none for -1), filled with 'u' so that a write shows.
class FOutBuffer
{
public:
	// A size of 0 still allocates one byte, so Get() gives a real pointer and not the null that
	// stands for no buffer. The fill covers Size bytes only, so that spare byte stays unset and
	// neither it nor its content is ever compared.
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
		// Compares every one of the Size bytes with the fill, so a partial text or a lone
		// terminator is noticed wherever it lands. Without a block there is nothing to write to
		// and the answer is true.
		return !Block || std::string(Block.get(), static_cast<size_t>(Size)) == std::string(static_cast<size_t>(Size), 'u');
	}
	// Reads up to the first zero byte. The fill holds none, so this may be called only after a
	// call that reported success. If that call left out the terminator, the read runs off the
	// block and the sanitizer reports it.
	std::string Text() const { return Block ? std::string(Block.get()) : std::string(); }

private:
	// Is -1 when there is no block. Both casts to size_t therefore sit behind a check of Block;
	// cast unguarded, -1 would become a huge length.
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
	// The size counts bytes, not characters, and adds one for the terminator: "DE" needs 3,
	// "en-US" needs 6 and "continue-1" needs 11.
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
	// The row without a buffer claims 1000 bytes, more than the texts need, so only the missing
	// buffer can explain the refusal; it doubles as the way to ask for the size. The rows of zero
	// and below pass a real one-byte block: an export that took the length as unsigned would see
	// -1 as ample room and write past that byte.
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
		// Buffer and length are made anew for each row, because a refused call overwrites the
		// length with the needed size and would otherwise feed that into the next row.
		EXPECT_EQ(CopyOut(Buffer.Get(), Row.bLength ? &Length : nullptr), Row.Result);
		if (Row.bLength)
		{
			EXPECT_EQ(Length, Row.LengthAfter);
		}
		// A refusal has to leave the whole buffer alone, so an export may not copy as much as fits
		// and then report the limit. With "DE" and two bytes of room, neither the D nor the E may
		// appear.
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
			// HeldId is null on the first pass, since no id can be made before initialisation, and
			// on the second pass an id issued while the library ran. Both must count as invalid,
			// so an id does not outlive QNV_Shutdown.
			EXPECT_EQ(QNV_ZelkAccountId_IsValid(HeldId), QNV_FALSE);
			char Buffer[8] = {'u'};
			int32_t Length = 8;
			// The id held on the second pass stands for "during-the-library", which needs 19 bytes
			// and would not fit in 8. The expected answer is still the one about the user, so the
			// handle is judged before the size, and the length stays 8 where a size refusal would
			// have changed it to 19.
			EXPECT_EQ(QNV_ZelkAccountId_ToString(HeldId, Buffer, &Length), QNV_InvalidUser);
			EXPECT_EQ(Length, 8);
			EXPECT_EQ(Buffer[0], 'u');
			const QNV_Platform_Options Options = ValidPlatformOptions();
			EXPECT_EQ(QNV_Platform_Create(&Options), nullptr);
			// These last three exports depend on no library state and answer the same before,
			// during and after its life. Result values outside the enumeration have a fixed text
			// and count as complete.
			EXPECT_STREQ(QNV_EResult_ToString(static_cast<QNV_EResult>(-1)), "UNKNOWN_RESULT");
			EXPECT_EQ(QNV_EResult_IsOperationComplete(static_cast<QNV_EResult>(INT32_MIN)), QNV_TRUE);
			EXPECT_NE(QNV_GetVersion(), nullptr);
		};

		// This must come before QNV_Initialize: a shutdown that was never preceded by an
		// initialisation has its own answer, different from that of a second shutdown further
		// down.
		EXPECT_EQ(QNV_Shutdown(), QNV_NotConfigured);
		ExpectOutsideAnswers("before QNV_Initialize", nullptr);

		const QNV_InitOptions Init = ValidOptions();
		ASSERT_EQ(QNV_Initialize(&Init), QNV_Success);
		// The state is checked before the argument: null options on a running library give the
		// answer about the state, not the one about parameters.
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
		// Made while the library runs and kept on purpose across the shutdown, to serve as the
		// stale handle of the second pass. The assertion matters, since a null here would make
		// that pass repeat the first one.
		const QNV_ZelkAccountId During = QNV_ZelkAccountId_FromString("during-the-library");
		ASSERT_NE(During, nullptr);
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);

		// A finished library can be neither shut down again nor started again. Because this state
		// is final for the process, the rows for the time before initialisation could not be run
		// after this point.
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
			// Each layout ends at the offset of the first field it does not have, so a version 1
			// record stops where EncryptionKey begins. Taking the offsets from the header keeps
			// any padding in the count. When a field is added to the record, its offset gives the
			// length of the layout before it.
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
				// The version has to be lowered before the record is cut, as it is what tells the
				// library where to stop. With the version of the full record it would rightly read
				// on and leave the shortened block.
				Options.ApiVersion = Layout.Version;
				const TTruncatedRecord<QNV_Platform_Options> Record(Options, Layout.Bytes);
				QNV_HPlatform Created = QNV_Platform_Create(Record.Get());
				EXPECT_NE(Created, nullptr);
				QNV_Platform_Release(Created);
			}

			// The option rows below hold only pointers to these texts and records, and their
			// lambdas capture them by reference, so all of them must stay alive until the last row
			// has run.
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
				// Each row starts from a fresh copy of options that are known to work and changes
				// one thing, so a refusal can come only from that change and no row affects the
				// next.
				QNV_Platform_Options Options = Full;
				Row.Change(Options);
				QNV_HPlatform Created = QNV_Platform_Create(&Options);
				EXPECT_EQ(Created != nullptr, Row.bCreated);
				// Refused rows hand null to the release, which has to accept it.
				QNV_Platform_Release(Created);
			}
		}

		const QNV_Platform_Options Options = ValidPlatformOptions();
		QNV_HPlatform Platform = QNV_Platform_Create(&Options);
		ASSERT_NE(Platform, nullptr);
		// Neither call returns anything, so the check is simply that the process goes on.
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
			// Every row drives both setters with its own value for each, which is why "one past
			// the last" holds 4 for the application and 3 for the network. The getters always ask
			// the live platform, even in the null handle row, whose values differ from the current
			// ones so that a change would show.
			for (const auto& Row : Rows)
			{
				SCOPED_TRACE(Row.What);
				QNV_HPlatform const Handle = Row.bHandle ? Platform : nullptr;
				EXPECT_EQ(QNV_Platform_SetApplicationStatus(Handle, static_cast<QNV_EApplicationStatus>(Row.Application)), Row.Expected);
				EXPECT_EQ(QNV_Platform_SetNetworkStatus(Handle, static_cast<QNV_ENetworkStatus>(Row.Network)), Row.Expected);
				EXPECT_EQ(QNV_Platform_GetApplicationStatus(Platform), QNV_AS_Foreground);
				EXPECT_EQ(QNV_Platform_GetNetworkStatus(Platform), QNV_NS_Online);
			}
			// A getter that returns a status has no way to report an error, so a null handle
			// yields the plain value 0.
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
				// The start values differ from the zeroed ones in both fields, so an untouched
				// record and a cleared one can be told apart.
				QNV_Platform_GetDesktopCrossplayStatusInfo Info{QNV_DCS_ServiceNotRunning, 7};
				EXPECT_EQ(QNV_Platform_GetDesktopCrossplayStatus(Row.bHandle ? Platform : nullptr, Row.bOptions ? &CrossplayOptions : nullptr,
							  Row.bOut ? &Info : nullptr),
					Row.Expected);
				// The version 1 call passes all checks and clears the record although it reports
				// that the feature is not implemented: the status goes from service not running to
				// OK and the inner result from 7 to 0.
				const bool bZeroed = Row.Expected == QNV_NotImplemented;
				EXPECT_EQ(Info.Status, bZeroed ? QNV_DCS_OK : QNV_DCS_ServiceNotRunning);
				EXPECT_EQ(Info.ServiceInitResult, bZeroed ? 0 : 7);
			}
		}

		// The interfaces: null for a null handle, any answer without harm for the platform.
		{
			using FGetter = void* (*)(QNV_HPlatform);
			// The lambdas capture nothing, so they convert to plain function pointers, and each
			// turns its own handle type into void*. That lets one loop cover getters whose return
			// types differ.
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
		// The table is used twice, and the order matters: first while no override has been set
		// through the setters, when the active getters must find nothing, and again after the
		// overrides are set, when all four must give a code.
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
			// The buffer and length are good, so only the null platform can cause the refusal. As
			// both must stay as they were, the next call can reuse them.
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
			// The three-character row is the letter é three times, each the two bytes C3 A9, so
			// counting characters gives 3 where counting bytes gives 6. Null is listed for the
			// country only, because a null locale is a valid request to clear the override.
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
				// The exact result is fixed only for a null handle and a null country; the other
				// rows merely have to fail.
				if (!Row.bHandle || (Row.bCountry && !Row.Code))
				{
					EXPECT_EQ(Result, QNV_InvalidParameters);
				}
			}
		}
		for (const auto& Getter : CodeGetters)
		{
			SCOPED_TRACE(Getter.What);
			// The expected text is chosen by the word "country" in the row's name, so renaming an
			// entry of the table can change what is compared. The active getters must return the
			// override even for an account id that was never issued.
			const bool bCountry = std::string(Getter.What).find("country") != std::string::npos;
			ExpectCopyOutRows([&](char* Buffer, int32_t* Length) { return Getter.Get(Platform, Buffer, Length); }, bCountry ? "DE" : "en-US");
		}

		// Null clears the locale; the country has no such clearing.
		EXPECT_EQ(QNV_Platform_SetOverrideLocaleCode(Platform, nullptr), QNV_Success);
		int32_t Length = 8;
		char Buffer[8];
		// With the override gone there is no locale left to give. A null account id is not a bad
		// parameter here, unlike a null platform.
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
	// Three bytes give two hex digits each plus the terminator, hence 7. Unlike the other copy-out
	// exports, a missing buffer is no way to ask for the size: the length stays 100 and is not set
	// to 7. In the null length row the local is never passed, so it keeps its 0.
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
	// QNV_Initialize is not called in this test, so the registry behind the ids has to be set up
	// here. One that already exists in the process is reused, and it is left in place afterwards.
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
	// The buffer of 64 bytes has room for either text, so a refusal can come only from the handle.
	// The rows keep handles as untyped pointers so that an id of one kind can be passed as the
	// other.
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
	// The cut text is accepted, not refused: both kinds of id made from it are valid.
	EXPECT_EQ(QNV_ZelkAccountId_IsValid(CutId), QNV_TRUE);
	EXPECT_EQ(QNV_ProductUserId_IsValid(QNV_ProductUserId_FromString(Exact.get())), QNV_TRUE);
}

// ---- qnv_integrated_platform.h ----

TEST(CInterfaceBadInput, ARefusedContainerCreationLeavesTheOutHandleAsItWas)
{
	// Not null, so clearing the out handle on a refusal would show just as much as storing a new
	// one.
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
	// The same entry was refused on a live container above; here the null container has to give
	// the parameter error.
	EXPECT_EQ(QNV_IntegratedPlatformOptionsContainer_Add(nullptr, &Adds[3]), QNV_InvalidParameters);
	EXPECT_EQ(QNV_IntegratedPlatformOptionsContainer_Add(Container, nullptr), QNV_InvalidParameters);
	QNV_IntegratedPlatformOptionsContainer_Release(Container);
	QNV_IntegratedPlatformOptionsContainer_Release(nullptr);
}
