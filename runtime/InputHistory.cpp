#include "runtime/InputHistory.h"

#include "platform/TextCodec.h"
#include "runtime/SettingsStore.h"

namespace {

std::string SlotKey(const std::string& name, int index) {
    return name + std::to_string(index);
}

} // namespace

void LoadHistory(const std::string& name, std::vector<std::string>& list) {
    list.clear();
    for (int i = 0; i <= MaxHistoryIndex; ++i) {
        std::string value = ReadSettingString(SlotKey(name, i));
        if (!value.empty()) list.push_back(std::move(value));
    }
}

void AddHistory(const std::string& name, const std::string& text) {
    if (text.empty()) return;
    // Compared as the store gives it back, so a text that lost characters on the way in is
    // still recognised and not added a second time.
    const std::string stored = platform::ThroughNarrow(text);
    for (int i = 0; i <= MaxHistoryIndex; ++i)
        if (ReadSettingString(SlotKey(name, i)) == stored) return;
    for (int i = MaxHistoryIndex; i >= 1; --i)
        WriteSettingString(SlotKey(name, i), ReadSettingString(SlotKey(name, i - 1)));
    WriteSettingString(SlotKey(name, 0), text);
}
