// The commerce C face before the component: a null handle, null options and null out pointers are
// answered at once with the kind's fixed value, nothing is logged and nothing is called twice.
#include "CapturedLogLines.h"
#include "Ecom/EcomClient.h"
#include "qnv_ecom.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
template <typename TInfo>
void QNV_CALL Record(const TInfo* Info)
{
	static_cast<std::vector<QNV_EResult>*>(Info->ClientData)->push_back(Info->ResultCode);
}
} // namespace

TEST(EcomExports, NullArgumentsAnswerAtOnceWithoutLogging)
{
	FCapturedLogLines Log;
	std::vector<QNV_EResult> Seen;
	QNV_Ecom_QueryOffers(nullptr, nullptr, &Seen, &Record<QNV_Ecom_QueryOffersCallbackInfo>);
	QNV_Ecom_QueryEntitlements(nullptr, nullptr, &Seen, &Record<QNV_Ecom_QueryEntitlementsCallbackInfo>);
	QNV_Ecom_RedeemEntitlements(nullptr, nullptr, &Seen, &Record<QNV_Ecom_RedeemEntitlementsCallbackInfo>);
	EXPECT_EQ(Seen, std::vector<QNV_EResult>(3, QNV_InvalidParameters));
	// Without a completion nothing happens.
	QNV_Ecom_QueryOffers(nullptr, nullptr, &Seen, nullptr);
	EXPECT_EQ(Seen.size(), 3u);

	const QNV_Ecom_GetOfferCountOptions Count{QNV_ECOM_GETOFFERCOUNT_API_LATEST, nullptr};
	EXPECT_EQ(QNV_Ecom_GetOfferCount(nullptr, &Count), 0u);
	EXPECT_EQ(QNV_Ecom_GetEntitlementsCount(nullptr, nullptr), 0u);

	// A null out pointer is refused before the version is looked at.
	// The handle is the address of the platform's component member.
	const TStrongPtr<Zelk::Farlink::IComponent> Member = MakeStrong<Zelk::Farlink::FEcomClient>();
	const QNV_HEcom Handle = reinterpret_cast<QNV_HEcom>(const_cast<TStrongPtr<Zelk::Farlink::IComponent>*>(&Member));
	const QNV_Ecom_CopyEntitlementByIndexOptions WrongVersion{7, nullptr, 0};
	EXPECT_EQ(QNV_Ecom_CopyEntitlementByIndex(Handle, &WrongVersion, nullptr), QNV_InvalidParameters);
	QNV_Ecom_CatalogOffer* Offer = reinterpret_cast<QNV_Ecom_CatalogOffer*>(&Seen);
	EXPECT_EQ(QNV_Ecom_CopyOfferByIndex(nullptr, nullptr, &Offer), QNV_InvalidParameters);
	int32_t Length = 64;
	char Buffer[64];
	EXPECT_EQ(QNV_Ecom_CopyLastRedeemedEntitlementByIndex(nullptr, nullptr, Buffer, &Length), QNV_InvalidParameters);

	QNV_Ecom_Entitlement_Release(nullptr);
	QNV_Ecom_CatalogOffer_Release(nullptr);
	QNV_Ecom_CatalogItem_Release(nullptr);
	QNV_Ecom_KeyImageInfo_Release(nullptr);
	QNV_Ecom_CatalogRelease_Release(nullptr);
	EXPECT_EQ(Log.Text(), "");
}
