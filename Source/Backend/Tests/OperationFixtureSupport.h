// The service operations' tests: an operation's handlers bound to a fake request, the attempt ended
// with a fake response whose status and body the test gives, and the holders the completion saw;
// bodies come from the fixture files (ModelFixtures.h); a table runner of (body, expected result,
// check of the model). Header-only, ticking thread.
#pragma once

#include "Backend/BackendOperation.h"
#include "FakeHttpRequest.h"
#include "FakeHttpResponse.h"
#include "ModelFixtures.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace OperationFixtures
{
using namespace Zelk::Farlink;

using ModelFixtures::Fixture;
using ModelFixtures::Replace;

// The id the fake request carries as its own correlation id.
inline const std::string RequestCorrelationId = "QNV-fixture-correlation-id";

inline TStrongPtr<FFakeHttpResponse> ResponseOf(int32 Status, const std::string& Body)
{
	TStrongPtr<FFakeHttpResponse> Response = FFakeHttpResponse::Make(Status);
	Response->SetContentAsString(FStringOf(Body));
	return Response;
}

template <const auto& Operation>
using THolderOf = typename std::decay_t<decltype(Operation)>::FHolder;

// A fake request carrying Operation's handlers; each holder the completion sees is kept.
template <const auto& Operation>
struct TBoundOperation
{
	using FHolder = THolderOf<Operation>;

	explicit TBoundOperation(const TStrongPtr<IPlatformInterface>& Platform = TStrongPtr<IPlatformInterface>())
		: Request(FFakeHttpRequest::Make())
	{
		Request->SetHeader(FString(u"X-Zelk-Correlation-ID"), FStringOf(RequestCorrelationId));
		std::vector<FHolder>* Target = &Delivered;
		Operation.Bind(*Request, Platform, TCallable<void(FHolder&)>([Target](FHolder& Holder) { Target->push_back(Holder); }));
		Request->ProcessRequest();
	}
	// The completion writes into this object's Delivered.
	TBoundOperation(const TBoundOperation&) = delete;
	TBoundOperation& operator=(const TBoundOperation&) = delete;

	// The retry system's notice that the attempt that got Response will be repeated.
	void WillRetry(const TStrongPtr<IHttpResponse>& Response) { Request->AnnounceRetry(Response); }

	void Finish(const TStrongPtr<IHttpResponse>& Response) { Request->Finish(EHttpRequestStatus::Succeeded, Response); }

	std::vector<QNV_EResult> Codes() const
	{
		std::vector<QNV_EResult> Out;
		for (const FHolder& Holder : Delivered)
		{
			Out.push_back(Holder.GetResultCode());
		}
		return Out;
	}

	TStrongPtr<FFakeHttpRequest> Request;
	std::vector<FHolder> Delivered;
};

// The one holder that an attempt answered with Status and Body delivers.
template <const auto& Operation>
THolderOf<Operation> Complete(int32 Status, const std::string& Body)
{
	TBoundOperation<Operation> Bound;
	Bound.Finish(ResponseOf(Status, Body));
	EXPECT_EQ(Bound.Delivered.size(), 1u);
	return Bound.Delivered.empty() ? THolderOf<Operation>() : Bound.Delivered[0];
}

// One row of an operation's table: the body of a 200, the result it gives, and on success a check
// of the model (may be empty).
template <const auto& Operation>
struct TRow
{
	using FModel = typename THolderOf<Operation>::FModel;

	const char* Name;
	std::string Body;
	QNV_EResult Expected;
	std::function<void(const FModel&)> Check;
};

template <const auto& Operation>
void RunTable(const std::vector<TRow<Operation>>& Rows)
{
	for (const TRow<Operation>& Row : Rows)
	{
		SCOPED_TRACE(Row.Name);
		const THolderOf<Operation> Holder = Complete<Operation>(200, Row.Body);
		EXPECT_EQ(Holder.GetResultCode(), Row.Expected);
		// A failed read never hands out a model, not even a partial one.
		EXPECT_EQ(Holder.GetModel() != nullptr, Row.Expected == QNV_Success);
		if (Holder.GetModel() && Row.Check)
		{
			Row.Check(*Holder.GetModel());
		}
	}
}
} // namespace OperationFixtures
