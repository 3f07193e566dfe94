/*
 * Describes the data storage calls as request shapes and reads the access-link reply into its
 * model. Each Build method fills a shape with route, placeholders, query, headers or body, then
 * hands it with the completion and progress callbacks to BuildBackendOperation. Calls that address
 * a file by path share FileShape, while the copy call names both files in a JSON body. In the
 * other direction FromJson walks the reply from the root object down through the small readers,
 * and one failing member fails the whole read.
 */
#include "Backend/DataStorageOperations.h"

#include "Backend/BackendRequestHelpers.h"
#include "Json/JsonDateTime.h"
#include "Json/JsonWriter.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink
{
namespace
{
using namespace DataStorage::Schema;

constexpr const TCHAR* DataStorageServiceName = u"DataStorage";

// ExpiresAt is reached only if the url was read, since the chain stops at the first failure.
// ReadFile uses this same reader for both the get and the put link.
bool ReadLink(const FJsonObject& Object, FDataStorageLink& Out)
{
	return JsonReadString(Field(Object, u"url"), Out.Url) && JsonValueToDateTime(Field(Object, u"expiresAt"), Out.ExpiresAt);
}

bool ReadMetadata(const FJsonObject& Object, FDataStorageFileMetadata& Out)
{
	return JsonReadString(Field(Object, u"hash"), Out.Hash) && JsonValueToDateTime(Field(Object, u"lastModified"), Out.LastModified)
		&& JsonReadInt64(Field(Object, u"size"), Out.Size);
}

bool ReadFile(const FJsonObject& Object, FDataStorageFileAccess& Out)
{
	// Links and metadata may be null or absent and then stay unset, so callers must test them
	// before use. One that is present but malformed fails the file, and with it the whole
	// collection.
	return JsonReadString(Field(Object, u"fullPath"), Out.FullPath) && JsonReadString(Field(Object, u"filePath"), Out.FilePath)
		&& ReadOptionalJsonOf(Field(Object, u"getLink"), Out.GetLink, ObjectReader(&ReadLink))
		&& ReadOptionalJsonOf(Field(Object, u"putLink"), Out.PutLink, ObjectReader(&ReadLink))
		&& ReadOptionalJsonOf(Field(Object, u"metadata"), Out.Metadata, ObjectReader(&ReadMetadata)) && JsonReadBool(Field(Object, u"fileLocked"), Out.FileLocked);
}

bool ReadThrottling(const FJsonObject& Object, FDataStorageThrottling& Out)
{
	return JsonReadBool(Field(Object, u"folderThrottled"), Out.FolderThrottled)
		&& JsonReadInt64(Field(Object, u"maxFileSizeBytes"), Out.MaxFileSizeBytes)
		&& JsonReadInt64(Field(Object, u"maxFolderSizeBytes"), Out.MaxFolderSizeBytes)
		&& JsonReadInt64(Field(Object, u"maxFileCount"), Out.MaxFileCount);
}

// Collects what the path-addressed calls have in common; the placeholders are put into the route
// later, by CreateBackendRequest. With folder "private/u1" and slug "a/b.txt",
// "{folder}/{fileslug}" becomes "private/u1/a/b.txt". A name that the route uses is refused with
// QNV_InvalidParameters if it is empty, starts or ends with "/", or holds "//", "." or ".." as a
// segment.
FBackendRequestShape FileShape(const TCHAR* OperationName, const TCHAR* Verb, const TCHAR* Route, const FString& AppName,
	const FString& Folder, const FString& FileSlug, const TMaybe<FString>& Locks)
{
	// The service routes on the names' structure ("deployment/<id>", "private/<user>", a file name
	// with folders), so each "/" stays a separator and each segment is encoded on its own.
	FBackendRequestShape Shape = MakeBackendRequestShape(DataStorageServiceName, OperationName, Verb, Route);
	// The third value is bSegments: without it the "/" inside a name would be encoded as part of a
	// single segment.
	Shape.Placeholders.Add(FRoutePlaceholder{u"appname", AppName, true});
	Shape.Placeholders.Add(FRoutePlaceholder{u"folder", Folder, true});
	// A route without "{fileslug}" (the folder listing) leaves this value unused.
	Shape.Placeholders.Add(FRoutePlaceholder{u"fileslug", FileSlug, true});
	SetHeaderIfSet(Shape.Headers, FString(u"x-zelk-locks"), Locks);
	return Shape;
}
} // namespace

namespace DataStorage::Schema
{
bool FromJson(const FJsonVariant& Root, FAccessLinksCollection& Out)
{
	// Null when the root is not an object; the && below then returns false before the lambda can
	// dereference it.
	const FJsonObject* Object = AsObject(Root);
	return Object && ReadWholeModel(Out, [Object](FAccessLinksCollection& Read) {
		return ReadJsonArrayOf(Field(*Object, u"files"), Read.Files, ObjectReader(&ReadFile))
			&& ReadOptionalJsonOf(Field(*Object, u"throttling"), Read.Throttling, ObjectReader(&ReadThrottling));
	});
}
} // namespace DataStorage::Schema

bool FDataStorageGetAccessLinkV2Request::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FDataStorageGetAccessLinkV2Request& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	// No slug asks for the whole folder: the route ends in its "/".
	const TCHAR* Route = Params.FileSlug.IsEmpty() ? u"/v2/access/{appname}/{folder}/" : u"/v2/access/{appname}/{folder}/{fileslug}";
	// An empty FileSlug may be passed along: values are checked only when the route names them,
	// and the short route has no "{fileslug}".
	FBackendRequestShape Shape = FileShape(u"GetAccessLinkV2", u"GET", Route, Params.AppName, Params.Folder, Params.FileSlug, Params.Locks);
	Shape.bAcceptJson = true;
	// Tests presence and not the value, so a duration explicitly set to 0 is still sent.
	if (Params.GetDuration.HasValue())
	{
		AppendQueryParam(Shape.Query, u"getDuration", FString::Printf(u"%d", Params.GetDuration.Get()));
	}
	if (Params.PutDuration.HasValue())
	{
		AppendQueryParam(Shape.Query, u"putDuration", FString::Printf(u"%d", Params.PutDuration.Get()));
	}
	AppendOptionalBoolQueryParam(Shape.Query, u"full", Params.Full);
	AppendOptionalQueryParam(Shape.Query, u"x-zelk-signature", Params.Signature);
	if (Params.Expiration.HasValue())
	{
		// The cast gives "%lld" exactly the argument type it expects, whatever integer type the
		// platform uses for 64 bits.
		AppendQueryParam(Shape.Query, u"x-zelk-expiration", FString::Printf(u"%lld", static_cast<long long>(Params.Expiration.Get())));
	}
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FDataStorageCopyFileRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FDataStorageCopyFileRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	// Source and target travel in the body, so the segment checks and encoding that FileShape
	// brings do not apply to them.
	FBackendRequestShape Shape = MakeBackendRequestShape(DataStorageServiceName, u"CopyFile", u"POST", u"/v1/copy");
	SetHeaderIfSet(Shape.Headers, FString(u"x-zelk-locks"), Params.Locks);
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteStringField(TMaybe<FString>(FString(u"source")), Params.Source);
	Writer.WriteStringField(TMaybe<FString>(FString(u"target")), Params.Target);
	Writer.WriteBoolField(TMaybe<FString>(FString(u"copyMetadata")), Params.CopyMetadata);
	Writer.EndObject();
	// CreateBackendRequest goes by BodyKind: it selects the Content-Type, and with None the text
	// in Body would not be sent at all.
	Shape.BodyKind = EBackendBody::Json;
	Writer.GetOutput(Shape.Body);
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FDataStorageDeleteDataRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FDataStorageDeleteDataRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	// The route always names "{fileslug}", so an empty slug is refused before anything is sent; it
	// cannot shorten the path to the folder and address more than one file.
	FBackendRequestShape Shape = FileShape(u"DeleteData", u"DELETE", u"/v1/data/{appname}/{folder}/{fileslug}", Params.AppName,
		Params.Folder, Params.FileSlug, Params.Locks);
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
