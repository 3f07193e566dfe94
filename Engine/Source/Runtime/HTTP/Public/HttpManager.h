// FHttpManager: keeps every started request alive, ticks them on the ticking thread and holds the
// generator of the correlation ids that backend request headers carry.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Callable.h"

class FHttpManager
{
public:
	FHttpManager();
	~FHttpManager();
	FHttpManager(const FHttpManager&) = delete;
	FHttpManager& operator=(const FHttpManager&) = delete;

	// A new correlation id from the installed generator. The default generator gives a new GUID as
	// 32 upper-case hexadecimal digits.
	FString CreateCorrelationId() const;
	// Replaces the generator; an unbound callable restores the default.
	void SetCorrelationIdGenerator(TCallable<FString()> Generator);

private:
	TCallable<FString()> CorrelationIdGenerator;
};
