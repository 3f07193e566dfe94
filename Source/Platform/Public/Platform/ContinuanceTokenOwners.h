// Continuance tokens belong to the component that handed them out (Auth, Connect): the handle is
// the address of that component's record, and only the component knows which of its records are
// live. The platform registers each such component of its own from the end of its Init until the
// start of its Shutdown, so the C face can turn a handle into its text without ever reading an
// address no live component vouches for.
//
// Register and unregister on the platform's ticking thread. FindContinuanceTokenText may be called
// on any thread; it asks the owners under the registry's lock, so an owner cannot go while it
// answers, and an owner reads its records on the caller's thread (the application calls it on the
// thread that ticks the platform that gave the token out, as every call of that platform).
#pragma once

#include "String/FString.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
class IContinuanceTokenOwner
{
public:
	virtual ~IContinuanceTokenOwner() = default;
	// The text of a token this component handed out and still holds; false for any other handle
	// (one it never gave out, or one it gave up).
	virtual bool FindContinuanceTokenText(QNV_ContinuanceToken Handle, FString& OutText) const = 0;
};

void RegisterContinuanceTokenOwner(const IContinuanceTokenOwner& Owner);
// Once it returns, the registry never asks Owner again.
void UnregisterContinuanceTokenOwner(const IContinuanceTokenOwner& Owner);
// The text of the token from the registered owner that holds it; false when none does.
bool FindContinuanceTokenText(QNV_ContinuanceToken Handle, FString& OutText);
} // namespace Zelk::Farlink
