// Property lists keep their values in storage of their own: every value reads
// back whole wherever it landed, also after the list moved, and a list of a
// few small values (a table row) costs about what they need, since a crafted
// table brings up to a hundred thousand rows.
#include <gtest/gtest.h>

#include <malloc.h>
#include <memory>
#include <vector>

#include "items_test_util.h"

using namespace items;

namespace {

TEST(PropList, ValuesOfEverySizeReadBackAfterTheListMoved)
{
    // Sizes around the point where a value gets storage of its own, and
    // enough of them to fill several shared pieces.
    const int sizes[] = {0, 1, 4, 255, 256, 1021, 1022, 1023, 4094, 5000, 3, 700, 700, 700, 700, 700, 700, 8};
    CPropList list;
    std::vector<QByteArray> values;
    uint16_t id = 0x6000;
    for (const int size : sizes) {
        QByteArray value(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            value[i] = char('a' + (i + id) % 26);
        list.AppendValue(id++, PT_BINARY, reinterpret_cast<const uint8_t*>(value.constData()), uint32_t(size));
        values.push_back(value);
    }
    CPropList moved(std::move(list));
    EXPECT_TRUE(list.IsEmpty());
    id = 0x6000;
    for (const QByteArray& value : values) {
        const CPropNode* node = moved.Find(id++);
        ASSERT_NE(node, nullptr) << value.size();
        EXPECT_EQ(node->size, uint32_t(value.size()));
        EXPECT_EQ(node->data.left(node->size), value) << value.size();
        // Every value is followed by two zero bytes, for the string readers.
        ASSERT_EQ(node->data.size(), value.size() + 2);
        EXPECT_EQ(node->data.at(value.size()), '\0');
        EXPECT_EQ(node->data.at(value.size() + 1), '\0');
    }
}

TEST(PropList, AListOfOneSmallValueCostsFarLessThanAPage)
{
    constexpr int kLists = 20000;
    const uint8_t value[4] = {1, 2, 3, 4};
    std::vector<std::unique_ptr<CPropList>> lists;
    lists.reserve(kLists);
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < kLists; ++i) {
        auto list = std::make_unique<CPropList>();
        list->AppendValue(0x0C15, PT_LONG, value, sizeof value);
        lists.push_back(std::move(list));
    }
    const size_t after = mallinfo2().uordblks;
    if (after <= before)
        GTEST_SKIP() << "the allocator in use does not report what it hands out";
    EXPECT_LT((after - before) / kLists, 2048u);
    EXPECT_EQ(lists.back()->GetDword(0x0C15), 0x04030201u);
}

}  // namespace
