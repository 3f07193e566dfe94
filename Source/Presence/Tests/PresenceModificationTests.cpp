// The presence modification through its C functions: each row makes a fresh modification, runs
// its calls and checks the last call's result and what the modification then holds; then the merge
// into a presence and its record limit.
#include "Presence/PresenceModification.h"
#include "qnv_presence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// Owns one handle from construction to destruction and turns short calls into the C option
// structs, so a row states only what it varies. The setters go through the C functions; the reads
// look straight into the object behind the handle. Pass it by reference: a copy would hold the
// same handle and release it a second time.
struct FModificationFixture
{
	FModificationFixture()
		: Handle(MakePresenceModificationHandle(MakeStrong<FPresenceModification>()))
	{
	}
	~FModificationFixture() { QNV_PresenceModification_Release(Handle); }

	// Takes plain integers so that a row can send a status outside the enumeration, such as 5 or
	// -1, or an options version other than 1.
	QNV_EResult Status(int32_t Value, int32_t Version = 1)
	{
		QNV_PresenceModification_SetStatusOptions Options{Version, static_cast<QNV_Presence_EStatus>(Value)};
		return QNV_PresenceModification_SetStatus(Handle, &Options);
	}
	// The text stays a raw pointer so that null can be told apart from an empty text; the two have
	// different results.
	QNV_EResult RichText(const char* Text)
	{
		QNV_PresenceModification_SetRawRichTextOptions Options{1, Text};
		return QNV_PresenceModification_SetRawRichText(Handle, &Options);
	}
	QNV_EResult Set(std::vector<QNV_Presence_DataRecord> Records)
	{
		// The options only borrow the array, which the by-value parameter keeps alive until the
		// call has returned. The options are of version 1 here, while each record carries its own
		// version, so rows can mix record versions.
		QNV_PresenceModification_SetDataOptions Options{1, static_cast<int32_t>(Records.size()), Records.data()};
		return QNV_PresenceModification_SetData(Handle, &Options);
	}
	// For one well-formed record. Its arguments are std::string, which must not be built from a
	// null pointer, so the rows with a null key or value use the list form instead.
	QNV_EResult Set(const std::string& Key, const std::string& Value) { return Set({{1, Key.c_str(), Value.c_str()}}); }
	QNV_EResult Delete(std::vector<QNV_PresenceModification_DataRecordId> Keys)
	{
		QNV_PresenceModification_DeleteDataOptions Options{1, static_cast<int32_t>(Keys.size()), Keys.data()};
		return QNV_PresenceModification_DeleteData(Handle, &Options);
	}
	QNV_EResult Delete(const std::string& Key) { return Delete({{1, Key.c_str()}}); }
	QNV_EResult JoinInfo(const char* Text)
	{
		QNV_PresenceModification_SetJoinInfoOptions Options{1, Text};
		return QNV_PresenceModification_SetJoinInfo(Handle, &Options);
	}
	// Dereferences without a check, which holds because the constructor always puts a modification
	// behind the handle.
	const FPresenceModification& Modification() const { return *PresenceModificationOf(Handle); }
	bool Sets(const char16_t* Key) const { return Modification().GetDataToSet().Find(FString(Key)) != nullptr; }
	bool Deletes(const char16_t* Key) const { return Modification().GetDeletedKeys().Contains(FString(Key)); }

	QNV_HPresenceModification Handle;
};

struct FRow
{
	const char* Name;
	// Returns the result of the last call only; a row with a preparing call drops that call's
	// result and relies on Check to show its effect.
	std::function<QNV_EResult(FModificationFixture&)> Calls;
	QNV_EResult Expected;
	// May be null when the result says enough; the loop tests it first, as calling an empty
	// std::function throws.
	std::function<void(const FModificationFixture&)> Check;
};

// Pairs on either side of the limits: 64 and 65 for keys, 255 and 256 for values, rich text and
// join info. They live at namespace scope so that the rows' lambdas can use them without a
// capture.
const std::string Key64(64, 'k');
const std::string Key65(65, 'k');
const std::string Value255(255, 'v');
const std::string Value256(256, 'v');

