// The platform's C face, in the shapes of ForwardingExports.h: each export checks its handle and
// pointers, answers a failed check with its kind's fixed value, and otherwise calls the platform.
// The locale override passes a null text on to the platform; the country override refuses one.
#include "Platform/ForwardingExports.h"
#include "Platform/ZelkGamesPlatform.h"
#include "SdkLifecycle.h"
#include "qnv_platform.h"

using namespace Zelk::Farlink;

// The application's one owning reference to a platform.
struct QNV_PlatformHandle
{
	TStrongPtr<FZelkGamesPlatform> Platform;
};

namespace
{
// Borrows the platform without taking a reference, so the pointer is good only while the handle is
// alive. A null handle gives null, which the Forward helpers then refuse; that is why the exports
// below pass the result on unchecked.
FZelkGamesPlatform* PlatformOf(QNV_HPlatform Handle)
{
	return Handle ? Handle->Platform.Get() : nullptr;
}

// Null means the default component factory. It has no lock and is read anew at each
// QNV_Platform_Create, so a change affects only platforms created later.
FComponentFactoryMaker GFactoryMaker = nullptr;
} // namespace

TStrongPtr<FZelkGamesPlatform> Zelk::Farlink::PlatformFromHandle(QNV_HPlatform Handle)
{
	// Hands out a second owning reference, not a borrowed one: the platform object stays alive for
	// its holder even after QNV_Platform_Release has deleted the handle.
	return Handle ? Handle->Platform : TStrongPtr<FZelkGamesPlatform>();
}

void Zelk::Farlink::SetComponentFactoryMaker(FComponentFactoryMaker Maker)
{
	GFactoryMaker = Maker;
}

QNV_HPlatform QNV_Platform_Create(const QNV_Platform_Options* Options)
{
	const FSdkLifecycleState& State = GetSdkLifecycleState();
	// The null test comes first because the options are dereferenced below. The acquire load keeps
	// the reads of the product name, version and language from moving ahead of the state check.
	if (!Options || State.State.load(std::memory_order_acquire) != ESdkLifecycle::Initialized)
	{
		return nullptr;
	}
	// The factory is an argument, so it is made before CreatePlatform runs, even when the options
	// are then refused.
	TStrongPtr<FZelkGamesPlatform> Platform =
		CreatePlatform(*Options, State.ProductName, State.ProductVersion, State.CallingLanguage,
		GFactoryMaker ? GFactoryMaker() : MakeDefaultComponentFactory());
	if (!Platform)
	{
		return nullptr;
	}
	// Counted only once the platform exists, so a failed creation leaves the count alone and each
	// success is matched by the subtraction in QNV_Platform_Release. Relaxed order is enough for a
	// plain count that publishes no other data.
	GetSdkLifecycleState().LivePlatforms.fetch_add(1, std::memory_order_relaxed);
	// The handle takes over the reference, and the caller must give it back through
	// QNV_Platform_Release.
	return new QNV_PlatformHandle{std::move(Platform)};
}

void QNV_Platform_Release(QNV_HPlatform Handle)
{
	if (!Handle)
	{
		return;
	}
	// A copy, not a move: the handle keeps its own reference until the delete, so a call that
	// comes in with this handle while ReleasePlatform runs still finds its platform. After the
	// delete the handle must not be used again.
	TStrongPtr<FZelkGamesPlatform> Platform = Handle->Platform;
	ReleasePlatform(Platform);
	delete Handle;
	GetSdkLifecycleState().LivePlatforms.fetch_sub(1, std::memory_order_relaxed);
}

QNV_EResult QNV_Platform_SetApplicationStatus(QNV_HPlatform Handle, QNV_EApplicationStatus NewStatus)
{
	FZelkGamesPlatform* Platform = PlatformOf(Handle);
	// The lambda dereferences Platform, but it runs only once ForwardResult has checked the
	// pointers listed after it.
	return ForwardResult([&] { return Platform->SetApplicationStatus(NewStatus); }, Platform);
}

QNV_EApplicationStatus QNV_Platform_GetApplicationStatus(QNV_HPlatform Handle)
{
	FZelkGamesPlatform* Platform = PlatformOf(Handle);
	// A status getter has no result code to return, so a null handle is answered with the enum
	// value 0.
	return ForwardQuery(static_cast<QNV_EApplicationStatus>(0), [&] { return Platform->GetApplicationStatus(); }, Platform);
}

QNV_EResult QNV_Platform_SetNetworkStatus(QNV_HPlatform Handle, QNV_ENetworkStatus NewStatus)
{
	FZelkGamesPlatform* Platform = PlatformOf(Handle);
	return ForwardResult([&] { return Platform->SetNetworkStatus(NewStatus); }, Platform);
}

QNV_ENetworkStatus QNV_Platform_GetNetworkStatus(QNV_HPlatform Handle)
{
	FZelkGamesPlatform* Platform = PlatformOf(Handle);
	return ForwardQuery(static_cast<QNV_ENetworkStatus>(0), [&] { return Platform->GetNetworkStatus(); }, Platform);
}

