// FEtProviderConfig: what an analytics event provider is made from (application id, servers,
// version, extra headers, environment and upload type, sizes and the flush interval). A value.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "String/FString.h"

struct FEtProviderConfig
{
	FString APIKeyET;
	FString APIServerET;
	TArray<FString> AltAPIServersET;
	FString AppVersionET;
	// Header names compare without regard to ASCII case.
	THashMap<FString, FString> ExtraHeaders;
	bool UseLegacyProtocol = false;
	FString AppEnvironment;
	FString UploadType;
	int32 RetryLimit = 10;
	// Negative: 60 seconds.
	float FlushIntervalSec = -1.0f;
	// Negative: the event cache's defaults.
	int32 MaximumPayloadSize = -1;
	int32 PreallocatedPayloadSize = -1;
};
