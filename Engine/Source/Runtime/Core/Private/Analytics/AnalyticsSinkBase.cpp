/*
 * Supplies defaults for analytics sinks: an empty name, hooks that do nothing, and shared
 * attributes copied onto the end of a caller's list.
 */
#include "Analytics/AnalyticsSinkBase.h"

const FString& FAnalyticsSinkBase::GetName() const
{
	// Static, because the caller receives a reference.
	static const FString NoName;
	return NoName;
}

void FAnalyticsSinkBase::Tick(float)
{
}

void FAnalyticsSinkBase::Flush()
{
}

void FAnalyticsSinkBase::LoadConfig(const FString&)
{
}

void FAnalyticsSinkBase::AppendAttributes(TArray<FEventAttribute>& Out) const
{
	Out.Reserve(Out.Num() + Attributes.Num());
	for (const FEventAttribute& Attribute : Attributes)
	{
		Out.Add(Attribute);
	}
}

void FAnalyticsSinkBase::Initialize(const TStrongPtr<IPlatformFrame>& InPlatform)
{
	Platform = InPlatform;
}
