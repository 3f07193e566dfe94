// What a game that runs for days repeats, many times over against the backend emulator, with the
// process's footprint taken after a warm-up and again at the end: the live blocks and bytes of the
// heap (the library's global operators and FHeap both end in the tracking allocator here, as do
// libcurl's blocks), the C heap, the open descriptors and the threads (ProcessFootprint.h). Whatever
// a cycle takes it must give back: a few blocks for caches filled once and connections kept for
// reuse are fine, growth with the number of cycles is not. Every row runs in a process of its own.
#include "Backend/BackendOperationTask.h"
#include "Backend/BackendRequestHelpers.h"
#include "LoginEmulatorSupport.h"
#include "ProcessFootprint.h"
#include "TrackingAllocator.h"

#include <functional>

using namespace LoginEmulatorSupport;

namespace
{
// Ticks for a while, so that what the last cycle started (a revocation, a connection going back to
// the pool) has ended before the footprint is taken.
void SettleTicking(const FEmulatorPlatform& Running)
{
	TickUntil(Running.Handle, [] { return false; }, 0.5);
}

void SettleIdle()
{
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// DELETE /test/status/{code} of the emulator's test routes through the fake factory's
// "TestService": an operation without a model, for success and failure answers alike.
struct FStatusOperation
{
	using FHolder = FBackendResultHolder;

	FString Code;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FStatusOperation& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
	{
		FBackendRequestShape Shape;
		Shape.ServiceName = u"TestService";
		Shape.OperationName = u"Status";
		Shape.Route = u"/test/status/{code}";
		Shape.Placeholders.Add(FRoutePlaceholder{u"code", Params.Code});
		Shape.Verb = u"DELETE";
		return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
	}
};

template <typename TOperation>
TStrongPtr<TBackendOperationTask<TOperation>> QueueOperation(const FEmulatorPlatform& Running, TOperation Operation,
	std::vector<QNV_EResult>& Codes)
{
	auto* Target = &Codes;
	const auto Task = MakeBackendTask<TBackendOperationTask<TOperation>>(Running.Platform->AsShared(), std::move(Operation),
		typename TBackendOperationTask<TOperation>::FCompletion(
			[Target](const typename TOperation::FHolder& Holder) { Target->push_back(Holder.GetResultCode()); }));
	Task->bRequiresSdkConfig = false;
	Running.Tasks().AddUnauthorizedTask(Task);
	return Task;
}

void ReleasePlatform(FEmulatorPlatform& Running)
{
	Running.Platform.Reset();
	QNV_Platform_Release(Running.Handle);
	Running.Handle = nullptr;
}

// A password account known to the account service, its grants back to their defaults.
struct FPasswordAccount
{
	std::string Username;
	std::string Password;

	explicit FPasswordAccount(const FEmulatorPlatform& Running)
	{
		AccountService(Running, "reset", "{}");
		AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
		Username = "soak-" + RunId() + "@example.invalid";
		Password = "soak-pass";
		AccountService(Running, "accounts/add", "{\"username\": \"" + Username + "\", \"password\": \"" + Password + "\"}");
	}

	QNV_ZelkAccountId LogIn(const FEmulatorPlatform& Running, FLoginRecorder& Recorder) const
	{
		Recorder = FLoginRecorder();
		EXPECT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_Password, Username.c_str(), Password.c_str())));
		EXPECT_EQ(Recorder.LoginResult, QNV_Success);
		return Recorder.Account;
	}

	void LogOut(const FEmulatorPlatform& Running, FLoginRecorder& Recorder, QNV_ZelkAccountId Account) const
	{
		EXPECT_TRUE(Logout(Running, Recorder, Account));
		EXPECT_EQ(Recorder.LogoutResult, QNV_Success);
	}
};

void LoginLogout(int WarmUp, int Cycles)
{
	FEmulatorPlatform Running = StartLoginPlatform();
	const FPasswordAccount Account(Running);
	FLoginRecorder Recorder;
	ExpectBoundedGrowth("login, logout", WarmUp, Cycles, [&](int) {
		const QNV_ZelkAccountId Id = Account.LogIn(Running, Recorder);
		Account.LogOut(Running, Recorder, Id);
		ASSERT_EQ(QNV_Auth_GetLoggedInAccountsCount(AuthOf(Running)), 0);
	}, [&] { SettleTicking(Running); });
	StopPlatform(Running);
}

