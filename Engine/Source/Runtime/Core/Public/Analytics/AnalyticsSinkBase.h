// FAnalyticsSinkBase: the base of the analytics event providers and usage metrics. The analytics
// client holds each provider by TStrongPtr and asks it, through the operations below, for its
// event name, whether it wants ticks and configuration, which upload routes its events take and
// which attributes every event carries. A provider holds its platform only weakly. Providers are
// used on the ticking thread only.
#pragma once

#include "Analytics/EventAttribute.h"
#include "Async/PlatformFrame.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

// The upload routes of an event: the first uploads anonymously, the second with the client's
// access token.
enum class EAnalyticsRoute : int32
{
	First = 0,
	Both = 1,
	Second = 2,
};

class FAnalyticsSinkBase
{
public:
	FAnalyticsSinkBase() = default;
	FAnalyticsSinkBase(const FAnalyticsSinkBase&) = delete;
	FAnalyticsSinkBase& operator=(const FAnalyticsSinkBase&) = delete;

	// Releases the platform reference, then the attributes.
	virtual ~FAnalyticsSinkBase() = default;

	// The event name; empty here.
	virtual const FString& GetName() const;
	// Whether the client ticks the provider; false here.
	virtual bool IsTickable() const { return false; }
	virtual void Tick(float DeltaSeconds);
	virtual void Flush();
	// Whether the client hands the provider its configuration section; false here.
	virtual bool WantsConfig() const { return false; }
	// Whether an event may be dropped while it waits in a route's queue; true here.
	virtual bool CanExpire() const { return true; }
	virtual EAnalyticsRoute GetRoutes() const { return EAnalyticsRoute::First; }
	virtual void LoadConfig(const FString& SectionName);
	// How many attributes AppendAttributes adds: a size hint for the event's attribute array.
	virtual int32 GetAttributeCount() const { return Attributes.Num(); }
	// Appends copies of the provider's attributes, first growing Out to exactly the room needed
	// when it has too little.
	virtual void AppendAttributes(TArray<FEventAttribute>& Out) const;
	// Replaces the platform reference.
	virtual void Initialize(const TStrongPtr<IPlatformFrame>& InPlatform);

protected:
	TArray<FEventAttribute> Attributes;
	TWeakRef<IPlatformFrame> Platform;
};
