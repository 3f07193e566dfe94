// The shapes of the library's exported C functions. Each export tests its handle, its options
// pointer, its completion or notification function and each output pointer for null (client data
// and values are never tested), answers a failed test with its kind's fixed value, and otherwise
// calls the object behind the handle with its arguments unchanged. Six kinds:
//
//   ForwardAsync<TInfo>   asynchronous operation: a null completion ends the call; otherwise a null
//                         tested argument calls the completion at once, inside the call, with a
//                         zeroed TInfo carrying QNV_InvalidParameters and the caller's client data
//   ForwardResult         QNV_EResult operation: QNV_InvalidParameters
//   ForwardQuery          count, index, boolean or enumerated query: the fallback given (0 for most)
//   ForwardHandle         operation returning a handle or id: null
//   ForwardAddNotify      AddNotify: 0, the id that names no notification
//   ForwardVoid           operation without result (RemoveNotify, Tick): nothing
//
// Call is the forwarding itself, run only when every tested argument is set. No option version is
// read here: the objects check their options.
#pragma once

#include "CoreTypes.h"
#include "qnv_result.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace Zelk::Farlink
{
template <typename... TArgs>
bool AllArgumentsSet(const TArgs&... Arguments)
{
	return ((Arguments != nullptr) && ...);
}

template <typename TInfo, typename TCompletion, typename TCall, typename... TArgs>
void ForwardAsync(TCompletion Completion, void* ClientData, TCall&& Call, const TArgs&... Tested)
{
	if (Completion == nullptr)
	{
		return;
	}
	if (!AllArgumentsSet(Tested...))
	{
		static_assert(std::is_trivially_copyable_v<TInfo>, "callback-info records are plain C records");
		TInfo Info;
		std::memset(static_cast<void*>(&Info), 0, sizeof(Info));
		Info.ResultCode = QNV_InvalidParameters;
		Info.ClientData = ClientData;
		Completion(&Info);
		return;
	}
	std::forward<TCall>(Call)();
}

template <typename TCall, typename... TArgs>
QNV_EResult ForwardResult(TCall&& Call, const TArgs&... Tested)
{
	return AllArgumentsSet(Tested...) ? std::forward<TCall>(Call)() : QNV_InvalidParameters;
}

template <typename TValue, typename TCall, typename... TArgs>
TValue ForwardQuery(TValue Fallback, TCall&& Call, const TArgs&... Tested)
{
	return AllArgumentsSet(Tested...) ? static_cast<TValue>(std::forward<TCall>(Call)()) : Fallback;
}

template <typename TCall, typename... TArgs>
auto ForwardHandle(TCall&& Call, const TArgs&... Tested) -> decltype(Call())
{
	return AllArgumentsSet(Tested...) ? std::forward<TCall>(Call)() : nullptr;
}

template <typename TCall, typename... TArgs>
uint64 ForwardAddNotify(TCall&& Call, const TArgs&... Tested)
{
	return AllArgumentsSet(Tested...) ? static_cast<uint64>(std::forward<TCall>(Call)()) : 0;
}

template <typename TCall, typename... TArgs>
void ForwardVoid(TCall&& Call, const TArgs&... Tested)
{
	if (AllArgumentsSet(Tested...))
	{
		std::forward<TCall>(Call)();
	}
}

// A copy of Text from the library's allocator (length + 1 bytes), for a text that must outlive
// the call and is freed through the library (FHeap::Free); null for a null text.
char* SdkStrDup(const char* Text);
} // namespace Zelk::Farlink
