#include "HttpManager.h"
#include "HttpModule.h"
#include "CapturedLogLines.h"
#include "FakeHttpRequest.h"
#include "Misc/ConfigCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace
{
struct FTickLog
{
	std::vector<int32> Ticked;
};

// Wraps a fake: ticking it records its id and, on its FinishOnTick-th tick, removes it from the
// manager from inside the walk.
class FTickingRequest final : public IHttpRequest
{
public:
	FTickingRequest(FHttpManager& InManager, FTickLog& InLog, int32 InId, int32 InFinishOnTick)
		: Manager(InManager)
		, Log(InLog)
		, Id(InId)
		, FinishOnTick(InFinishOnTick)
		, Inner(FFakeHttpRequest::Make())
	{
	}

	FString GetURL() const override { return Inner->GetURL(); }
	FString GetURLParameter(const FString& Name) const override { return Inner->GetURLParameter(Name); }
	FString GetHeader(FStringView Name) const override { return Inner->GetHeader(Name); }
	TArray<FString> GetAllHeaders() const override { return Inner->GetAllHeaders(); }
	FString GetContentType() const override { return Inner->GetContentType(); }
	int32 GetContentLength() const override { return Inner->GetContentLength(); }
	const TArray<uint8>& GetContent() override { return Inner->GetContent(); }
	FString GetVerb() const override { return Inner->GetVerb(); }
	void SetVerb(const FString& Verb) override { Inner->SetVerb(Verb); }
	void SetURL(const FString& URL) override { Inner->SetURL(URL); }
	void SetContent(const TArray<uint8>& Content) override { Inner->SetContent(Content); }
	void SetContent(TArray<uint8>&& Content) override { Inner->SetContent(std::move(Content)); }
	void SetContentAsString(const FString& Text) override { Inner->SetContentAsString(Text); }
	bool SetContentAsStreamedFile(const FString& Name) override { return Inner->SetContentAsStreamedFile(Name); }
	bool SetContentFromStream(void* Stream) override { return Inner->SetContentFromStream(Stream); }
	void SetHeader(const FString& Name, const FString& Value) override { Inner->SetHeader(Name, Value); }
	void AppendToHeader(const FString& Name, const FString& Value) override { Inner->AppendToHeader(Name, Value); }
	void SetTimeout(float Seconds) override { Inner->SetTimeout(Seconds); }
	void ClearTimeout() override { Inner->ClearTimeout(); }
	TMaybe<float> GetTimeout() const override { return Inner->GetTimeout(); }
	bool ProcessRequest() override { return true; }
	FHttpRequestCompleteDelegate& OnProcessRequestComplete() override { return Inner->OnProcessRequestComplete(); }
	FHttpRequestProgressDelegate& OnRequestProgress() override { return Inner->OnRequestProgress(); }
	FHttpRequestWillRetryDelegate& OnRequestWillRetry() override { return Inner->OnRequestWillRetry(); }
	FHttpRequestHeaderReceivedDelegate& OnHeaderReceived() override { return Inner->OnHeaderReceived(); }
	void CancelRequest() override
	{
		++Cancels;
		Manager.RemoveRequest(*this);
	}
	EHttpRequestStatus GetStatus() const override { return EHttpRequestStatus::Processing; }
	TStrongPtr<IHttpResponse> GetResponse() const override { return TStrongPtr<IHttpResponse>(); }
	void Tick(float) override
	{
		Log.Ticked.push_back(Id);
		if (OnEachTick)
		{
			// May remove this request (and drop its last reference) or tick the manager again.
			OnEachTick();
		}
		if (++Ticks == FinishOnTick)
		{
			Manager.RemoveRequest(*this);
			// Stands for the completion handler a finishing request runs after leaving the list.
			if (OnTick)
			{
				OnTick();
			}
		}
	}
	float GetElapsedTime() const override { return 0.0f; }

	int32 Cancels = 0;
	std::function<void()> OnTick;
	std::function<void()> OnEachTick;

private:
	FHttpManager& Manager;
	FTickLog& Log;
	int32 Id;
	int32 FinishOnTick;
	int32 Ticks = 0;
	TStrongPtr<FFakeHttpRequest> Inner;
};
} // namespace

TEST(HttpManager, DefaultCorrelationIdIsANewHexGuid)
{
	FHttpManager Manager;
	const FString First = Manager.CreateCorrelationId();
	EXPECT_EQ(First.Len(), 32);
	EXPECT_FALSE(First == Manager.CreateCorrelationId());
}

