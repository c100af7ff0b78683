/*
 * Tests that TMMComponent spreads the designing state through the components it owns, and tests
 * the special device-id names. DeviceIdToIdent and IdentToDeviceId translate -1 and -2 to MapperId
 * and InvalidId and back, matching names without regard to case. The same names are also reachable
 * through the VCL integer-constant registry under DeviceIdTypeName.
 */
#include "engine/chain/mm_component.h"

#include "platform/mmsystem.h"
#include "vcl/classes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mm {
namespace {

TEST(MMComponentTest, SetDesigningReachesOwnedComponents)
{
    TMMComponent owner(nullptr);
    // The child is owned by owner and the grandchild by the child, so the state set on owner must
    // travel two levels down.
    auto* child = new TMMNonVisualComponent(&owner);
    auto* grandchild = new TMMComponent(child);
    owner.SetDesigning(true);
    for (const vcl::TComponent* component :
         {static_cast<vcl::TComponent*>(&owner), static_cast<vcl::TComponent*>(child),
          static_cast<vcl::TComponent*>(grandchild)})
        EXPECT_TRUE(component->ComponentState().Contains(vcl::csDesigning));
    owner.SetDesigning(false);
    EXPECT_FALSE(grandchild->ComponentState().Contains(vcl::csDesigning));
}

struct DeviceIdName {
    std::int32_t value;
    // An empty name means the value has no name, so DeviceIdToIdent must return false for it.
    std::optional<std::string> name;
};

TEST(DeviceIdTest, SpecialValuesHaveNames)
{
    const DeviceIdName cases[] = {
        {-2, "InvalidId"}, {-1, "MapperId"}, {-3, std::nullopt}, {0, std::nullopt}, {1, std::nullopt},
    };
    for (const DeviceIdName& test : cases) {
        SCOPED_TRACE(test.value);
        std::string name = "untouched";
        EXPECT_EQ(DeviceIdToIdent(test.value, name), test.name.has_value());
        // The string is only checked when a name is expected. On false, its content is not
        // asserted.
        if (test.name) {
            EXPECT_EQ(name, *test.name);
        }
    }
    // MapperId must equal the platform's WAVE_MAPPER constant.
    EXPECT_EQ(MapperId, static_cast<TMMDeviceId>(win::WAVE_MAPPER));
}

TEST(DeviceIdTest, NamesReadWithoutRegardToCase)
{
    const DeviceIdName cases[] = {
        {-1, "MapperId"}, {-1, "mapperid"}, {-1, "MAPPERID"}, {-2, "InvalidId"}, {-2, "invalidID"},
    };
    for (const DeviceIdName& test : cases) {
        SCOPED_TRACE(*test.name);
        std::int32_t value = 99;
        EXPECT_TRUE(IdentToDeviceId(*test.name, value));
        EXPECT_EQ(value, test.value);
    }
    // A shorter name, an empty string, a numeral and a trailing space must all be rejected.
    for (const char* unknown : {"Mapper", "", "-1", "MapperId "}) {
        SCOPED_TRACE(unknown);
        std::int32_t value = 99;
        EXPECT_FALSE(IdentToDeviceId(unknown, value));
    }
}

TEST(DeviceIdTest, RegisteredWithTheIntegerConstantsAtStartUp)
{
    std::int32_t value = 0;
    ASSERT_TRUE(vcl::IdentToInt(DeviceIdTypeName, "mapperid", value));
    EXPECT_EQ(value, -1);
    std::string name;
    ASSERT_TRUE(vcl::IntToIdent(DeviceIdTypeName, -2, name));
    EXPECT_EQ(name, "InvalidId");
    // -3 has no name, so the registry finds nothing for it and IntToIdent returns false.
    EXPECT_FALSE(vcl::IntToIdent(DeviceIdTypeName, -3, name)) << "stored as a number";
}

}  // namespace
}  // namespace mm
