// The analytics client's handlers of the RTC events. Every RTC handler is a child of the one shared
// FBaseRtcEventHandler; the four connection handlers through the one shared
// FBaseRtcThirdPartyEventHandler. A child finds (or makes and registers) its parent in the client
// when it is initialised; its attribute count is its own held attributes, its parent's count and
// its event's own attributes; it appends its parent's attributes before its own. Each class keeps
// one process-wide type id. Ticking thread only.
#pragma once

#include "Analytics/AnalyticsSinkBase.h"
#include "CoreTypes.h"
#include "Platform/ComponentFactory.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
// The handler of type T in the client, made, initialised with the platform and registered on first
// use.
template <typename T>
TStrongPtr<FAnalyticsSinkBase> FindOrCreateRtcHandler(IAnalyticsComponent& Analytics, const TStrongPtr<IPlatformFrame>& Platform)
{
	if (TStrongPtr<FAnalyticsSinkBase> Found = Analytics.FindProvider(T::TypeId()))
	{
		return Found;
	}
	TStrongPtr<FAnalyticsSinkBase> Made = MakeStrong<T>();
	Made->Initialize(Platform);
	Analytics.RegisterProvider(T::TypeId(), Made);
	return Made;
}

IAnalyticsComponent* AnalyticsOfFrame(const TStrongPtr<IPlatformFrame>& Platform);

class FBaseRtcEventHandler final : public FAnalyticsSinkBase
{
public:
	static int32 TypeId();
};

template <typename TParent>
class TChildEventHandler : public FAnalyticsSinkBase
{
public:
	TChildEventHandler(const TCHAR* InName, EAnalyticsRoute InRoute, int32 InOwnCount)
		: Name(InName)
		, Route(InRoute)
		, OwnCount(InOwnCount)
	{
	}
	const FString& GetName() const override { return Name; }
	EAnalyticsRoute GetRoutes() const override { return Route; }
	int32 GetAttributeCount() const override { return Attributes.Num() + (Parent ? Parent->GetAttributeCount() : 0) + OwnCount; }
	void AppendAttributes(TArray<FEventAttribute>& Out) const override
	{
		if (Parent)
		{
			Parent->AppendAttributes(Out);
		}
		FAnalyticsSinkBase::AppendAttributes(Out);
	}
	void Initialize(const TStrongPtr<IPlatformFrame>& InPlatform) override
	{
		FAnalyticsSinkBase::Initialize(InPlatform);
		if (IAnalyticsComponent* Analytics = AnalyticsOfFrame(InPlatform))
		{
			Parent = FindOrCreateRtcHandler<TParent>(*Analytics, InPlatform);
		}
	}
	const TStrongPtr<FAnalyticsSinkBase>& GetParent() const { return Parent; }

private:
	FString Name;
	EAnalyticsRoute Route;
	int32 OwnCount;
	TStrongPtr<FAnalyticsSinkBase> Parent;
};

class FBaseRtcThirdPartyEventHandler final : public TChildEventHandler<FBaseRtcEventHandler>
{
public:
	FBaseRtcThirdPartyEventHandler()
		: TChildEventHandler(u"", EAnalyticsRoute::Both, 0)
	{
	}
	static int32 TypeId();
};

#define QNV_RTC_EVENT_HANDLER(Class, Parent, EventName, Route, Count)                                                           \
	class Class final : public TChildEventHandler<Parent>                                                                         \
	{                                                                                                                             \
	public:                                                                                                                       \
		Class()                                                                                                                   \
			: TChildEventHandler(EventName, Route, Count)                                                                         \
		{                                                                                                                         \
		}                                                                                                                         \
		static int32 TypeId();                                                                                                    \
	};

QNV_RTC_EVENT_HANDLER(FRtcConnectionConnectingEventHandler, FBaseRtcThirdPartyEventHandler, u"RTCConnectionConnecting", EAnalyticsRoute::Both, 7)
QNV_RTC_EVENT_HANDLER(FRtcConnectionConnectedEventHandler, FBaseRtcThirdPartyEventHandler, u"RTCConnectionConnected", EAnalyticsRoute::Both, 15)
QNV_RTC_EVENT_HANDLER(FRtcConnectionErrorEventHandler, FBaseRtcThirdPartyEventHandler, u"RTCConnectionError", EAnalyticsRoute::Both, 11)
QNV_RTC_EVENT_HANDLER(
	FRtcConnectionDisconnectedEventHandler, FBaseRtcThirdPartyEventHandler, u"RTCConnectionDisconnected", EAnalyticsRoute::Both, 14)
QNV_RTC_EVENT_HANDLER(FRtcDataMetricsEventHandler, FBaseRtcEventHandler, u"RTCDataMetrics", EAnalyticsRoute::First, 9)
QNV_RTC_EVENT_HANDLER(FRtcStreamMetricsEventHandler, FBaseRtcEventHandler, u"RTCStreamMetrics", EAnalyticsRoute::First, 56)
#undef QNV_RTC_EVENT_HANDLER
} // namespace Zelk::Farlink