TEST(HttpManager, InstalledGeneratorIsUsedAndAnUnboundOneRestoresTheDefault)
{
	FHttpManager Manager;
	Manager.SetCorrelationIdGenerator([] { return FString(u"fixed"); });
	EXPECT_TRUE(Manager.CreateCorrelationId() == u"fixed");
	Manager.SetCorrelationIdGenerator(TCallable<FString()>());
	EXPECT_EQ(Manager.CreateCorrelationId().Len(), 32);
}

TEST(HttpModule, LoadingTheModuleStartsItsManager)
{
	EXPECT_NE(LoadHttpModule()->GetHttpManager(), nullptr);
}

TEST(HttpManager, RequestFinishingInsideItsTickLeavesTheListAndTheNextOneWaitsForTheNextTick)
{
	FHttpManager Manager;
	FTickLog Log;
	TStrongPtr<FTickingRequest> First = MakeStrong<FTickingRequest>(Manager, Log, 1, 1);
	TStrongPtr<FTickingRequest> Second = MakeStrong<FTickingRequest>(Manager, Log, 2, 0);
	TStrongPtr<FTickingRequest> Third = MakeStrong<FTickingRequest>(Manager, Log, 3, 0);
	Manager.AddRequest(First);
	Manager.AddRequest(Second);
	Manager.AddRequest(Third);
	// The manager keeps a finishing request alive until its Tick returns.
	TWeakRef<FTickingRequest> FirstWatch(First);
	First.Reset();

	Manager.Tick(0.1f);
	EXPECT_EQ(Log.Ticked, (std::vector<int32>{1, 3}));
	EXPECT_FALSE(FirstWatch.Acquire().IsValid());
	EXPECT_EQ(Manager.GetRequestCount(), 2);
	Manager.Tick(0.1f);
	EXPECT_EQ(Log.Ticked, (std::vector<int32>{1, 3, 2, 3}));
}

