// The class library's registry accessor: key paths, the stored form of each
// typed write, and the errors of typed reads.
#include "vcl/registry.h"

#include "tests/support/registry_sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace vcl;

namespace {

using Bytes = std::vector<win::BYTE>;

// Copies the object's bytes in memory order, which is the form a typed write is expected to store.
// For example, BytesOf(-5) gives the four bytes of the int -5.
template <typename T>
Bytes BytesOf(const T& value)
{
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

class RegistryClass : public ::testing::Test {
protected:
    // The stored type and bytes of a value of the open key.
    std::pair<win::DWORD, Bytes> Stored(const std::string& name)
    {
        // The first query passes no buffer and learns only the type and size. The second fills a
        // buffer of exactly that size.
        win::DWORD type = 0, size = 0;
        EXPECT_EQ(win::RegQueryValueExA(registry.CurrentKey(), name.c_str(), nullptr, &type, nullptr, &size),
                  win::ERROR_SUCCESS)
            << name;
        Bytes data(size);
        win::RegQueryValueExA(registry.CurrentKey(), name.c_str(), nullptr, nullptr, data.data(), &size);
        return {type, data};
    }

    // Writes a raw type and raw bytes straight through the API, bypassing TRegistry, so typed
    // reads can meet forms that TRegistry would not write.
    void Put(const std::string& name, win::DWORD type, const Bytes& data)
    {
        ASSERT_EQ(win::RegSetValueExA(registry.CurrentKey(), name.c_str(), 0, type, data.data(),
                                      static_cast<win::DWORD>(data.size())),
                  win::ERROR_SUCCESS);
    }

    // Declared before registry, so it is constructed before the accessor and destroyed after it.
    nv::testing::RegistrySandbox sandbox;
    TRegistry registry;
};

TEST_F(RegistryClass, KeysOpenFromTheRootOrFromTheOpenKey)
{
    EXPECT_EQ(registry.RootKey(), win::HKEY_CURRENT_USER);
    // A leading backslash starts the path at the root. A name without one is appended to the open
    // key's path, as the next open shows.
    ASSERT_TRUE(registry.OpenKey("\\Software", true));
    EXPECT_EQ(registry.CurrentPath(), "Software");
    ASSERT_TRUE(registry.OpenKey("Norvane", true));
    EXPECT_EQ(registry.CurrentPath(), "Software\\Norvane");
    const win::HKEY open = registry.CurrentKey();
    // A failed open without create keeps the current key and path, and creates no key.
    EXPECT_FALSE(registry.OpenKey("Missing", false));
    EXPECT_EQ(registry.CurrentKey(), open) << "a failed open keeps the open key";
    EXPECT_EQ(registry.CurrentPath(), "Software\\Norvane");
    EXPECT_FALSE(registry.KeyExists("Missing")) << "and created nothing";
    ASSERT_TRUE(registry.OpenKey("\\Software", false));
    EXPECT_EQ(registry.CurrentPath(), "Software");
    EXPECT_TRUE(registry.KeyExists("Norvane"));
    EXPECT_TRUE(registry.KeyExists("\\Software\\Norvane"));
    // CloseKey clears both the handle and the path.
    registry.CloseKey();
    EXPECT_EQ(registry.CurrentKey(), win::HKEY{});
    EXPECT_EQ(registry.CurrentPath(), "");
}

TEST_F(RegistryClass, EachTypedWriteHasTheLibrarysStoredForm)
{
    ASSERT_TRUE(registry.OpenKey("\\Software\\Norvane", true));
    const TDateTime when{46371.90659722222};
    struct {
        const char* name;
        std::function<void()> write;
        win::DWORD type;
        Bytes data;
    } cases[] = {
        {"Integer", [&] { registry.WriteInteger("Integer", -5); }, win::REG_DWORD, BytesOf(-5)},
        {"Bool", [&] { registry.WriteBool("Bool", true); }, win::REG_DWORD, BytesOf(1)},
        {"Float", [&] { registry.WriteFloat("Float", 2.5); }, win::REG_BINARY, BytesOf(2.5)},
        {"Currency", [&] { registry.WriteCurrency("Currency", Currency{125000}); }, win::REG_BINARY,
         BytesOf(std::int64_t{125000})},
        {"DateTime", [&] { registry.WriteDateTime("DateTime", when); }, win::REG_BINARY, BytesOf(when.Value)},
        {"String", [&] { registry.WriteString("String", "abc"); }, win::REG_SZ, {'a', 'b', 'c', 0}},
        {"Expand", [&] { registry.WriteExpandString("Expand", "$H"); }, win::REG_EXPAND_SZ, {'$', 'H', 0}},
        {"Binary", [&] { registry.WriteBinaryData("Binary", "\x01\x02", 2); }, win::REG_BINARY, {1, 2}},
    };
    for (const auto& c : cases) {
        c.write();
        EXPECT_EQ(Stored(c.name), std::make_pair(c.type, c.data)) << c.name;
    }
    EXPECT_EQ(registry.ReadInteger("Integer"), -5);
    EXPECT_TRUE(registry.ReadBool("Bool"));
    EXPECT_EQ(registry.ReadFloat("Float"), 2.5);
    EXPECT_EQ(registry.ReadCurrency("Currency"), Currency{125000});
    EXPECT_EQ(registry.ReadDateTime("DateTime"), when);
    EXPECT_EQ(registry.ReadString("String"), "abc");
    EXPECT_EQ(registry.ReadString("Expand"), "$H");
    char buffer[4] = {};
    // ReadBinaryData returns the number of bytes read, 2, even though the buffer holds 4.
    EXPECT_EQ(registry.ReadBinaryData("Binary", buffer, sizeof buffer), 2);
    EXPECT_EQ(registry.GetDataType("Expand"), rdExpandString);
    // The size counts the closing zero, so "abc" has size 4, and a missing value has size -1.
    EXPECT_EQ(registry.GetDataSize("String"), 4);
    EXPECT_EQ(registry.GetDataSize("Missing"), -1);
}

TEST_F(RegistryClass, TypedReadsRefuseOtherStoredForms)
{
    ASSERT_TRUE(registry.OpenKey("\\Software\\Norvane", true));
    Put("Text", win::REG_SZ, {'a', 'b', 0});
    Put("Dword", win::REG_DWORD, BytesOf(7));
    Put("Four", win::REG_BINARY, {1, 2, 3, 4});
    Put("Nine", win::REG_BINARY, Bytes(9));
    Put("Inner", win::REG_SZ, {'a', 0, 'b', 0});
    struct {
        const char* title;
        std::function<void()> read;
        const char* message;
    } cases[] = {
        {"integer from text", [&] { registry.ReadInteger("Text"); }, "Invalid data type for 'Text'"},
        {"integer from nothing", [&] { registry.ReadInteger("Missing"); }, "Failed to get data for 'Missing'"},
        {"bool from text", [&] { registry.ReadBool("Text"); }, "Invalid data type for 'Text'"},
        {"float from a dword", [&] { registry.ReadFloat("Dword"); }, "Invalid data type for 'Dword'"},
        {"float from 4 bytes", [&] { registry.ReadFloat("Four"); }, "Invalid data type for 'Four'"},
        {"float from 9 bytes", [&] { registry.ReadFloat("Nine"); }, "Failed to get data for 'Nine'"},
        {"date-time from 4 bytes", [&] { registry.ReadDateTime("Four"); }, "Invalid data type for 'Four'"},
        {"currency from nothing", [&] { registry.ReadCurrency("Missing"); }, "Failed to get data for 'Missing'"},
        {"text from a dword", [&] { registry.ReadString("Dword"); }, "Invalid data type for 'Dword'"},
        {"binary into a small buffer",
         [&] {
             char b[2];
             // 4 stored bytes do not fit the 2-byte buffer, and the read raises a type error.
             registry.ReadBinaryData("Four", b, 2);
         },
         "Invalid data type for 'Four'"},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            ADD_FAILURE() << c.title << ": no error";
        } catch (const ERegistryException& error) {
            EXPECT_STREQ(error.what(), c.message) << c.title;
        }
    }
    EXPECT_TRUE(registry.ReadBool("Dword")) << "any non-zero value is true";
    EXPECT_EQ(registry.ReadString("Missing"), "") << "a missing text reads as empty";
    EXPECT_EQ(registry.ReadString("Inner"), "a") << "a text ends at its first zero";
    char buffer[4];
    // A missing binary value reads as 0 bytes instead of raising, unlike a missing integer.
    EXPECT_EQ(registry.ReadBinaryData("Missing", buffer, 4), 0);
}

TEST_F(RegistryClass, WithoutAnOpenKey)
{
    // With no key open, ValueExists is false and ReadString is empty, but ReadInteger raises and a
    // write raises "Failed to set data".
    EXPECT_FALSE(registry.ValueExists("X"));
    EXPECT_EQ(registry.ReadString("X"), "");
    EXPECT_THROW(registry.ReadInteger("X"), ERegistryException);
    try {
        registry.WriteInteger("X", 1);
        FAIL() << "no error";
    } catch (const ERegistryException& error) {
        EXPECT_STREQ(error.what(), "Failed to set data for 'X'");
    }
}

TEST_F(RegistryClass, ReadOnlyKeysRefuseWrites)
{
    ASSERT_TRUE(registry.CreateKey("\\Software\\Norvane"));
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\Norvane"));
    // A key opened read-only refuses writes with ERegistryException.
    EXPECT_THROW(registry.WriteInteger("X", 1), ERegistryException);
    // CreateKey raises instead of returning false for a name with a line break in it.
    EXPECT_THROW(registry.CreateKey("Software\\Bad\nName"), ERegistryException);
}

TEST_F(RegistryClass, DeleteKeyTakesEverythingBelow)
{
    // Builds the nested keys A\B, with a value in B, and a second key C beside A.
    ASSERT_TRUE(registry.OpenKey("\\Software\\Norvane\\A\\B", true));
    registry.WriteInteger("V", 1);
    ASSERT_TRUE(registry.OpenKey("\\Software\\Norvane\\C", true));
    // Closes the open key, which lies inside the tree about to be deleted.
    registry.CloseKey();
    // The whole subtree goes with its values, and the parent Software remains. Deleting it again
    // returns false.
    EXPECT_TRUE(registry.DeleteKey("\\Software\\Norvane"));
    EXPECT_FALSE(registry.KeyExists("\\Software\\Norvane"));
    EXPECT_TRUE(registry.KeyExists("\\Software"));
    EXPECT_FALSE(registry.DeleteKey("\\Software\\Norvane"));
}

TEST_F(RegistryClass, EachRootIsItsOwnTree)
{
    registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey("\\Software\\Norvane", true));
    registry.WriteInteger("Machine", 1);
    registry.SetRootKey(win::HKEY_CURRENT_USER);
    // Changing the root closes the open key, and a key written under the local-machine root is not
    // visible under the current-user root.
    EXPECT_EQ(registry.CurrentKey(), win::HKEY{}) << "changing the root closes the key";
    EXPECT_FALSE(registry.KeyExists("\\Software\\Norvane"));
}

}  // namespace