struct FIdTokenRecord
{
	QNV_EResult Result = QNV_UnexpectedError;
	bool bDone = false;
};

void QNV_CALL OnQueryIdToken(const QNV_Auth_QueryIdTokenCallbackInfo* Info)
{
	FIdTokenRecord& Record = *static_cast<FIdTokenRecord*>(Info->ClientData);
	Record.Result = Info->ResultCode;
	Record.bDone = Info->ResultCode != QNV_OperationWillRetry;
}

void QNV_CALL OnVerifyIdToken(const QNV_Auth_VerifyIdTokenCallbackInfo* Info)
{
	FIdTokenRecord& Record = *static_cast<FIdTokenRecord*>(Info->ClientData);
	Record.Result = Info->ResultCode;
	Record.bDone = Info->ResultCode != QNV_OperationWillRetry;
}

// The query of another account's ID token, its copy and release, and the verification of a token
// the emulator signed and of one with a bad signature.
void IdTokenQueryAndVerify(int WarmUp, int Cycles)
{
	FEmulatorPlatform Running = StartLoginPlatform();
	AccountService(Running, "id-tokens/reset", "{}");
	AccountService(Running, "id-tokens/deployment", R"({"deployment": "deployment-1", "product": "product-1", "sandbox": "sandbox-1"})");
	const FPasswordAccount Account(Running);
	FLoginRecorder Recorder;
	const QNV_ZelkAccountId Local = Account.LogIn(Running, Recorder);
	const std::string TargetText = JsonMember(AccountService(Running, "accounts/add", R"({"display_name": "Target"})"), u"id");
	const QNV_ZelkAccountId Target = QNV_ZelkAccountId_FromString(TargetText.c_str());
	const std::string Signed = JsonMember(AccountService(Running, "id-tokens/mint",
											  "{\"account\": \"" + TargetText + "\", \"deployment\": \"deployment-1\", \"client\": \"client-id\", "
												  "\"issuer\": \"" + Running.Base + "\"}"),
		u"token");
	ASSERT_FALSE(Signed.empty());
	const std::string Forged = Signed.substr(0, Signed.rfind('.') + 1) + "AAAA";
	ExpectBoundedGrowth("ID-token query, copy, verify", WarmUp, Cycles, [&](int) {
		FIdTokenRecord Queried;
		const QNV_Auth_QueryIdTokenOptions Query{QNV_AUTH_QUERYIDTOKEN_API_LATEST, Local, Target};
		QNV_Auth_QueryIdToken(AuthOf(Running), &Query, &Queried, &OnQueryIdToken);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Queried.bDone; }));
		ASSERT_EQ(Queried.Result, QNV_Success);
		const QNV_Auth_CopyIdTokenOptions CopyOptions{QNV_AUTH_COPYIDTOKEN_API_LATEST, Target};
		QNV_Auth_IdToken* Copy = nullptr;
		ASSERT_EQ(QNV_Auth_CopyIdToken(AuthOf(Running), &CopyOptions, &Copy), QNV_Success);
		QNV_Auth_IdToken_Release(Copy);
		for (const std::string* Token : {&Signed, &Forged})
		{
			FIdTokenRecord Verified;
			const QNV_Auth_IdToken IdToken{QNV_AUTH_IDTOKEN_API_LATEST, Target, Token->c_str()};
			const QNV_Auth_VerifyIdTokenOptions Verify{QNV_AUTH_VERIFYIDTOKEN_API_LATEST, &IdToken};
			QNV_Auth_VerifyIdToken(AuthOf(Running), &Verify, &Verified, &OnVerifyIdToken);
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Verified.bDone; }));
			ASSERT_EQ(Verified.Result == QNV_Success, Token == &Signed) << Verified.Result;
		}
	}, [&] { SettleTicking(Running); });
	Account.LogOut(Running, Recorder, Local);
	AccountService(Running, "id-tokens/reset", "{}");
	StopPlatform(Running);
}