TEST(PresenceModification, CallsTable)
{
	const std::vector<FRow> Rows = {
		{"status 0 (offline)", [](auto& F) { return F.Status(0); }, QNV_Success,
			[](const auto& F) { EXPECT_EQ(F.Modification().GetStatus().Get(), EPresenceStatus::Offline); }},
		{"status 4", [](auto& F) { return F.Status(4); }, QNV_Success, nullptr},
		{"status 5", [](auto& F) { return F.Status(5); }, QNV_Presence_StatusInvalid,
			[](const auto& F) { EXPECT_FALSE(F.Modification().HasChanges()); }},
		{"status -1", [](auto& F) { return F.Status(-1); }, QNV_Presence_StatusInvalid, nullptr},
		{"status of options version 2", [](auto& F) { return F.Status(1, 2); }, QNV_IncompatibleVersion, nullptr},
		{"rich text of 255", [](auto& F) { return F.RichText(Value255.c_str()); }, QNV_Success,
			[](const auto& F) { EXPECT_EQ(F.Modification().GetRichText().Get().Len(), 255); }},
		{"rich text of 256", [](auto& F) { return F.RichText(Value256.c_str()); }, QNV_Presence_RichTextLengthInvalid,
			[](const auto& F) { EXPECT_FALSE(F.Modification().HasChanges()); }},
		// Counted in UTF-16 units: 255 two-byte letters pass.
		{"rich text of 255 two-byte letters",
			[](auto& F) {
				// Each letter is two bytes in UTF-8 but one unit in UTF-16, so the text is 510
				// bytes and 255 units. A limit counted in bytes would refuse it.
				std::string Text;
				for (int Index = 0; Index < 255; ++Index)
				{
					Text += "\xC3\xA9";
				}
				return F.RichText(Text.c_str());
			},
			QNV_Success, nullptr},
		{"empty rich text", [](auto& F) { return F.RichText(""); }, QNV_Success,
			[](const auto& F) { EXPECT_TRUE(F.Modification().GetRichText().HasValue()); }},
		{"null rich text", [](auto& F) { return F.RichText(nullptr); }, QNV_Presence_RichTextInvalid, nullptr},
		{"key of 64", [](auto& F) { return F.Set(Key64, "v"); }, QNV_Success, nullptr},
		{"key of 65", [](auto& F) { return F.Set(Key65, "v"); }, QNV_Presence_DataKeyLengthInvalid, nullptr},
		{"empty key", [](auto& F) { return F.Set("", "v"); }, QNV_Presence_DataKeyLengthInvalid, nullptr},
		{"value of 255", [](auto& F) { return F.Set("k", Value255); }, QNV_Success, nullptr},
		{"value of 256", [](auto& F) { return F.Set("k", Value256); }, QNV_Presence_DataValueLengthInvalid, nullptr},
		{"reserved prefix in lower case", [](auto& F) { return F.Set("qnv_mine", "v"); }, QNV_Presence_DataKeyInvalid, nullptr},
		{"QNV_PlatformPresence", [](auto& F) { return F.Set("QNV_PlatformPresence", "v"); }, QNV_Success,
			[](const auto& F) { EXPECT_TRUE(F.Sets(u"QNV_PlatformPresence")); }},
		{"null key", [](auto& F) { return F.Set({{1, nullptr, "v"}}); }, QNV_Presence_DataKeyInvalid, nullptr},
		{"null value", [](auto& F) { return F.Set({{1, "k", nullptr}}); }, QNV_Presence_DataValueInvalid, nullptr},
		{"first record of version 2", [](auto& F) { return F.Set({{2, "k", "v"}}); }, QNV_IncompatibleVersion, nullptr},
		{"records of two versions", [](auto& F) { return F.Set({{1, "a", "v"}, {2, "b", "v"}}); }, QNV_VersionMismatch, nullptr},
		{"no records",
			[](auto& F) {
				// Fills the options by hand because the data pointer of an empty vector need not
				// be null. With a count of 0 the answer is about the length, not about the missing
				// array.
				QNV_PresenceModification_SetDataOptions Options{1, 0, nullptr};
				return QNV_PresenceModification_SetData(F.Handle, &Options);
			},
			QNV_Presence_DataLengthInvalid, nullptr},
		{"a count without records",
			[](auto& F) {
				// The count is valid this time, so the null array itself is what gets refused,
				// with a different result from the row above.
				QNV_PresenceModification_SetDataOptions Options{1, 1, nullptr};
				return QNV_PresenceModification_SetData(F.Handle, &Options);
			},
			QNV_Presence_DataInvalid, nullptr},
		{"a valid record then an invalid one", [](auto& F) { return F.Set({{1, "good", "v"}, {1, "", "v"}}); },
			QNV_Presence_DataKeyLengthInvalid, [](const auto& F) { EXPECT_FALSE(F.Sets(u"good")); }},
		{"set then delete", [](auto& F) { F.Set("level", "7"); return F.Delete("LEVEL"); }, QNV_Success,
			[](const auto& F) {
				// The deletion named LEVEL, yet it takes out the level set before: keys match
				// whatever their ASCII case, and the key moves from one collection to the other.
				EXPECT_FALSE(F.Sets(u"level"));
				EXPECT_TRUE(F.Deletes(u"level"));
			}},
		{"delete then set", [](auto& F) { F.Delete("level"); return F.Set("level", "7"); }, QNV_Success,
			[](const auto& F) {
				// The same move in the other direction: the later call wins, so the key is no
				// longer marked for deletion.
				EXPECT_TRUE(F.Sets(u"level"));
				EXPECT_FALSE(F.Deletes(u"level"));
			}},
		{"delete an empty key", [](auto& F) { return F.Delete(""); }, QNV_Success, nullptr},
		{"delete a key of 65", [](auto& F) { return F.Delete(Key65); }, QNV_Presence_DataKeyLengthInvalid, nullptr},
		{"delete a null key", [](auto& F) { return F.Delete({{1, nullptr}}); }, QNV_Presence_DataKeyInvalid, nullptr},
		{"delete with two versions", [](auto& F) { return F.Delete({{1, "a"}, {2, "b"}}); }, QNV_VersionMismatch, nullptr},
		{"delete a reserved key", [](auto& F) { return F.Delete("QNV_Lobby"); }, QNV_Success, nullptr},
		{"join info of 255 bytes", [](auto& F) { return F.JoinInfo(Value255.c_str()); }, QNV_Success,
			[](const auto& F) { EXPECT_TRUE(F.Sets(u"QNV_JoinInfo")); }},
		{"join info of 256 bytes", [](auto& F) { return F.JoinInfo(Value256.c_str()); }, QNV_LimitExceeded, nullptr},
		{"empty join info", [](auto& F) { return F.JoinInfo(""); }, QNV_InvalidParameters, nullptr},
		{"null join info after a text", [](auto& F) { F.JoinInfo("room=7"); return F.JoinInfo(nullptr); }, QNV_Success,
			[](const auto& F) {
				// A null text asks for the join info to be removed, so room=7 is dropped and the
				// key is marked for deletion. An empty text is refused instead, as the row above
				// shows.
				EXPECT_FALSE(F.Sets(u"QNV_JoinInfo"));
				EXPECT_TRUE(F.Deletes(u"QNV_JoinInfo"));
			}},
		{"null options", [](auto& F) { return QNV_PresenceModification_SetStatus(F.Handle, nullptr); }, QNV_InvalidParameters, nullptr},
		{"null handle",
			[](auto&) {
				// The options are valid, so only the null handle can cause the refusal.
				QNV_PresenceModification_SetStatusOptions Options{1, QNV_PS_Away};
				return QNV_PresenceModification_SetStatus(nullptr, &Options);
			},
			QNV_InvalidParameters, nullptr},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.Name);
		// A new modification for each row, so no row sees the changes of an earlier one.
		FModificationFixture Fixture;
		EXPECT_EQ(Row.Calls(Fixture), Row.Expected);
		if (Row.Check)
		{
			Row.Check(Fixture);
		}
	}
}

