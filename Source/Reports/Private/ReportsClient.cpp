/*
 * Checks a player report and hands it to the task manager as one backend operation. The checks run
 * from the options' version through category, reported user and context to the reporter's login,
 * and the first failure ends the call with a refusal. A report that passes is filled in and
 * queued; the task's completion then records the usage and calls the application back. That
 * completion reaches the client through SelfWeak, so Init must have run before a report is sent.
 */
#include "Reports/ReportsClient.h"

#include "Async/PostedCompletions.h"
#include "Backend/BackendCallQueue.h"
#include "Backend/BackendOperationTask.h"
#include "Backend/ReportsOperations.h"
#include "ConnectClient.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Misc/ResultCodeText.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformInterface.h"
#include "Platform/PlatformNameText.h"
#include "Platform/TaskManager.h"
#include "ReportTexts.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* SendApi = u"QNV_Reports_SendPlayerBehaviorReport";

void Deliver(QNV_Reports_OnSendPlayerBehaviorReportCompleteCallback Completion, void* ClientData, QNV_EResult Result)
{
	QNV_Reports_SendPlayerBehaviorReportCompleteCallbackInfo Info = {};
	Info.ResultCode = Result;
	Info.ClientData = ClientData;
	// Info lives in this stack frame, so the application can read it only during the callback.
	Completion(&Info);
}
} // namespace

FReportsClient::FReportsClient()
{
	AddService(FString(ReportsOperations::ServiceName), FString(ReportsOperations::ServiceName));
}

FReportsClient::~FReportsClient() = default;

bool FReportsClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FReportsClient::Init");
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	// AsSharedComponent gives an IComponent pointer, so a typed one is formed from it and this.
	// Only the weak form is kept: a strong member would make the client keep itself alive.
	SelfWeak = TWeakRef<FReportsClient>(TStrongPtr<FReportsClient>(Shared, this));
	return true;
}

void FReportsClient::PreShutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FReportsClient::PreShutdown");
}

void FReportsClient::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FReportsClient::Shutdown");
}

void FReportsClient::Tick(float)
{
	const FTraceScope Trace("Zelk::Farlink::FReportsClient::Tick");
}

void FReportsClient::SendPlayerBehaviorReport(const QNV_Reports_SendPlayerBehaviorReportOptions& Options, void* ClientData,
	QNV_Reports_OnSendPlayerBehaviorReportCompleteCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Refusals travel through the callback queue like every other outcome.
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Reports, FString(ComponentName), FString(SendApi), Kind);
		if (Pinned)
		{
			// The lambda copies the callback, client data and result, because this frame may be
			// gone when the queue runs it.
			PostToCallbackQueue(*Pinned, [Completion, ClientData, Result]() { Deliver(Completion, ClientData, Result); });
		}
	};
	// No other field of Options is read until its version is known to be in range.
	if (Options.ApiVersion < 1 || Options.ApiVersion > QNV_REPORTS_SENDPLAYERBEHAVIORREPORT_API_LATEST)
	{
		QNV_LOG(LogQNVReports, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)", SendApi, Options.ApiVersion, 1,
			QNV_REPORTS_SENDPLAYERBEHAVIORREPORT_API_LATEST);
		Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
		return;
	}
	if (Options.Category < QNV_REPORTS_CATEGORY_MIN || Options.Category > QNV_REPORTS_CATEGORY_MAX)
	{
		QNV_LOG(LogQNVReports, Error, u"Invalid parameter QNV_Reports_SendPlayerBehaviorReportOptions.Category reason: is invalid");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	if (!IsValidProductUserId(Options.ReportedUserId))
	{
		QNV_LOG(LogQNVReports, Error, u"Invalid parameter QNV_Reports_SendPlayerBehaviorReportOptions.ReportedUserId reason: is invalid");
		Refuse(QNV_InvalidUser, EApiUsageKind::InvalidUsage);
		return;
	}
	FReportsPlayerBehaviorReportRequest Report;
	// The reader has already logged the exact reason. A null or empty context passes and leaves
	// Report.Context unset.
	if (!ReadReportContext(Options.Context, Report.Context))
	{
		QNV_LOG(LogQNVReports, Error, u"Invalid parameter QNV_Reports_SendPlayerBehaviorReportOptions.Context reason: is invalid");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	Report.Message = ReadReportMessage(Options.Message);
	// Without a platform this is false, so the reporter still has to pass the login check. The
	// same flag goes to AddUserOrServerTask at the end.
	const bool bServer = Pinned && Pinned->IsServer();
	if (!bServer)
	{
		if (const QNV_EResult User = ValidateLoggedInProductUser(Pinned, Options.ReporterUserId); User != QNV_Success)
		{
			QNV_LOG(LogQNVReports, Error, u"QNV_Reports_SendPlayerBehaviorReport called with an unauthenticated ReporterUserId. UserId: %s Result: %s.",
				*ProductUserIdToString(Options.ReporterUserId), *ResultCodeToString(User));
			// The login check's own code is passed on, not a general QNV_InvalidUser.
			Refuse(User, EApiUsageKind::InvalidUsage);
			return;
		}
	}
	// Refuse is handed over for the case of no manager, so the branch below only returns;
	// answering there too could call the application back twice.
	FTaskManager* Tasks = TaskManagerForCall(*this, Pinned, u"SendPlayerBehaviorReport", Refuse);
	if (!Tasks)
	{
		return;
	}
	Report.ReportingPlayerId = ProductUserIdToString(Options.ReporterUserId);
	Report.ReportedPlayerId = ProductUserIdToString(Options.ReportedUserId);
	Report.ReportingPlayerPlatform = UpperCasePlatformName(*Pinned);
	// The report carries the UTC time of this call, not the time at which the task gets to run.
	Report.Time = FCalendarTime::UtcNow().GetTicks();
	// The category was range-checked above, so only values between its bounds reach the cast.
	Report.ReasonId = static_cast<uint32>(Options.Category);
	using FTask = TBackendOperationTask<FReportsPlayerBehaviorReportRequest>;
	// Report is moved into the task and must not be read after this. The callback and its client
	// data are copied into the completion, which can outlive this call.
	const TStrongPtr<FTask> Task = MakeBackendTask<FTask>(Pinned, std::move(Report),
		FTask::FCompletion([Weak = SelfWeak, ClientData, Completion](const FBackendResultHolder& Holder) {
			const TStrongPtr<FReportsClient> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			// Success and failure both get here: each is recorded and delivered, and only a
			// failure is logged.
			const QNV_EResult Result = Holder.GetResultCode();
			RecordApiUsageForResult(Self->GetPlatform(), EApiUsageOwner::Reports, FString(ComponentName), FString(SendApi), Result);
			if (Result != QNV_Success)
			{
				QNV_LOG(LogQNVReports, Error, u"Failed to send a player behavior report. Error=%s", *ResultCodeToString(Result));
			}
			Deliver(Completion, ClientData, Result);
		}),
		u"FPlayerBehaviorReportTask");
	AddUserOrServerTask(*Tasks, bServer, Options.ReporterUserId, Task);
}
} // namespace Zelk::Farlink