// Backend operations answered with success and with failures the frame does not retry.
void BackendOperations(int WarmUp, int Cycles)
{
	FEmulatorPlatform Running = StartPlatform({"TestService"});
	ASSERT_TRUE(Running.Platform);
	ExpectBoundedGrowth("backend operations", WarmUp, Cycles, [&](int) {
		for (const char16_t* Code : {u"204", u"404", u"500"})
		{
			std::vector<QNV_EResult> Codes;
			QueueOperation(Running, FStatusOperation{FString(Code)}, Codes);
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Codes.empty(); }));
			ASSERT_EQ(Codes.back() == QNV_Success, Code[0] == u'2') << Codes.back();
		}
		// The fake analytics keeps every event it is given; the library's own hands them on.
		ComponentAs<FRecordingAnalytics>(Running.Platform->GetAnalytics())->Events.clear();
	}, [&] { SettleTicking(Running); });
	StopPlatform(Running);
}

// A platform created, ticked until its platform document came (the fake Connect has no client
// token, so the product document waits for good) and released. The release's wait for that pending
// fetch is cut short by the settings: at the shipped 2 s it was nearly all of each cycle, and the
// wait's own bound is checked with the SDK configuration's settings.
void PlatformCreateRelease(int WarmUp, int Cycles)
{
	FEmulatorPlatform First = StartPlatform({"TestService"}, "[DEVERE]\nShutdownTimeoutSec=0.05\n", false);
	ReleasePlatform(First);
	const QNV_Platform_Options Options = EmulatorPlatformOptions();
	ExpectBoundedGrowth("platform create, tick, release", WarmUp, Cycles,
		[&](int) {
			FEmulatorPlatform Running;
			Running.Handle = QNV_Platform_Create(&Options);
			ASSERT_NE(Running.Handle, nullptr);
			Running.Platform = PlatformFromHandle(Running.Handle);
			for (int Tick = 0; Tick < 5; ++Tick)
			{
				QNV_Platform_Tick(Running.Handle);
			}
			ASSERT_TRUE(TickUntil(Running.Handle, [&Running] { return Running.SdkConfig().HasAnyConfig(); }));
			ReleasePlatform(Running);
		},
		&SettleIdle);
	EXPECT_EQ(QNV_Shutdown(), QNV_Success);
	std::remove(First.SettingsPath.c_str());
}

// Login-status listeners added and removed, around one login and logout now and then so that the
// registry is walked while it changes size.
void Notifications(int WarmUp, int Cycles)
{
	FEmulatorPlatform Running = StartLoginPlatform();
	const FPasswordAccount Account(Running);
	FLoginRecorder Recorder;
	FLoginRecorder Listened;
	ExpectBoundedGrowth("notifications added and removed", WarmUp, Cycles, [&](int Index) {
		uint64_t Ids[4];
		for (uint64_t& Id : Ids)
		{
			Id = Subscribe(Running, Listened);
			ASSERT_NE(Id, 0u);
		}
		if (Index % 50 == 0)
		{
			Listened = FLoginRecorder();
			Account.LogOut(Running, Recorder, Account.LogIn(Running, Recorder));
			ASSERT_EQ(Listened.Notifications, 4 * 2);
		}
		for (const uint64_t Id : Ids)
		{
			QNV_Auth_RemoveNotifyLoginStatusChanged(AuthOf(Running), Id);
		}
	}, [&] { SettleTicking(Running); });
	StopPlatform(Running);
}

struct FCycleCase
{
	const char* Name;
	int WarmUp;
	int Cycles;
	void (*Run)(int WarmUp, int Cycles);
};

class RepeatedCycles : public testing::TestWithParam<FCycleCase>
{
};

TEST_P(RepeatedCycles, GiveBackWhatTheyTake)
{
	const FCycleCase Case = GetParam();
	EXPECT_SCENARIO([Case] {
		// Before the library's initialisation, so that every block of the scenario is tracked.
		FTrackingAllocator::Install();
		Case.Run(Case.WarmUp, Case.Cycles);
	});
}

INSTANTIATE_TEST_SUITE_P(Cases, RepeatedCycles,
	testing::Values(FCycleCase{"LoginLogout", 20, 200, &LoginLogout}, FCycleCase{"IdTokenQueryAndVerify", 20, 200, &IdTokenQueryAndVerify},
		FCycleCase{"BackendOperations", 20, 200, &BackendOperations}, FCycleCase{"PlatformCreateRelease", 5, 20, &PlatformCreateRelease},
FCycleCase{"Notifications", 50, 2000, &Notifications}),
	[](const testing::TestParamInfo<FCycleCase>& Info) { return std::string(Info.param.Name); });
} // namespace