QNV_EResult QNV_Platform_GetDesktopCrossplayStatus(QNV_HPlatform Handle, const QNV_Platform_GetDesktopCrossplayStatusOptions* Options,
	QNV_Platform_GetDesktopCrossplayStatusInfo* OutInfo)
{
	FZelkGamesPlatform* Platform = PlatformOf(Handle);
	// Options and OutInfo are listed after Platform because the lambda dereferences both; a
	// pointer left off that list would reach the dereference unchecked.
	return ForwardResult([&] { return Platform->GetDesktopCrossplayStatus(*Options, *OutInfo); }, Platform, Options, OutInfo);
}

// Name builds both the export and the platform method it calls: (QNV_HAuth, Auth) defines
// QNV_Platform_GetAuthInterface, which calls Platform->GetAuthInterface(). The cast turns the
// method's result into the public handle type.
#define QNV_PLATFORM_INTERFACE_GETTER(HandleType, Name)                                                              \
	HandleType QNV_Platform_Get##Name##Interface(QNV_HPlatform Handle)                                                \
	{                                                                                                                 \
		FZelkGamesPlatform* Platform = PlatformOf(Handle);                                                            \
		return ForwardHandle([&] { return static_cast<HandleType>(Platform->Get##Name##Interface()); }, Platform);     \
	}

// A new interface needs a line here and a platform method whose name fits the pattern.
QNV_PLATFORM_INTERFACE_GETTER(QNV_HMetrics, Metrics)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HAuth, Auth)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HConnect, Connect)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HEcom, Ecom)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HUI, UI)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HFriends, Friends)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HPresence, Presence)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HSessions, Sessions)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HLobby, Lobby)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HUserInfo, UserInfo)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HRTC, RTC)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HRTCAdmin, RTCAdmin)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HPlayerDataStorage, PlayerDataStorage)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HTitleStorage, TitleStorage)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HAchievements, Achievements)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HStats, Stats)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HLeaderboards, Leaderboards)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HMods, Mods)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HProgressionSnapshot, ProgressionSnapshot)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HReports, Reports)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HSanctions, Sanctions)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HPVQ, PVQ)
QNV_PLATFORM_INTERFACE_GETTER(QNV_HCustomInvites, CustomInvites)
#undef QNV_PLATFORM_INTERFACE_GETTER

void QNV_Platform_Tick(QNV_HPlatform Handle)
{
	FZelkGamesPlatform* Platform = PlatformOf(Handle);
	// With no return value, a tick on a null handle does nothing and tells the caller nothing.
	ForwardVoid([&] { Platform->Tick(); }, Platform);
}

QNV_HP2P QNV_Platform_GetP2PInterface(QNV_HPlatform Handle)
{
	FZelkGamesPlatform* Platform = PlatformOf(Handle);
	// The same shape as the macro's getters, written out by hand.
	return ForwardHandle([&] { return static_cast<QNV_HP2P>(Platform->GetP2PInterface()); }, Platform);
}

QNV_EResult QNV_Platform_GetActiveCountryCode(QNV_HPlatform Handle, QNV_ZelkAccountId LocalUserId, char* OutBuffer, int32_t* InOutBufferLength)
{
	FZelkGamesPlatform* Platform = PlatformOf(Handle);
	// Only the length pointer is checked beside the platform. LocalUserId and OutBuffer go through
	// as given, so judging a null buffer is the platform's task.
	return ForwardResult([&] { return Platform->GetActiveCountryCode(LocalUserId, OutBuffer, InOutBufferLength); }, Platform,
		InOutBufferLength);
}

QNV_EResult QNV_Platform_GetActiveLocaleCode(QNV_HPlatform Handle, QNV_ZelkAccountId LocalUserId, char* OutBuffer, int32_t* InOutBufferLength)
{
	FZelkGamesPlatform* Platform = PlatformOf(Handle);
	return ForwardResult([&] { return Platform->GetActiveLocaleCode(LocalUserId, OutBuffer, InOutBufferLength); }, Platform,
		InOutBufferLength);
}

QNV_EResult QNV_Platform_GetOverrideCountryCode(QNV_HPlatform Handle, char* OutBuffer, int32_t* InOutBufferLength)
{
	FZelkGamesPlatform* Platform = PlatformOf(Handle);
	// As with the active codes, a null OutBuffer is passed on and a null length is refused.
	return ForwardResult([&] { return Platform->GetOverrideCountryCode(OutBuffer, InOutBufferLength); }, Platform, InOutBufferLength);
}

QNV_EResult QNV_Platform_GetOverrideLocaleCode(QNV_HPlatform Handle, char* OutBuffer, int32_t* InOutBufferLength)
{
	FZelkGamesPlatform* Platform = PlatformOf(Handle);
	return ForwardResult([&] { return Platform->GetOverrideLocaleCode(OutBuffer, InOutBufferLength); }, Platform, InOutBufferLength);
}

QNV_EResult QNV_Platform_SetOverrideCountryCode(QNV_HPlatform Handle, const char* NewCountryCode)
{
	FZelkGamesPlatform* Platform = PlatformOf(Handle);
	return ForwardResult([&] { return Platform->SetOverrideCountryCode(NewCountryCode); }, Platform, NewCountryCode);
}

QNV_EResult QNV_Platform_SetOverrideLocaleCode(QNV_HPlatform Handle, const char* NewLocaleCode)
{
	FZelkGamesPlatform* Platform = PlatformOf(Handle);
	// NewLocaleCode is left off the checked list on purpose; adding it would make null an error
	// here.
	return ForwardResult([&] { return Platform->SetOverrideLocaleCode(NewLocaleCode); }, Platform);
}
