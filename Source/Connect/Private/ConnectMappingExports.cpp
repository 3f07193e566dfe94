// The C face of the mapping, external-account and ID-token calls, in the shapes of
// ForwardingExports.h, and the release functions of the records they copy out.
#include "ConnectClient.h"
#include "HAL/Heap.h"
#include "Platform/ForwardingExports.h"
#include "qnv_connect.h"

using namespace Zelk::Farlink;

// Each export turns the C handle into the component with ConnectOf and passes a Forward helper a
// lambda that makes the member call, together with the two pointers the lambda dereferences. The
// helper is chosen by how the call answers: through a callback, a handle, a result code or a plain
// value. Arguments outside that pair, such as buffers and out pointers, reach the component as
// given. The copy calls hand out heap records that the caller gives back through the Release
// function of the record's type.
void QNV_Connect_QueryExternalAccountMappings(QNV_HConnect Handle, const QNV_Connect_QueryExternalAccountMappingsOptions* Options,
	void* ClientData, QNV_Connect_OnQueryExternalAccountMappingsCallback CompletionDelegate)
{
	FConnectClient* Connect = ConnectOf(Handle);
	// The lambda captures this frame by reference, so it must run before the export returns.
	// Whatever has to outlast the call, such as ClientData and the delegate, is passed on to the
	// component by value.
	ForwardAsync<QNV_Connect_QueryExternalAccountMappingsCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Connect->QueryExternalAccountMappings(*Options, ClientData, CompletionDelegate); }, Connect,
		Options);
}

void QNV_Connect_QueryProductUserIdMappings(QNV_HConnect Handle, const QNV_Connect_QueryProductUserIdMappingsOptions* Options,
	void* ClientData, QNV_Connect_OnQueryProductUserIdMappingsCallback CompletionDelegate)
{
	FConnectClient* Connect = ConnectOf(Handle);
	ForwardAsync<QNV_Connect_QueryProductUserIdMappingsCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Connect->QueryProductUserIdMappings(*Options, ClientData, CompletionDelegate); }, Connect,
		Options);
}

QNV_ProductUserId QNV_Connect_GetExternalAccountMapping(QNV_HConnect Handle, const QNV_Connect_GetExternalAccountMappingOptions* Options)
{
	FConnectClient* Connect = ConnectOf(Handle);
	// Connect and Options follow the lambda as separate arguments because its body dereferences
	// both. A pointer the lambda starts to dereference without a check belongs in that list too.
	return ForwardHandle([&] { return Connect->GetExternalAccountMapping(*Options); }, Connect, Options);
}

QNV_EResult QNV_Connect_GetProductUserIdMapping(QNV_HConnect Handle, const QNV_Connect_GetProductUserIdMappingOptions* Options,
	char* OutBuffer, int32_t* InOutBufferLength)
{
	// The buffer and its length are the component's to judge: a null buffer asks for the length.
	FConnectClient* Connect = ConnectOf(Handle);
	return ForwardResult([&] { return Connect->GetProductUserIdMapping(*Options, OutBuffer, InOutBufferLength); }, Connect, Options);
}

uint32_t QNV_Connect_GetProductUserExternalAccountCount(QNV_HConnect Handle, const QNV_Connect_GetProductUserExternalAccountCountOptions* Options)
{
	FConnectClient* Connect = ConnectOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Connect->GetProductUserExternalAccountCount(*Options); }, Connect, Options);
}

QNV_EResult QNV_Connect_CopyProductUserExternalAccountByIndex(QNV_HConnect Handle,
	const QNV_Connect_CopyProductUserExternalAccountByIndexOptions* Options, QNV_Connect_ExternalAccountInfo** OutExternalAccountInfo)
{
	FConnectClient* Connect = ConnectOf(Handle);
	// OutExternalAccountInfo is not in the list after the lambda, so a null one is left to the
	// component to judge. A record received here is given back with
	// QNV_Connect_ExternalAccountInfo_Release.
	return ForwardResult([&] { return Connect->CopyProductUserExternalAccountByIndex(*Options, OutExternalAccountInfo); }, Connect, Options);
}