// One manager tick over requests 1 to 4 (the manager holding the only reference to each) while
// one of them changes the list from inside its own tick, once: the walk follows the list as it is at
// each step (an entry that moves into a finished one's place waits for the next tick, one added
// behind the walk is ticked in it), and every request stays alive while it runs, also when it
// leaves the list and a nested tick of the manager follows.
TEST(HttpManager, WalkFollowsTheListAsARequestsTickChangesIt)
{
	struct FFixture
	{
		FHttpManager Manager;
		FTickLog Log;
		std::vector<TWeakRef<FTickingRequest>> Made{TWeakRef<FTickingRequest>()};

		int32 Add()
		{
			const int32 Id = static_cast<int32>(Made.size());
			TStrongPtr<FTickingRequest> Request = MakeStrong<FTickingRequest>(Manager, Log, Id, 0);
			Made.push_back(TWeakRef<FTickingRequest>(Request));
			Manager.AddRequest(Request);
			return Id;
		}
		void Remove(int32 Id) { Manager.RemoveRequest(*Made[static_cast<size_t>(Id)].Acquire()); }
	};
	struct FCase
	{
		const char* Name;
		int32 Actor;
		std::function<void(FFixture&)> Action;
		std::vector<int32> Ticked;
		std::vector<int32> Alive;
	};
	const FCase Cases[] = {
		{"removes itself", 2, [](FFixture& F) { F.Remove(2); }, {1, 2, 4}, {1, 3, 4}},
		{"removes a later one", 2, [](FFixture& F) { F.Remove(4); }, {1, 2, 3}, {1, 2, 3}},
		{"removes an earlier one", 3, [](FFixture& F) { F.Remove(1); }, {1, 2, 3}, {2, 3, 4}},
		{"adds one", 2, [](FFixture& F) { F.Add(); }, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
		{"the last adds one and removes itself", 4,
			[](FFixture& F) {
				F.Add();
				F.Remove(4);
			},
			{1, 2, 3, 4}, {1, 2, 3, 5}},
		{"ticks the manager again", 2, [](FFixture& F) { F.Manager.Tick(0.1f); }, {1, 2, 1, 2, 3, 4, 3, 4}, {1, 2, 3, 4}},
		{"removes itself, then ticks the manager again", 2,
			[](FFixture& F) {
				F.Remove(2);
				F.Manager.Tick(0.1f);
			},
			{1, 2, 1, 3, 4, 4}, {1, 3, 4}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FFixture F;
		for (int32 Index = 0; Index < 4; ++Index)
		{
			F.Add();
		}
		bool bActed = false;
		F.Made[static_cast<size_t>(Case.Actor)].Acquire()->OnEachTick = [&F, &Case, &bActed] {
			if (!std::exchange(bActed, true))
			{
				Case.Action(F);
			}
		};
		F.Manager.Tick(0.1f);
		EXPECT_EQ(F.Log.Ticked, Case.Ticked);
		// A request that left the list is gone once the tick returns; the others are listed.
		std::vector<int32> Alive;
		for (size_t Id = 1; Id < F.Made.size(); ++Id)
		{
			if (const TStrongPtr<FTickingRequest> Request = F.Made[Id].Acquire())
			{
				EXPECT_TRUE(F.Manager.IsValidRequest(*Request));
				Alive.push_back(static_cast<int32>(Id));
			}
		}
		EXPECT_EQ(Alive, Case.Alive);
		EXPECT_EQ(F.Manager.GetRequestCount(), static_cast<int32>(Case.Alive.size()));
		// The next tick sees the list as the changes left it.
		F.Log.Ticked.clear();
		F.Manager.Tick(0.1f);
		EXPECT_EQ(F.Log.Ticked, Case.Alive);
	}
}

TEST(HttpManager, FlushThatAlwaysCancelsCancelsEveryRequestAtOnce)
{
	LoadHttpModule();
	ASSERT_TRUE(InitializeConfigCache(u"[SDKConfig]\n[HTTP]\nbAlwaysCancelRequestsOnFlush=true\n"));
	FHttpManager Manager;
	FTickLog Log;
	TStrongPtr<FTickingRequest> A = MakeStrong<FTickingRequest>(Manager, Log, 1, 0);
	TStrongPtr<FTickingRequest> B = MakeStrong<FTickingRequest>(Manager, Log, 2, 0);
	Manager.AddRequest(A);
	Manager.AddRequest(B);
	bool bCompleted = false;
	A->OnProcessRequestComplete().BindLambda([&](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, bool) { bCompleted = true; });
	{
		FCapturedLogLines Captured;
		Manager.Flush(false);
		EXPECT_TRUE(Captured.Contains("LogHttp: Display: Immediately cancelling active HTTP requests")) << Captured.Text();
	}
	ShutdownConfigCache();
	EXPECT_EQ(A->Cancels, 1);
	EXPECT_EQ(B->Cancels, 1);
	EXPECT_EQ(Manager.GetRequestCount(), 0);
	// Not shutting down: the handlers stay bound.
	EXPECT_TRUE(A->OnProcessRequestComplete().IsBound());
}

// A completion handler runs without the manager's lock: one that waits for another thread which
// uses the manager (to count, add or remove requests) finishes instead of blocking that thread
// until the handler returns.
TEST(HttpManagerConcurrency, CompletionHandlersRunWithoutTheManagersLock)
{
	FHttpManager Manager;
	FTickLog Log;
	TStrongPtr<FTickingRequest> Request = MakeStrong<FTickingRequest>(Manager, Log, 1, 1);
	Manager.AddRequest(Request);
	Manager.AddRequest(MakeStrong<FTickingRequest>(Manager, Log, 2, 0));
	std::atomic<bool> bCounted{false};
	bool bOtherThreadGotThrough = false;
	std::thread Other;
	Request->OnTick = [&] {
		Other = std::thread([&] {
			Manager.GetRequestCount();
			bCounted.store(true);
		});
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (!bCounted.load() && std::chrono::steady_clock::now() < Deadline)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		bOtherThreadGotThrough = bCounted.load();
	};
	Manager.Tick(0.1f);
	// Joined after the walk: a lock held through the handler lets the other thread go only now.
	Other.join();
	EXPECT_TRUE(bOtherThreadGotThrough);
	// The request left the list before its handler ran.
	EXPECT_EQ(Manager.GetRequestCount(), 1);
}

// Another thread adds requests and removes them again (dropping its own reference first, so the
// manager's is the last) while the ticking thread walks the list: a walk ticks only requests that
// are alive, and the list is left empty.
TEST(HttpManagerConcurrency, AWalkStaysSafeWhileAnotherThreadChangesTheList)
{
	FHttpManager Manager;
	FTickLog Log;
	std::atomic<bool> bDone{false};
	std::thread Other([&] {
		for (int32 Round = 0; Round < 2000; ++Round)
		{
			TStrongPtr<FTickingRequest> Request = MakeStrong<FTickingRequest>(Manager, Log, Round, 0);
			Manager.AddRequest(Request);
			FTickingRequest& Added = *Request;
			Request.Reset();
			Manager.RemoveRequest(Added);
		}
		bDone.store(true);
	});
	while (!bDone.load())
	{
		Manager.Tick(0.0f);
	}
	Other.join();
	Manager.Tick(0.0f);
	EXPECT_EQ(Manager.GetRequestCount(), 0);
}