// The keys old0, old1 and so on differ from those the tests set, so set keys add to the count
// rather than replace records. Status keeps its default, Offline.
FPresenceRecord RecordWith(int32 Count)
{
	FPresenceRecord Record;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Record.Records.Put(FString::Printf(u"old%d", Index), FString(u"v"));
	}
	return Record;
}

TEST(PresenceModification, ApplyHoldsTheRecordLimit)
{
	{
		SCOPED_TRACE("33 distinct keys");
		FModificationFixture Fixture;
		for (int Index = 0; Index < 33; ++Index)
		{
			// Each call succeeds, the 33rd included: the limit of 32 is applied at the merge, not
			// while changes are collected.
			ASSERT_EQ(Fixture.Set("k" + std::to_string(Index), "v"), QNV_Success);
		}
		FPresenceRecord Record;
		EXPECT_EQ(Fixture.Modification().ApplyTo(Record), QNV_Presence_DataLengthInvalid);
		EXPECT_EQ(Record.Records.Num(), 0);
	}
	{
		SCOPED_TRACE("30 records brought to 33");
		FModificationFixture Fixture;
		Fixture.Set({{1, "a", "v"}, {1, "b", "v"}, {1, "c", "v"}});
		// Gives the failing merge a second change to leave out: had it been applied before the
		// count was refused, the record would read Away instead of Offline.
		Fixture.Status(2);
		FPresenceRecord Record = RecordWith(30);
		EXPECT_EQ(Fixture.Modification().ApplyTo(Record), QNV_Presence_DataLengthInvalid);
		EXPECT_EQ(Record.Records.Num(), 30);
		EXPECT_EQ(Record.Status, EPresenceStatus::Offline);
	}
	{
		SCOPED_TRACE("30 records, one deleted, three set");
		FModificationFixture Fixture;
		Fixture.Set({{1, "a", "v"}, {1, "b", "v"}});
		Fixture.Delete("old0");
		FPresenceRecord Record = RecordWith(30);
		EXPECT_EQ(Fixture.Modification().ApplyTo(Record), QNV_Success);
		// 30 records less old0 plus a and b make 31, within the limit of 32.
		EXPECT_EQ(Record.Records.Num(), 31);
		EXPECT_EQ(Record.Records.Find(FString(u"old0")), nullptr);
	}
	{
		SCOPED_TRACE("deletions, a status and a rich text alone");
		FModificationFixture Fixture;
		Fixture.Delete("old1");
		Fixture.Status(3);
		// An empty text is a change, not the absence of one: it must replace the text already in
		// the record.
		Fixture.RichText("");
		FPresenceRecord Record = RecordWith(2);
		Record.RichText = FString(u"before");
		EXPECT_EQ(Fixture.Modification().ApplyTo(Record), QNV_Success);
		EXPECT_EQ(Record.Records.Num(), 1);
		EXPECT_EQ(Record.Status, EPresenceStatus::ExtendedAway);
		EXPECT_TRUE(Record.RichText.IsEmpty());
	}
}
} // namespace
