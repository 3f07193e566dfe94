// The result of an asynchronous task of the library and of the voice code above it: either a code
// (the task produced no values; 0 when it was cancelled, preempted or dropped before it ran) or
// the task's values. A plain value: one thread at a time.
#pragma once

#include "CoreTypes.h"
#include "Templates/OneOf.h"

#include <tuple>
#include <utility>

namespace LibRtc
{
template <typename... TValues>
class TAsyncTaskResult : public TOneOf<int32, std::tuple<TValues...>>
{
	using FBase = TOneOf<int32, std::tuple<TValues...>>;

public:
	// Alternative 0, code 0: nothing was produced.
	TAsyncTaskResult()
		: FBase(TOneOfIndex<0>{}, 0)
	{
	}

	static TAsyncTaskResult Failed(int32 Code) { return TAsyncTaskResult(FBase(TOneOfIndex<0>{}, Code)); }

	template <typename... TArgs>
	static TAsyncTaskResult Completed(TArgs&&... Values)
	{
		return TAsyncTaskResult(FBase(TOneOfIndex<1>{}, std::tuple<TValues...>(std::forward<TArgs>(Values)...)));
	}

	bool IsCompleted() const { return this->ActiveIndex() == 1; }
	// The code of a result without values; 0 for a completed one.
	int32 GetCode() const
	{
		const int32* Code = this->template GetIf<0>();
		return Code ? *Code : 0;
	}
	// The values of a completed result; null otherwise.
	const std::tuple<TValues...>* GetValues() const { return this->template GetIf<1>(); }

private:
	explicit TAsyncTaskResult(FBase&& Base)
		: FBase(std::move(Base))
	{
	}
};
} // namespace LibRtc
