/*
 * Turns a local account's presence into backend requests: a PATCH that publishes a record as JSON
 * and a DELETE that withdraws the presence. Both tasks go through CreatePresenceRequest, which
 * fills the route, creates the request and binds the handler for its answer. That handler either
 * leaves the outcome to EndsOrRetries or stores the record as the result and marks the task
 * succeeded.
 */
#include "Presence/PresenceHttpTasks.h"

#include "Backend/BackendOperation.h"
#include "Backend/PresenceOperations.h"
#include "Json/JsonWriter.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/PlatformNameText.h"

namespace Zelk::Farlink
{
FString BuildPresenceUpdateBody(const IPlatformInterface& Platform, const FPresenceRecord& Record)
{
	THashMap<FString, FString> Props;
	for (const auto& Pair : Record.Records)
	{
		// This entry stays local and is not published. RunUpdateCycle already strips it from the
		// record it sends; the test here holds for other callers too.
		if (!(Pair.Key == PresenceKeys::PlatformPresence))
		{
			Props.Put(Pair.Key, FString(Pair.Value));
		}
	}
	// Taken from the platform when the request is built, not from the record's product fields.
	Props.Put(FString(PresenceKeys::Platform), UpperCasePlatformName(Platform));
	Props.Put(FString(PresenceKeys::IntegratedPlatform), Platform.GetStoreIdentifierText());
	Props.Put(FString(PresenceKeys::ProductVersion), Platform.GetProductVersion());
	Props.Put(FString(PresenceKeys::ProductName), Platform.GetProductName());
	// The props hold only strings, so the join data travels as JSON inside a string. Empty join
	// data is still sent, as {"version":2}.
	Props.Put(FString(PresenceKeys::Session), WritePresenceJoinDataText(Record.Session));
	Props.Put(FString(PresenceKeys::Lobby), WritePresenceJoinDataText(Record.Lobby));

	FJsonWriter Writer;
	Writer.BeginObject();
	const TCHAR* Status = PresenceStatusWireText(Record.Status);
	// Offline has no wire text and would be sent as "online"; the update cycle avoids this by
	// sending Offline as a DELETE.
	Writer.WriteStringField(FString(u"status"), FString(Status ? Status : u"online"));
	Writer.WriteKey(FString(u"activity"));
	Writer.BeginObject();
	Writer.WriteStringField(FString(u"value"), Record.RichText);
	Writer.EndObject();
	WriteStringMapField(Writer, FString(u"props"), Props);
	Writer.WriteKey(FString(u"conn"));
	Writer.BeginObject();
	Writer.WriteKey(FString(u"props"));
	Writer.BeginObject();
	Writer.EndObject();
	Writer.EndObject();
	Writer.EndObject();
	FString Out;
	Writer.TakeOutput(Out);
	return Out;
}

// Each failure here both finishes the task and returns the same code.
QNV_EResult FPresenceHttpTask::CreatePresenceRequest(const TCHAR* OperationName, const TCHAR* Verb, const FString& Body)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	FBackendRequestShape Shape =
		MakeBackendRequestShape(PresenceOperations::ServiceName, OperationName, Verb, u"/v1/{ns}/{accountId}/presence/{connectionId}");
	Shape.Placeholders.Add(FRoutePlaceholder{u"ns", Pinned->GetDeploymentId()});
	Shape.Placeholders.Add(FRoutePlaceholder{u"accountId", ZelkAccountIdToString(GetLocalUserId())});
	Shape.Placeholders.Add(FRoutePlaceholder{u"connectionId", ConnectionId});
	Shape.bAcceptJson = true;
	if (!Body.IsEmpty())
	{
		Shape.BodyKind = EBackendBody::Json;
		Shape.Body = Body;
	}
	QNV_EResult Created = QNV_Success;
	Request = CreateBackendRequest(Pinned, Shape, Created);
	if (!Request)
	{
		// A missing request must never be reported as success, even if the code says so.
		const QNV_EResult Code = Created != QNV_Success ? Created : QNV_UnexpectedError;
		FinishWithResult(Code);
		return Code;
	}
	// The task holds the request, so a strong reference in the request's handler would keep both
	// alive.
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	// The verb's first letter picks the operation: DELETE unsets, PATCH sets.
	const auto& Operation = Verb[0] == u'D' ? PresenceOperations::UnsetPresence : PresenceOperations::SetPresence;
	Operation.Bind(*Request, Pinned, [WeakThis](THttpResult<FPresenceDocument>& Holder) {
		const TStrongPtr<FBackendTask> Task = WeakThis.Acquire();
		if (!Task)
		{
			return;
		}
		FPresenceHttpTask& Self = static_cast<FPresenceHttpTask&>(*Task);
		if (Self.EndsOrRetries(Holder.GetResultCode()))
		{
			return;
		}
		// The result is stored before the state changes, so it is there once the task counts as
		// succeeded.
		Self.Result = FResult(TOneOfIndex<0>{}, Self.SucceededRecord());
		Self.FinishRequest();
		Self.SetState(EBackendTaskState::Succeeded);
	});
	return QNV_Success;
}

QNV_EResult PresenceHttpTaskSetPresence::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const FString Body = Pinned ? BuildPresenceUpdateBody(*Pinned, Record) : FString();
	return CreatePresenceRequest(u"SetPresence", u"PATCH", Body);
}

QNV_EResult PresenceHttpTaskDeletePresence::CreateRequest()
{
	return CreatePresenceRequest(u"UnsetPresence", u"DELETE", FString());
}
} // namespace Zelk::Farlink
