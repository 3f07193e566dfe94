#include "UI/SocialOverlayJavascript.h"

#include "qnv_ui.h"

#include <utility>

namespace Zelk::Farlink
{
FSocialOverlayJavascript::FSocialOverlayJavascript(const TWeakRef<IPlatformInterface>& InPlatform, THashMap<FString, int32>&& InFeatureNames)
	: Platform(InPlatform)
	, FeatureNames(std::move(InFeatureNames))
{
}

FSocialOverlayJavascript::~FSocialOverlayJavascript() = default;

void FSocialOverlayJavascript::AddUser(QNV_ZelkAccountId)
{
}

void FSocialOverlayJavascript::RemoveUser(QNV_ZelkAccountId)
{
}

void FSocialOverlayJavascript::OnProductUserResolved(QNV_ProductUserId, const TOneOf<QNV_ZelkAccountId, QNV_EResult>&)
{
}

void FSocialOverlayJavascript::ShowSocialOverlay(QNV_ZelkAccountId, FSocialOverlayCompletion&& Completion)
{
	Completion.Invoke(QNV_NotFound);
}

void FSocialOverlayJavascript::HideSocialOverlay(QNV_ZelkAccountId, FSocialOverlayCompletion&& Completion)
{
	Completion.Invoke(QNV_NotFound);
}

QNV_EResult FSocialOverlayJavascript::GetVisibilityOf(QNV_ZelkAccountId, bool& bOutVisible, bool& bOutExclusiveInput) const
{
	bOutVisible = false;
	bOutExclusiveInput = false;
	return QNV_NotFound;
}

QNV_EResult FSocialOverlayJavascript::SetToggleFriendsKey(const TStrongPtr<IPlatformInterface>&, const TStrongPtr<IPlatformOverlay>&, int32)
{
	return QNV_NotConfigured;
}

QNV_EResult FSocialOverlayJavascript::SetToggleFriendsButton(const TStrongPtr<IPlatformInterface>&, const TStrongPtr<IPlatformOverlay>&, int32)
{
	return QNV_NotConfigured;
}

TMaybe<int32> FSocialOverlayJavascript::GetBoundKeyCombination() const
{
	return TMaybe<int32>();
}

TMaybe<int32> FSocialOverlayJavascript::GetBoundButtonCombination() const
{
	return TMaybe<int32>();
}

bool FSocialOverlayJavascript::IsValidKeyCombination(int32 KeyCombination)
{
	const uint32 Bits = static_cast<uint32>(KeyCombination);
	const uint32 Modifiers = Bits & ~static_cast<uint32>(QNV_UIK_KeyTypeMask);
	const uint32 Allowed = QNV_UIK_Shift | QNV_UIK_Control | QNV_UIK_Alt;
	if (Modifiers == 0 || (Modifiers & ~Allowed) != 0)
	{
		return false;
	}
	const uint32 Key = Bits & QNV_UIK_KeyTypeMask;
	return (Key >= QNV_UIK_Space && Key <= QNV_UIK_Escape) || (Key >= QNV_UIK_F1 && Key <= QNV_UIK_F12);
}

bool FSocialOverlayJavascript::IsValidButtonCombination(int32 ButtonCombination)
{
	const uint32 Bits = static_cast<uint32>(ButtonCombination);
	if ((Bits & ~0xFF00u) != 0)
	{
		return false;
	}
	const bool bShoulder = (Bits & (QNV_UISBF_LeftShoulder | QNV_UISBF_RightShoulder)) != 0;
	// A shoulder button alone is taken by games for themselves.
	return !bShoulder || (Bits & (Bits - 1)) != 0;
}

bool FSocialOverlayJavascript::HasUsers() const
{
	return false;
}

void FSocialOverlayJavascript::UpdateNotificationLocation(int32)
{
}

bool FSocialOverlayJavascript::IsFeatureEnabled(int32) const
{
	return false;
}

void FSocialOverlayJavascript::SetPaused(bool)
{
}

void FSocialOverlayJavascript::OnAppOrNetworkUnavailable()
{
}

void FSocialOverlayJavascript::Tick(float)
{
}

void FSocialOverlayJavascript::Shutdown()
{
}
} // namespace Zelk::Farlink
