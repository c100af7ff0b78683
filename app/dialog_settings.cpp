/*
 * Keeps text settings in one process-wide map keyed by key and name, so values last only for the
 * run, and a clear empties every key.
 */
#include "app/dialog_settings.h"

#include <map>
#include <utility>

namespace nv {

// Stand-in store until the settings helper lands.
namespace {
std::map<std::pair<std::string, std::string>, std::string>& Store()
{
    static std::map<std::pair<std::string, std::string>, std::string> store;
    return store;
}
}  // namespace

std::string ReadTextSetting(const std::string& Key, const std::string& Name, const std::string& Default)
{
    const auto found = Store().find({Key, Name});
    // A missing pair gives Default; a stored empty string comes back as stored.
    return found == Store().end() ? Default : found->second;
}

void WriteTextSetting(const std::string& Key, const std::string& Name, const std::string& Value)
{
    Store()[{Key, Name}] = Value;
}

void ClearTextSettingsForTests()
{
    Store().clear();
}

}  // namespace nv