QNV_EResult QNV_Connect_CopyProductUserExternalAccountByAccountType(QNV_HConnect Handle,
	const QNV_Connect_CopyProductUserExternalAccountByAccountTypeOptions* Options, QNV_Connect_ExternalAccountInfo** OutExternalAccountInfo)
{
	FConnectClient* Connect = ConnectOf(Handle);
	return ForwardResult(
		[&] { return Connect->CopyProductUserExternalAccountByAccountType(*Options, OutExternalAccountInfo); }, Connect, Options);
}

QNV_EResult QNV_Connect_CopyProductUserExternalAccountByAccountId(QNV_HConnect Handle,
	const QNV_Connect_CopyProductUserExternalAccountByAccountIdOptions* Options, QNV_Connect_ExternalAccountInfo** OutExternalAccountInfo)
{
	FConnectClient* Connect = ConnectOf(Handle);
	return ForwardResult([&] { return Connect->CopyProductUserExternalAccountByAccountId(*Options, OutExternalAccountInfo); }, Connect, Options);
}

QNV_EResult QNV_Connect_CopyProductUserInfo(QNV_HConnect Handle, const QNV_Connect_CopyProductUserInfoOptions* Options,
	QNV_Connect_ExternalAccountInfo** OutExternalAccountInfo)
{
	FConnectClient* Connect = ConnectOf(Handle);
	// The record has the same type as those of the three copy calls above, so the same release
	// function frees it.
	return ForwardResult([&] { return Connect->CopyProductUserInfo(*Options, OutExternalAccountInfo); }, Connect, Options);
}

// Frees the two strings the record owns and then the record, so a string field added to the record
// needs its own Free here. The caller must not use the record or its strings afterwards.
void QNV_Connect_ExternalAccountInfo_Release(QNV_Connect_ExternalAccountInfo* ExternalAccountInfo)
{
	// A null record is a no-op; without this return the field reads below would dereference it.
	if (!ExternalAccountInfo)
	{
		return;
	}
	// The strings go first because their pointers are read out of the record. The const_cast only
	// removes the constness of the public fields, since the memory belongs to the record.
	FHeap::Free(const_cast<char*>(ExternalAccountInfo->DisplayName));
	FHeap::Free(const_cast<char*>(ExternalAccountInfo->AccountId));
	FHeap::Free(ExternalAccountInfo);
}

QNV_EResult QNV_Connect_CopyIdToken(QNV_HConnect Handle, const QNV_Connect_CopyIdTokenOptions* Options, QNV_Connect_IdToken** OutIdToken)
{
	// A null OutIdToken is the component's refusal (after the version check), not the export's.
	FConnectClient* Connect = ConnectOf(Handle);
	return ForwardResult([&] { return Connect->CopyIdToken(*Options, OutIdToken); }, Connect, Options);
}

// Works like the release above for a record with a single owned string; the token text is gone
// once this returns.
void QNV_Connect_IdToken_Release(QNV_Connect_IdToken* IdToken)
{
	if (!IdToken)
	{
		return;
	}
	// JsonWebToken has to be read and freed while the record that holds its pointer still exists.
	FHeap::Free(const_cast<char*>(IdToken->JsonWebToken));
	FHeap::Free(IdToken);
}

void QNV_Connect_VerifyIdToken(QNV_HConnect Handle, const QNV_Connect_VerifyIdTokenOptions* Options, void* ClientData,
	QNV_Connect_OnVerifyIdTokenCallback CompletionDelegate)
{
	FConnectClient* Connect = ConnectOf(Handle);
	// The answer arrives through CompletionDelegate, so this call produces no record for the
	// caller to release.
	ForwardAsync<QNV_Connect_VerifyIdTokenCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Connect->VerifyIdToken(*Options, ClientData, CompletionDelegate); }, Connect, Options);
}
