/*
 * Checks how AddHistory and LoadHistory treat the numbered settings slots InputStr0 to
 * InputStr<MaxHistoryIndex>. Each test opens its own settings file, writes slot values with Fill,
 * calls the function under test, and compares the slots or the loaded list with the expected ones.
 * Numbered and Padded build the expected slot lists.
 */
#include "runtime/vt_reg.h"

#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/TempWorld.h"

#include <gtest/gtest.h>

namespace {

using Slots = std::vector<std::string>; // values of InputStr0, InputStr1, ...

class InputHistoryTest : public ::testing::Test {
protected:
    InputHistoryTest() {
        TempWorld::WriteFile(world.WorkDir + "/kveldor.ini", "[INI_SELF]\nMODIFIED_TIME=x\n");
        // Each test gets a new settings file in its own work directory, so no history slots carry
        // over from another test.
        OpenSettings(world.WorkDir + "/kveldor.ini");
    }

    // Writes only as many slots as given, and later slots keep their old values. That is why each
    // case first clears everything with Padded({}).
    static void Fill(const Slots& slots) {
        for (std::size_t i = 0; i < slots.size(); ++i)
            WriteSettingString("InputStr" + std::to_string(i), slots[i]);
    }
    static Slots AllSlots() {
        Slots slots;
        for (int i = 0; i <= MaxHistoryIndex; ++i)
            slots.push_back(ReadSettingString("InputStr" + std::to_string(i)));
        return slots;
    }
    static Slots Numbered(const std::string& prefix, int count) {
        Slots slots;
        for (int i = 0; i < count; ++i)
            slots.push_back(prefix + std::to_string(i));
        return slots;
    }
    // Twenty-one slots: the given values, then free ones.
    static Slots Padded(Slots slots) {
        // Resizing pads with empty strings, which is how a free slot reads back.
        slots.resize(MaxHistoryIndex + 1);
        return slots;
    }

    TempWorld world;
    RecordingUi ui;
};

TEST_F(InputHistoryTest, AddHistoryPutsNewTextAtTheHead) {
    // With h0 to h20 all filled, adding "new" should give new, h0 to h19, and h20 falls off the
    // end.
    Slots full = Numbered("h", MaxHistoryIndex + 1);
    Slots fullAfter = Numbered("h", MaxHistoryIndex);
    fullAfter.insert(fullAfter.begin(), "new");

    const struct {
        const char* Name;
        Slots Before;
        std::string Text;
        Slots After;
    } cases[] = {
        {"present at slot 5 stays", Padded(Numbered("t", 7)), "t5", Padded(Numbered("t", 7))},
        {"full history drops slot 20", full, "new", fullAfter},
        {"empty slots move down too", Padded({"a", "", "c"}), "n", Padded({"n", "a", "", "c"})},
        {"comparison is case-sensitive", Padded({"abc"}), "ABC", Padded({"ABC", "abc"})},
        {"empty text does nothing", Padded({"a", "b"}), "", Padded({"a", "b"})},
    };
    for (const auto& c : cases) {
        // Clears every slot so the previous case's values cannot leak into this one.
        Fill(Padded({}));
        Fill(c.Before);
        AddHistory("InputStr", c.Text);
        EXPECT_EQ(AllSlots(), c.After) << c.Name;
    }
}

TEST_F(InputHistoryTest, LoadHistoryReplacesTheListWithTheFilledSlotsInIndexOrder) {
    Fill({"b", "", "a"});
    WriteSettingString("InputStr20", "last");
    // This slot lies past MaxHistoryIndex, so LoadHistory should leave it out.
    WriteSettingString("InputStr21", "beyond");
    // The list starts with an entry, so the test shows that LoadHistory replaces the list rather
    // than appending to it.
    std::vector<std::string> list{"stale"};
    LoadHistory("InputStr", list);
    EXPECT_EQ(list, (std::vector<std::string>{"b", "a", "last"}));
}

} // namespace
