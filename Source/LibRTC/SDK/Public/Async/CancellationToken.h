// The token through which a task of the library learns that whoever asked for it no longer wants
// its result. The requester keeps the token and cancels it; the task asks IsCanceled before it
// acts. Every operation may be called from any thread.
#pragma once

#include "CoreTypes.h"

namespace LibRtc
{
class ICancellationToken
{
public:
	virtual ~ICancellationToken() = default;
	// The token's name for log lines (zero-terminated, owned by the token).
	virtual const TCHAR* GetName() const = 0;
	virtual void Cancel() = 0;
	virtual bool IsCanceled() const = 0;
};
} // namespace LibRtc
