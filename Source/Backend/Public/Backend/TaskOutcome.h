// What every task that yields one value does with its outcome: a TOneOf of the value or a
// QNV_EResult, delivered once to the task's completion through the completion queue, and a
// will-retry notice that goes to a copy of the completion while the final outcome is awaited.
// The tasks keep their own platform reference, completion and result; these functions are the one
// place that decides what reaches the completion.
#pragma once

#include "Async/PostedCompletions.h"
#include "Platform/PlatformInterface.h"
#include "Templates/Callable.h"
#include "Templates/OneOf.h"
#include "qnv_result.h"

#include <utility>

namespace Zelk::Farlink
{
// The failure's code while Result holds one, else QNV_Success.
template <typename TValue>
QNV_EResult GetOutcomeCode(const TOneOf<TValue, QNV_EResult>& Result)
{
	const QNV_EResult* Code = Result.template GetIf<1>();
	return Code ? *Code : QNV_Success;
}

// Posts QNV_Canceled for a cancelled task, else a copy of Result, to the completion, which is
// consumed; nothing when the platform is gone or the completion was already used.
template <typename TValue>
void PostTaskOutcome(const TWeakRef<IPlatformInterface>& Platform, TCallable<void(const TOneOf<TValue, QNV_EResult>&)>& Completion,
	const TOneOf<TValue, QNV_EResult>& Result, bool bCancelled)
{
	using FResult = TOneOf<TValue, QNV_EResult>;
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned || !Completion.IsSet())
	{
		return;
	}
	if (bCancelled)
	{
		PostCallbackWithOneOf(*Pinned, std::move(Completion), FResult(TOneOfIndex<1>{}, QNV_Canceled));
		return;
	}
	PostCallbackWithOneOf(*Pinned, std::move(Completion), Result);
}

// Posts QNV_OperationWillRetry to a copy of the completion (the final outcome follows), unless the
// caller has asked to cancel.
template <typename TValue>
void PostWillRetryOutcome(const TWeakRef<IPlatformInterface>& Platform, const TCallable<void(const TOneOf<TValue, QNV_EResult>&)>& Completion,
	bool bCancelRequested)
{
	using FResult = TOneOf<TValue, QNV_EResult>;
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (Pinned && !bCancelRequested && Completion.IsSet())
	{
		TCallable<void(const FResult&)> Copy = Completion;
		PostCallbackWithOneOf(*Pinned, std::move(Copy), FResult(TOneOfIndex<1>{}, QNV_OperationWillRetry));
	}
}
} // namespace Zelk::Farlink
