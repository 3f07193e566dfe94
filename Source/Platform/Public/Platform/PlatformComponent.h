// IComponent: what every component a platform owns offers the platform. The platform builds its
// components through the component factory in a fixed order, initialises each at once, ticks them
// in that order and shuts them down in reverse. A component holds only a weak reference to its
// platform. Ticking thread only.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"
#include "qnv_result.h"

class FLogChannel;

namespace Zelk::Farlink
{

class IPlatformInterface;

// The login states the platform forwards to its components (values of QNV_ELoginStatus).
using QNV_ELoginStatusValue = int32;

class IComponent
{
public:
	virtual ~IComponent() = default;

	// Keeps a weak reference to the platform; components that do more call this first. False fails
	// the platform's creation, and the platform then shuts this component down at once.
	virtual bool Init(const TStrongPtr<IPlatformInterface>& InPlatform)
	{
		Platform = InPlatform;
		return true;
	}
	// Before the platform waits for its tasks to end.
	virtual void PreShutdown() {}
	// In reverse creation order, and on a component whose Init failed.
	virtual void Shutdown() {}
	virtual void Tick(float DeltaSeconds) { (void)DeltaSeconds; }
	virtual void OnAuthLoginStatusChanged(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current)
	{
		(void)AccountId;
		(void)Previous;
		(void)Current;
	}
	virtual void OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current)
	{
		(void)UserId;
		(void)Previous;
		(void)Current;
	}
	// Re-reads the component's configuration after the SDK configuration changed it.
	virtual void LoadConfig() {}
	// The component's name, under which the SDK configuration records it ("AuthClient").
	virtual FString GetName() const = 0;

	// The factory sets it right after construction.
	void SetSelf(const TStrongPtr<IComponent>& InSelf) { Self = InSelf; }
	TStrongPtr<IComponent> AsSharedComponent() const { return Self.Acquire(); }
	TStrongPtr<IPlatformInterface> GetPlatform() const { return Platform.Acquire(); }

protected:
	TWeakRef<IPlatformInterface> Platform;

private:
	TWeakRef<IComponent> Self;
};

// The component behind an interface handle the platform gave out (the address of one of its
// component members) when it is a TComponent; null for a null handle. A game that passes another
// interface's handle (or a platform built with another component there) gets null, the null
// handle's answer, rather than a component read as what it is not.
template <typename TComponent>
TComponent* ComponentBehindHandle(const void* Handle)
{
	return Handle ? dynamic_cast<TComponent*>(static_cast<const TStrongPtr<IComponent>*>(Handle)->Get()) : nullptr;
}

// The Error line of an exported function refusing options of a version outside 1 to Maximum, on
// the channel of the component behind it.
void LogIncompatibleApiVersion(const FLogChannel& Channel, const TCHAR* Function, int32 Version, int32 Maximum = 1);

// Whether Version lies in Minimum to Maximum; outside, the same Error line with that range.
bool AcceptApiVersion(const FLogChannel& Channel, const TCHAR* Function, int32 Version, int32 Minimum, int32 Maximum);

// Whether the account behind a product user holds the permission bits of Mask. No account keeps
// permission bits here, so every ask is refused: callers warn and go on.
bool HasAccountPermission(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId User, uint32 Mask);
// Asks the integrated platform whether the user holds Privilege; Completion runs with the answer.
// No integrated platform exists here: it runs inside the call with QNV_Success.
void CheckIntegratedPlatformPrivilege(
	const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId User, uint32 Privilege, TCallable<void(QNV_EResult)>&& Completion);
// Asks the integrated platform whether the account LocalUser blocks the product user Target, on
// the platform of type PlatformType when one is given (2 one console family, 3 another, 6 a
// handheld; below 0 none). Completion gets true for blocked, also when the query fails. No
// integrated platform exists here: it runs inside the call with false.
void QueryIntegratedPlatformBlockStatus(const TStrongPtr<IPlatformInterface>& Platform, QNV_ZelkAccountId LocalUser,
	QNV_ProductUserId Target, int32 PlatformType, TCallable<void(bool)>&& Completion);

// Published on the platform's subscription broker after every completion of a lobby join.
struct FLobbyJoinOutcomeEvent
{
	FString LobbyId;
	QNV_EResult Result = QNV_Success;
};
} // namespace Zelk::Farlink
