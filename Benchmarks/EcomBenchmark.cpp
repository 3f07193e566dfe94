// Commerce: one page of 100 offers, each with two items and key images, read and merged into an
// account's offer cache already holding a full bound of older offers (at a bound of 200 and of
// 2,000), against RapidJSON's DOM parse of the same bytes followed by a std::unordered_map plus
// std::list LRU merge of the same records.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "Backend/EcommerceOperations.h"
#include "Ecom/EcomUserCache.h"
#include "EcomTasks.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <list>
#include <string>
#include <unordered_map>

using namespace Zelk::Farlink;

namespace
{
// A fixed time for conversion and eviction, so results do not depend on the clock.
constexpr int64 Now = 638'000'000'000'000'000;

// Id goes into the text unescaped, so it must hold no quote, backslash or control character.
std::string ImageJson(const std::string& Id)
{
	return R"({"type":"Thumbnail","url":"https://img.invalid/)" + Id + R"(.png","width":256,"height":256,"md5":"0123456789abcdef"})";
}

// Builds a page of offers numbered First to First + 99; PageJson(100) holds offer-100 to
// offer-199. The paging block is the same whatever First is.
std::string PageJson(int First)
{
	std::string Json = R"({"elements":[)";
	for (int Index = First; Index < First + 100; ++Index)
	{
		const std::string Id = "offer-" + std::to_string(Index);
		Json += (Index != First ? "," : "") + std::string(R"({"id":")") + Id + R"(","title":"Title","description":"A description",)"
			+ R"("namespace":"ns","expiryDate":"2030-01-02T03:04:05.000Z","keyImages":[)" + ImageJson(Id) + R"(],)"
			+ R"("priceInfo":{"currencyCode":"EUR","originalPrice":1999,"discountPrice":999,"discountPercentage":50},"items":[)";
		for (int Item = 0; Item < 2; ++Item)
		{
			// The item id contains its offer's id, as in offer-7-item-1, so no two offers share an
			// item and a page brings 200 distinct ones.
			const std::string ItemId = Id + "-item-" + std::to_string(Item);
			Json += (Item ? "," : "") + std::string(R"({"id":")") + ItemId + R"(","title":"Item","description":"d","entitlementName":"Ent",)"
				+ R"("namespace":"ns","itemType":"DURABLE","keyImages":[)" + ImageJson(ItemId) + "]}";
		}
		Json += "]}";
	}
	return Json + R"(],"paging":{"count":100,"start":0,"total":100000}})";
}

const std::string& Page()
{
	// Built on the first call and shared by both benchmarks. Its ids start at 1,000,000, far above
	// those the caches are filled with, so each offer of the page is new to the cache.
	static const std::string Text = PageJson(1'000'000);
	return Text;
}

TArray<uint8> PageBytes()
{
	TArray<uint8> Bytes;
	Bytes.Append(reinterpret_cast<const uint8*>(Page().data()), static_cast<int32>(Page().size()));
	return Bytes;
}

// A cache at its bound of older offers, as a second page of a long listing finds it.
FEcomUserCache FullCache(int32 MaxCount)
{
	FEcomUserCache Cache;
	// Fills in whole pages, so MaxCount should be a multiple of 100: 200 takes two pages, while
	// 250 would take three and leave 300 offers.
	for (int First = 0; First < MaxCount; First += 100)
	{
		TArray<uint8> Bytes;
		const std::string Text = PageJson(First);
		Bytes.Append(reinterpret_cast<const uint8*>(Text.data()), static_cast<int32>(Text.size()));
		Ecommerce::Schema::FCatalogOfferListModel Model;
		ReadBackendModel(Bytes, Model);
		FOfferQueryPage Converted = QueryOffersTask::ConvertOffersPage(std::move(Model), First, Now);
		Cache.MergeOfferPage(std::move(Converted.Offers), std::move(Converted.Items));
	}
	return Cache;
}

void ReadAndMerge(benchmark::State& State)
{
	const int32 MaxCount = static_cast<int32>(State.range(0));
	// The bound is set before the cache is filled, and both use the same number.
	SetEcomCachedDataMaxCount(MaxCount);
	const TArray<uint8> Bytes = PageBytes();
	const FEcomUserCache Full = FullCache(MaxCount);
	for (auto _ : State)
	{
		State.PauseTiming();
		// Merging changes the cache, so each iteration starts from a copy of the full one;
		// otherwise the second iteration would find the page's offers already present. The copy is
		// made with the timer paused.
		FEcomUserCache Cache = Full;
		State.ResumeTiming();
		Ecommerce::Schema::FCatalogOfferListModel Model;
		ReadBackendModel(Bytes, Model);
		// The second argument carries on from the filling pages: at a bound of 200 they passed 0
		// and 100, and this page passes 200.
		FOfferQueryPage Converted = QueryOffersTask::ConvertOffersPage(std::move(Model), MaxCount, Now);
		// Eviction has to come before the merge, both to make room and because the offer count is
		// read here, before the next line moves the offers away.
		Cache.EvictOffersForPage(MaxCount, Converted.Offers.Num(), MaxCount, Now);
		Cache.MergeOfferPage(std::move(Converted.Offers), std::move(Converted.Items));
		// Cache and Model are destroyed at the end of the iteration with the timer running, as are
		// the anchor's Cache and Document.
		benchmark::DoNotOptimize(Cache.Offers.Num());
	}
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * 100);
}

// The anchor's record: the texts a copy reads, kept in standard containers.
struct FStdOffer
{
	std::string Id;
	std::string Title;
	std::string Description;
	std::string ImageUrl;
	long long OriginalPrice = 0;
	std::vector<std::string> ItemIds;
};

// Order lists the offer ids from the least to the most recently merged, one for each entry of
// Offers. ItemTitles is outside the bound: evicting an offer leaves its item titles in place.
struct FStdLru
{
	std::list<std::string> Order;
	std::unordered_map<std::string, std::pair<FStdOffer, std::list<std::string>::iterator>> Offers;
	std::unordered_map<std::string, std::string> ItemTitles;

	// Removes an offer already stored under the same id, evicts from the old end until fewer than
	// MaxCount remain, then adds the new one as the most recent.
	void Merge(FStdOffer&& Offer, size_t MaxCount)
	{
		auto Found = Offers.find(Offer.Id);
		if (Found != Offers.end())
		{
			Order.erase(Found->second.second);
			Offers.erase(Found);
		}
		// With a MaxCount of 0 the size test would always hold, so the check for an empty Order is
		// what ends the loop.
		while (Offers.size() >= MaxCount && !Order.empty())
		{
			Offers.erase(Order.front());
			Order.pop_front();
		}
		Order.push_back(Offer.Id);
		// The key is copied first because building the pair moves Offer, after which its Id could
		// no longer be relied on.
		const std::string Key = Offer.Id;
		Offers.emplace(Key, std::make_pair(std::move(Offer), std::prev(Order.end())));
	}
};

// Stores offer-0 to offer-(MaxCount - 1), the same ids as FullCache, with only the Id filled in.
FStdLru FullStdCache(size_t MaxCount)
{
	FStdLru Cache;
	for (size_t Index = 0; Index < MaxCount; ++Index)
	{
		FStdOffer Offer;
		Offer.Id = "offer-" + std::to_string(Index);
		Cache.Merge(std::move(Offer), MaxCount);
	}
	return Cache;
}

void RapidJsonAndStdLru(benchmark::State& State)
{
	const size_t MaxCount = static_cast<size_t>(State.range(0));
	const FStdLru Full = FullStdCache(MaxCount);
	for (auto _ : State)
	{
		State.PauseTiming();
		FStdLru Cache = Full;
		State.ResumeTiming();
		rapidjson::Document Document;
		Document.Parse(Page().data(), Page().size());
		// RAPIDJSON_ASSERT does nothing in this file, so these lookups by name rely on PageJson
		// writing each member with the expected type.
		for (const rapidjson::Value& Element : Document["elements"].GetArray())
		{
			FStdOffer Offer;
			// GetString points into memory the Document owns, so the record takes its own copy.
			Offer.Id = Element["id"].GetString();
			Offer.Title = Element["title"].GetString();
			Offer.Description = Element["description"].GetString();
			Offer.ImageUrl = Element["keyImages"][0]["url"].GetString();
			Offer.OriginalPrice = Element["priceInfo"]["originalPrice"].GetInt64();
			for (const rapidjson::Value& Item : Element["items"].GetArray())
			{
				Offer.ItemIds.emplace_back(Item["id"].GetString());
				Cache.ItemTitles[Item["id"].GetString()] = Item["title"].GetString();
			}
			// The limit leaves room for the page: at a bound of 200 it is 300, so the cache grows
			// from 200 to 300 offers without evicting.
			Cache.Merge(std::move(Offer), MaxCount + 100);
		}
		benchmark::DoNotOptimize(Cache.Offers.size());
	}
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * 100);
}
} // namespace

BENCHMARK(ReadAndMerge)->Arg(200)->Arg(2000);
BENCHMARK(RapidJsonAndStdLru)->Arg(200)->Arg(2000);
