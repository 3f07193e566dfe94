// The response bodies of the model tests: one fixture file per shape (Tests/Fixtures), and the
// variants the tables derive from them by replacing one piece of text.
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/Array.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace ModelFixtures
{
// Where the fixture files lie (ModelFixturesDirectory.cpp).
const char* FixturesDirectory();

// The fixture's text; a test failure when it cannot be read.
inline std::string Fixture(const std::string& Name)
{
	std::ifstream File(std::string(FixturesDirectory()) + "/" + Name, std::ios::binary);
	std::stringstream Text;
	Text << File.rdbuf();
	EXPECT_TRUE(File.good() && !Text.str().empty()) << Name;
	return Text.str();
}

// Where a row's To goes instead of replacing text: before the body, after it, or in its place.
inline const std::string Prepend = "\x01prepend";
inline const std::string Append = "\x01append";
inline const std::string Whole = "\x01whole";

// Text with its one occurrence of From replaced by To (an empty From leaves it as it is); a test
// failure when From is absent or occurs twice, so that a row never silently tests the fixture.
inline std::string Replace(std::string Text, const std::string& From, const std::string& To)
{
	if (From.empty())
	{
		return Text;
	}
	if (From == Prepend)
	{
		return To + Text;
	}
	if (From == Append)
	{
		return Text + To;
	}
	if (From == Whole)
	{
		return To;
	}
	const size_t At = Text.find(From);
	EXPECT_NE(At, std::string::npos) << From;
	if (At == std::string::npos)
	{
		return Text;
	}
	EXPECT_EQ(Text.find(From, At + 1), std::string::npos) << From;
	return Text.replace(At, From.size(), To);
}

// Text read as an operation's answer is read: the frame's ReadBackendModel over its UTF-8 bytes.
template <typename TModel>
bool Reads(const std::string& Text, TModel& Out)
{
	return Zelk::Farlink::ReadBackendModel(BytesOf(Text), Out);
}

template <typename TModel>
bool Reads(const std::string& Text)
{
	TModel Model;
	return Reads(Text, Model);
}

// One row of a reader table: the fixture with one replacement, whether it reads, and what the
// model must then hold (Check may be null).
template <typename TModel>
struct TReaderCase
{
	const char* Name;
	std::string From;
	std::string To;
	bool bReads;
	void (*Check)(const TModel&) = nullptr;
};

// Runs every row through Read (bytes, count, model) on a fresh model.
template <typename TModel>
void RunReaderTable(const std::string& FixtureName, bool (*Read)(const char*, int32, TModel&), std::initializer_list<TReaderCase<TModel>> Cases)
{
	const std::string Base = Fixture(FixtureName);
	for (const TReaderCase<TModel>& Case : Cases)
	{
		SCOPED_TRACE(FixtureName + ": " + Case.Name);
		const std::string Body = Replace(Base, Case.From, Case.To);
		TModel Model;
		ASSERT_EQ(Read(Body.data(), static_cast<int32>(Body.size()), Model), Case.bReads);
		if (Case.Check)
		{
			Case.Check(Model);
		}
	}
}
// A reader that moves its texts out of a tree only it holds (FromJson taking FJsonVariant&&, which
// ReadBackendModel calls) must give what the copying reader (FromJson taking a const tree) gives,
// compared through Describe; handed a tree someone else holds as well, it must copy, leaving that
// tree's text as it was.
template <typename TModel, typename TDescribe>
void ExpectTakenAsCopied(const std::string& Document, TDescribe Describe)
{
	SCOPED_TRACE(Document);
	FJsonVariant Kept;
	ASSERT_TRUE(ParseJsonUtf8(Document.data(), static_cast<int32>(Document.size()), Kept));
	const FString Written = FJsonVariant::ToJsonString(Kept);
	TModel Copied;
	ASSERT_TRUE(FromJson(static_cast<const FJsonVariant&>(Kept), Copied));

	TModel Taken;
	ASSERT_TRUE(Zelk::Farlink::ReadBackendModel(BytesOf(Document), Taken));
	EXPECT_EQ(Describe(Taken), Describe(Copied));

	FJsonVariant Shared = Kept;
	TModel FromShared;
	ASSERT_TRUE(FromJson(std::move(Shared), FromShared));
	EXPECT_EQ(Describe(FromShared), Describe(Copied));
	EXPECT_TRUE(FJsonVariant::ToJsonString(Kept) == Written) << "the shared tree keeps its texts";
}

// A model read from an answer's bytes without a tree (ReadBackendModel over the model's
// FromJsonUtf8) must read as the tree's reader (FromJson taking a const tree) reads the same text,
// answer and model alike, compared through Describe.
template <typename TModel, typename TDescribe>
void ExpectReadAsFromTree(const std::string& Document, TDescribe Describe)
{
	SCOPED_TRACE(Document);
	FJsonVariant Tree;
	ASSERT_TRUE(ParseJsonUtf8(Document.data(), static_cast<int32>(Document.size()), Tree));
	TModel FromTree;
	const bool bTreeReads = FromJson(static_cast<const FJsonVariant&>(Tree), FromTree);
	TModel FromBytes;
	EXPECT_EQ(Zelk::Farlink::ReadBackendModel(BytesOf(Document), FromBytes), bTreeReads);
	EXPECT_EQ(Describe(FromBytes), Describe(FromTree));
}
} // namespace ModelFixtures
