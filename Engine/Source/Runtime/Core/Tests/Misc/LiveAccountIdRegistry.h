// The process's account-id registry for tests that need it live. It is created on first use and
// never torn down in the test program itself (teardown is for good), so tests that share a process
// use texts of their own. Tests of creation and teardown run in freshly started copies instead.
#pragma once

#include "Misc/AccountIdRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

inline FAccountIdRegistry& LiveAccountIdRegistry()
{
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	FAccountIdRegistry* const Registry = FAccountIdRegistry::Get();
	if (!Registry)
	{
		ADD_FAILURE() << "the account-id registry could not be created";
		std::abort();
	}
	return *Registry;
}

inline std::u16string IdText(const FString& String)
{
	return std::u16string(*String, static_cast<SIZE_T>(String.Len()));
}
