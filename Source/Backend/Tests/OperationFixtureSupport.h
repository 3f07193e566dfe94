// The service operations' tests: an operation's handlers bound to a fake request, the attempt ended
// with a fake response whose status and body the test gives, and the holders the completion saw;
// the JSON fixture files beside the tests (one per answer shape); and a table runner of (body,
// expected result, check of the model). Header-only, ticking thread.
#pragma once

#include "Backend/BackendOperation.h"
#include "FakeHttpRequest.h"
#include "FakeHttpResponse.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace OperationFixtures
{
using namespace Zelk::Farlink;

// The id the fake request carries as its own correlation id.
inline const std::string RequestCorrelationId = "QNV-fixture-correlation-id";

// A fixture file's bytes; empty (and a failure) when it cannot be read.
inline std::string Fixture(const std::string& Name)
{
	std::ifstream File(std::string(QNV_BACKEND_FIXTURE_DIR) + "/" + Name, std::ios::binary);
	std::stringstream Text;
	Text << File.rdbuf();
	EXPECT_TRUE(File.good() || File.eof()) << Name;
	EXPECT_FALSE(Text.str().empty()) << Name;
	return Text.str();
}

// Text with the first occurrence of From replaced by To; a failure when From is absent, so that
// a fixture edited later cannot make a row test nothing.
inline std::string Replaced(std::string Text, const std::string& From, const std::string& To)
{
	const size_t At = Text.find(From);
	EXPECT_NE(At, std::string::npos) << From;
	if (At != std::string::npos)
	{
		Text.replace(At, From.size(), To);
	}
	return Text;
}

inline TStrongPtr<FFakeHttpResponse> ResponseOf(int32 Status, const std::string& Body)
{
	TStrongPtr<FFakeHttpResponse> Response = FFakeHttpResponse::Make(Status);
	Response->SetContentAsString(FStringOf(Body));
	return Response;
}

// A fake request carrying TOperation's handlers; each holder the completion sees is kept.
template <typename TOperation>
struct TBoundOperation
{
	using FHolder = typename TOperation::FHolder;

	explicit TBoundOperation(const TStrongPtr<IPlatformInterface>& Platform = TStrongPtr<IPlatformInterface>())
		: Request(FFakeHttpRequest::Make())
	{
		Request->SetHeader(FString(u"X-Zelk-Correlation-ID"), FStringOf(RequestCorrelationId));
		std::vector<FHolder>* Target = &Delivered;
		BindBackendOperation<TOperation>(*Request, Platform, TCallable<void(FHolder&)>([Target](FHolder& Holder) { Target->push_back(Holder); }));
		Request->ProcessRequest();
	}

	// The retry system's notice that the attempt that got Response will be repeated.
	void WillRetry(const TStrongPtr<IHttpResponse>& Response)
	{
		FHttpRequestWillRetryDelegate Copy = Request->OnRequestWillRetry();
		EXPECT_TRUE(Copy.InvokeIfBound(Request, Response, 0.0f));
	}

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
template <typename TOperation>
typename TOperation::FHolder Complete(int32 Status, const std::string& Body)
{
	TBoundOperation<TOperation> Bound;
	Bound.Finish(ResponseOf(Status, Body));
	EXPECT_EQ(Bound.Delivered.size(), 1u);
	return Bound.Delivered.empty() ? typename TOperation::FHolder() : Bound.Delivered[0];
}

// One row of an operation's table: the body of a 200, the result it gives, and on success a check
// of the model (may be empty).
template <typename TOperation>
struct TRow
{
	using FModel = typename TOperation::FHolder::FModel;

	const char* Name;
	std::string Body;
	QNV_EResult Expected;
	std::function<void(const FModel&)> Check;
};

template <typename TOperation>
void RunTable(const std::vector<TRow<TOperation>>& Rows)
{
	for (const TRow<TOperation>& Row : Rows)
	{
		SCOPED_TRACE(Row.Name);
		const typename TOperation::FHolder Holder = Complete<TOperation>(200, Row.Body);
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
