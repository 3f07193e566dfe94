// The DataStorage operations against the emulator's file service: a platform made by
// QNV_Platform_Create with the settings file pointing "DataStorage" at the emulator, each operation
// run by a backend task, the wire checked in the emulator's request log.
#include "Backend/DataStorageOperations.h"
#include "BackendEmulatorSupport.h"

#include <gtest/gtest.h>

using namespace BackendEmulatorSupport;
using namespace Zelk::Farlink::DataStorage::Schema;

namespace
{
// The names of the user's files as the service routes on them: "deployment/<D>", "private/<P>".
const std::string StorageDeployment = "dep-1";

// Fills only the three parts of the route. The optional fields stay unset, so each caller adds
// just the query or lock it is about. Access("u", "save") names deployment/dep-1, private/u and
// save.
FDataStorageGetAccessLinkV2Request Access(const std::string& User, const std::string& Slug)
{
	FDataStorageGetAccessLinkV2Request Request;
	Request.AppName = FStringOf("deployment/" + StorageDeployment);
	Request.Folder = FStringOf("private/" + User);
	Request.FileSlug = FStringOf(Slug);
	return Request;
}

} // namespace

TEST(DataStorageAgainstEmulator, LinksCopyDeleteAndTheirEdges)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"DataStorage=/datastorage"}, RetryOn503("DataStorageClient"));
		ASSERT_TRUE(Running.Platform);
		// The log is read further down by a prefix without a run id and by fixed index, so
		// requests from earlier tests have to be gone first.
		ResetEmulatorLog(Running);
		// Set up before the first operation, because the checks at the end of the test rely on
		// what it has gathered by then.
		FLoopbackRequests Requests;
		const std::string Folder = RunId();
		// The token is tied to this user and deployment, which is why the same token is turned
		// away for the folder of another user below.
		const std::string Bearer = MintBearer(Running, "user", "\"user\":\"" + Folder + "\",\"deployment\":\"" + StorageDeployment + "\"");
		// Object is the stored name as it appears in models and copy bodies, Route the same path
		// as used in URLs. Route spells out dep-1, so it has to change together with
		// StorageDeployment.
		const std::string Object = "deployment/" + StorageDeployment + "/private/" + Folder + "/";
		const std::string Route = "deployment/dep-1/private/" + Folder + "/";
		// The lock "L1" makes the file show as locked to any request that does not present it. The
		// five letters of "hello" are the size checked later.
		ServiceCall(Running, "datastorage/seed",
			R"({"deployment":")" + StorageDeployment + R"(","user":")" + Folder
				+ R"(","name":"save","text":"hello","lastModified":"2026-01-01T00:00:00Z","lock":"L1"})");

		// Only getDuration: the lone parameter after "?".
		FDataStorageGetAccessLinkV2Request GetOnly = Access(Folder, "save");
		GetOnly.GetDuration = 60;
		const auto Links = RunOperation(Running, GetOnly, Bearer);
		ASSERT_TRUE(Links.IsSuccess()) << Links.GetResultCode();
		ASSERT_EQ(Links.GetModel()->Files.Num(), 1);
		const FDataStorageFileAccess& File = Links.GetModel()->Files[0];
		EXPECT_EQ(Utf8Of(File.FullPath), Object + "save");
		// This request names no lock, so the file seeded with "L1" is reported as locked, though a
		// read link is still given.
		EXPECT_TRUE(File.FileLocked);
		ASSERT_TRUE(File.GetLink.HasValue());
		// The link points back at the emulator.
		EXPECT_EQ(Utf8Of(File.GetLink.Get().Url).rfind(Running.Base + "/datastorage/links/", 0), 0u) << Utf8Of(File.GetLink.Get().Url);
		// Neither a put duration nor full details were asked for, so the service leaves both parts
		// out and the model keeps them unset.
		EXPECT_FALSE(File.PutLink.HasValue() || File.Metadata.HasValue());
		ASSERT_TRUE(Links.GetModel()->Throttling.HasValue());
		EXPECT_EQ(Links.GetModel()->Throttling.Get().MaxFileCount, 1000);
		// Compares the URL as built. The call adds no GET to the log: the third operation run is
		// still found at index 2 further down.
		EXPECT_EQ(BuiltUrl(Running, GetOnly), Running.Base + "/datastorage/v2/access/" + Route + "save?getDuration=60");

		// No query field: no "?" at all.
		const auto Bare = RunOperation(Running, Access(Folder, "save"), Bearer);
		ASSERT_TRUE(Bare.IsSuccess()) << Bare.GetResultCode();
		EXPECT_EQ(BuiltUrl(Running, Access(Folder, "save")), Running.Base + "/datastorage/v2/access/" + Route + "save");

		// Every query field, in order, and the lock held.
		FDataStorageGetAccessLinkV2Request Every = Access(Folder, "save");
		Every.GetDuration = 60;
		Every.PutDuration = 30;
		Every.Full = true;
		Every.Signature = FString(u"s/ig=");
		// Too large for 32 bits, hence the LL suffix; it must reach the query as plain digits.
		Every.Expiration = 1700000000000LL;
		// Travels in the x-zelk-locks header, not in the query. As it matches the seeded lock, the
		// same file now comes back unlocked.
		Every.Locks = FString(u"L1");
		const auto Full = RunOperation(Running, Every, Bearer);
		ASSERT_TRUE(Full.IsSuccess()) << Full.GetResultCode();
		const FDataStorageFileAccess& Unlocked = Full.GetModel()->Files[0];
		EXPECT_FALSE(Unlocked.FileLocked);
		ASSERT_TRUE(Unlocked.Metadata.HasValue() && Unlocked.PutLink.HasValue());
		EXPECT_EQ(Unlocked.Metadata.Get().Size, 5);
		EXPECT_EQ(Utf8Of(Unlocked.Metadata.Get().Hash), "5d41402abc4b2a76b9719d911017c592");

		// A name with folders keeps its "/" as separators and encodes each segment; no name lists
		// the folder, whose route ends in "/".
		ServiceCall(Running, "datastorage/seed",
			R"({"deployment":")" + StorageDeployment + R"(","user":")" + Folder + R"(","name":"saves/slot 1?","text":"deep"})");
		const auto Deep = RunOperation(Running, Access(Folder, "saves/slot 1?"), Bearer);
		ASSERT_TRUE(Deep.IsSuccess()) << Deep.GetResultCode();
		// The service hands the name back decoded, so the encoding of the URL never shows in the
		// model.
		EXPECT_EQ(Utf8Of(Deep.GetModel()->Files[0].FilePath), "saves/slot 1?");
		EXPECT_EQ(BuiltUrl(Running, Access(Folder, "saves/slot 1?")), Running.Base + "/datastorage/v2/access/" + Route + "saves/slot%201%3F");
		// An empty slug is valid for access, where it means the folder, but is refused for a
		// delete below.
		FDataStorageGetAccessLinkV2Request Listing = Access(Folder, "");
		// An optional that is set to false is still sent; only an unset one is left out.
		Listing.Full = false;
		const auto Listed = RunOperation(Running, Listing, Bearer);
		ASSERT_TRUE(Listed.IsSuccess()) << Listed.GetResultCode();
		// Both seeded files, "save" and "saves/slot 1?": the listing reaches into subfolders.
		EXPECT_EQ(Listed.GetModel()->Files.Num(), 2);
		EXPECT_EQ(BuiltUrl(Running, Listing), Running.Base + "/datastorage/v2/access/" + Route + "?full=false");
		// Another user's folder is refused by the service.
		EXPECT_EQ(RunOperation(Running, Access(Folder + "x", ""), Bearer).GetResultCode(), QNV_AccessDenied);

		// Copy (copyMetadata always sent), then delete.
		FDataStorageCopyFileRequest Copy;
		// Source and Target go into the JSON body as full object names, so they are not split into
		// route parts or percent-encoded.
		Copy.Source = FStringOf(Object + "save");
		Copy.Target = FStringOf(Object + "copy");
		EXPECT_TRUE(RunOperation(Running, Copy, Bearer).IsSuccess());
		// The same request is changed and reused, so the metadata flag and lock set here also
		// apply to the scripted copies near the end.
		Copy.Target = FStringOf(Object + "copy2");
		Copy.CopyMetadata = true;
		Copy.Locks = FString(u"L9");
		EXPECT_TRUE(RunOperation(Running, Copy, Bearer).IsSuccess());
		FDataStorageDeleteDataRequest Delete;
		Delete.AppName = FStringOf("deployment/" + StorageDeployment);
		Delete.Folder = FStringOf("private/" + Folder);
		Delete.FileSlug = FString(u"copy");
		EXPECT_TRUE(RunOperation(Running, Delete, Bearer).IsSuccess());
		// Deleting the same file again shows that the first call really removed it.
		EXPECT_EQ(RunOperation(Running, Delete, Bearer).GetResultCode(), QNV_NotFound);
		// A slug of ".." (or one holding such a segment, or an empty one) would name another file
		// wherever "%2E%2E" is decoded before dot segments are resolved or "//" is collapsed: it is
		// refused, and nothing is sent.
		for (const char16_t* Refused : {u"..", u"a/../save", u"a//b", u"a/", u""})
		{
			Delete.FileSlug = FString(Refused);
			EXPECT_EQ(RunOperation(Running, Delete, Bearer).GetResultCode(), QNV_InvalidParameters) << Utf8Of(Delete.FileSlug);
		}
		// Asks the service what it holds now, instead of trusting the result codes alone.
		const std::string Files = ControlCall(Running, "service/datastorage/files");
		EXPECT_NE(Files.find(Object + "copy2"), std::string::npos) << Files;
		// The closing quote is part of the search text, otherwise "copy2" would match as well.
		EXPECT_EQ(Files.find(Object + "copy\""), std::string::npos) << Files;
		EXPECT_EQ(RunOperation(Running, Access(Folder, "save"), "Bearer forged").GetResultCode(), QNV_InvalidCredentials);

		// The prefix stops after "v" to take in both the v1 and the v2 routes.
		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/datastorage/v");
		// These lists point into Sent, which must therefore stay unchanged while they are used.
		std::vector<const FLoggedRequest*> Gets;
		std::vector<const FLoggedRequest*> Copies;
		std::vector<const FLoggedRequest*> Deletes;
		for (const FLoggedRequest& Request : Sent)
		{
			(Request.Method == "GET" ? Gets : Request.Method == "POST" ? Copies : Deletes).push_back(&Request);
		}
		// Only the first three are looked at: duration only, no query, then every field. Later
		// listings and refused calls may follow.
		ASSERT_GE(Gets.size(), 3u);
		EXPECT_EQ(Gets[0]->Query, "getDuration=60");
		EXPECT_EQ(Gets[0]->Header("Accept"), "application/json");
		EXPECT_FALSE(Gets[0]->HasHeader("x-zelk-locks"));
		// The fields come in a fixed order and the signature "s/ig=" is encoded as s%2Fig%3D.
		EXPECT_EQ(Gets[2]->Query, "getDuration=60&putDuration=30&full=true&x-zelk-signature=s%2Fig%3D&x-zelk-expiration=1700000000000");
		EXPECT_EQ(Gets[2]->Header("x-zelk-locks"), "L1");
		ASSERT_EQ(Copies.size(), 2u);
		EXPECT_EQ(Copies[0]->Path, "/datastorage/v1/copy");
		// Compared as text, so the order of the members counts too. CopyMetadata was never set on
		// this request and still goes out as false.
		EXPECT_EQ(Copies[0]->Body, "{\"source\":\"" + Object + "save\",\"target\":\"" + Object + "copy\",\"copyMetadata\":false}");
		EXPECT_EQ(Copies[0]->Header("Content-Type"), "application/json");
		EXPECT_FALSE(Copies[0]->HasHeader("x-zelk-locks"));
		EXPECT_EQ(Copies[1]->Body, "{\"source\":\"" + Object + "save\",\"target\":\"" + Object + "copy2\",\"copyMetadata\":true}");
		EXPECT_EQ(Copies[1]->Header("x-zelk-locks"), "L9");
		// The successful delete and the one that found nothing. The five refused slugs left no
		// request behind.
		ASSERT_EQ(Deletes.size(), 2u);
		EXPECT_EQ(Deletes[0]->Path, "/datastorage/v1/data/" + Route + "copy");
		EXPECT_FALSE(Deletes[0]->HasHeader("Content-Type"));

		// The edges, on the completions of scripted answers.
		const std::string AccessPath = "/datastorage/v2/access/" + Route + "edge";
		const std::string DeletePath = "/datastorage/v1/data/" + Route + "edge";
		struct FCase
		{
			const char* Name;
			std::string Answer;
			QNV_EResult Expected;
		};
		// An answer without a status counts as a success. A null or missing optional is accepted,
		// but one member of the wrong type, or one missing from a single file, rejects the whole
		// answer.
		const FCase Cases[] = {
			{"no files", R"({"json":{"files":[]}})", QNV_Success},
			{"null link, no metadata", R"({"json":{"files":[{"fullPath":"a","filePath":"a","getLink":null,"fileLocked":false}]}})", QNV_Success},
			{"metadata text", R"({"json":{"files":[{"fullPath":"a","filePath":"a","metadata":"x","fileLocked":false}]}})",
				QNV_UnrecognizedResponse},
			{"second file without fileLocked",
				R"({"json":{"files":[{"fullPath":"a","filePath":"a","fileLocked":false},{"fullPath":"b","filePath":"b"}]}})",
				QNV_UnrecognizedResponse},
			{"empty 200", R"({"status":200,"body":""})", QNV_UnrecognizedResponse},
		};
		for (const FCase& Case : Cases)
		{
			// Scripted anew for each case with a single answer, so the operation that follows can
			// only get its own.
			Script(Running, "GET", AccessPath, "[" + Case.Answer + "]");
			const auto Got = RunOperation(Running, Access(Folder, "edge"), Bearer);
			EXPECT_EQ(Got.GetResultCode(), Case.Expected) << Case.Name;
			// Picks the case by its name, so the text must match the table. The model is tested as
			// well, since a failed EXPECT above does not stop the loop.
			if (std::string(Case.Name) == "null link, no metadata" && Got.GetModel())
			{
				EXPECT_FALSE(Got.GetModel()->Files[0].GetLink.HasValue() || Got.GetModel()->Files[0].Metadata.HasValue());
				EXPECT_FALSE(Got.GetModel()->Throttling.HasValue());
			}
		}
		// A 2xx with an empty body is success for the operations without a model.
		Script(Running, "POST", "/datastorage/v1/copy", R"([{"status":200,"body":""}])");
		EXPECT_TRUE(RunOperation(Running, Copy, Bearer).IsSuccess());
		Script(Running, "DELETE", DeletePath, R"([{"status":200,"body":""}])");
		// The loop over refused slugs left this empty, so without a new value the delete would be
		// refused before it was sent.
		Delete.FileSlug = FString(u"edge");
		EXPECT_TRUE(RunOperation(Running, Delete, Bearer).IsSuccess());

		// The last argument is an answer that the operation accepts: the smallest readable model
		// here, a bare 204 for the two without a model. Path and request must name the same "edge"
		// file.
		ExpectFrameFailurePaths(Running, "GET", AccessPath, Access(Folder, "edge"), Bearer, R"({"json":{"files":[]}})");
		ExpectFrameFailurePaths(Running, "POST", "/datastorage/v1/copy", Copy, Bearer, R"({"status":204})");
		ExpectFrameFailurePaths(Running, "DELETE", DeletePath, Delete, Bearer, R"({"status":204})");

		// Skips the seven characters of "Bearer ", so that the token is found in the log whatever
		// stands before it.
		EXPECT_FALSE(Requests.Captured.HasLineContaining(Bearer.substr(7)));
		Requests.ExpectOnlyLoopback();
		StopPlatform(Running);
	});
}
