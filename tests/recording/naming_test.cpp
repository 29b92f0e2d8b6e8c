/*
 * Checks how a naming mask turns a channel name and a time into a file path, and how a mask is
 * validated. Each `%var%` in the mask is replaced by a part of the time or by the channel name.
 * Characters not allowed in file names become underscores. Validation reports an illegal character
 * before a missing `%name%`.
 */
#include "recording/naming.h"

#include <gtest/gtest.h>

using namespace kord;

// One row of the expansion table: the channel name, the mask, the time to expand it at, and the
// exact expected result.
struct MaskCase {
    const char* name;
    const char* mask;
    CalendarTime at;
    const char* expected;
};

TEST(Naming, ExpandsMasks) {
    // A Friday. The third case shows `%mm%` as the month's short name, `%mn%` as its number,
    // `%ys%` as the two-digit year and `%dw%` as the weekday, with `|` in the mask turned into
    // `_`.
    const CalendarTime fri{2006, 8, 4, 22, 15, 7, 0};
    const CalendarTime jan{2024, 1, 5, 9, 3, 2, 0};
    const MaskCase cases[] = {
        {"Line 1", "%yy%-%mn%-%dd%-%hh%-%nn%-%ss%-%name%", jan, "2024-01-05-09-03-02-Line 1"},
        {"Line 1", "%yy%\\%mm%\\%name%-%hh%%nn%", jan, "2024\\jan\\Line 1-0903"},
        {"Channel1", "%yy%|%mm%|%dd%|%ys%|%mn%|%dw%|%hh%|%nn%|%ss%|%name%", fri,
         "2006_aug_04_06_08_Fri_22_15_07_Channel1"},
        {"A/B:C", "%name%", jan, "A_B_C"},
        {"x%yy%y", "%name%-%yy%", jan, "x%yy%y-2024"},  // the name is never expanded
        {"c", "%YY%-%name%", jan, "%YY%-c"},            // variables are case-sensitive
        {"c", "track-%dd%-%mm%-%yy%_%hh%-%nn%", {2006, 8, 8, 22, 15, 0, 0}, "track-08-aug-2006_22-15"},
        {"a*b?c\"d<e>f|g", "%name%", jan, "a_b_c_d_e_f_g"},
        {"Sun", "%dw%", {2024, 1, 7, 0, 0, 0, 0}, "Sun"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        // `expandmask` takes an encoded time, so each calendar time is encoded first.
        EXPECT_EQ(expandmask(c.name, c.mask, encodeDateTime(c.at)), c.expected);
    }
}

TEST(Naming, DescriptorMaskFilesByDate) {
    // Descriptors are filed into year, month and day folders with a numeric month; 2024-05-01
    // 10:00:00 gives `2024\05\01\10-00-00-Channel1`.
    EXPECT_EQ(expandmask("Channel1", kDescriptorMask, encodeDateTime({2024, 5, 1, 10, 0, 0, 0})),
              "2024\\05\\01\\10-00-00-Channel1");
}

TEST(Naming, ValidationOrderAndTexts) {
    // Only lowercase `%name%` satisfies the rule, and `?` is reported even when `%name%` is absent
    // too.
    const std::pair<const char*, MaskProblem> cases[] = {
        {"%yy%-%mn%-%name%", MaskProblem::None},      {"%yy%-%mn%", MaskProblem::NoChannelName},
        {"%yy%?%mn%", MaskProblem::IllegalCharacter},  // first message even without %name%
        {"a\\b\\%name%", MaskProblem::None},           // backslash separates folders
        {"%NAME%", MaskProblem::NoChannelName},
    };
    for (const auto& [mask, problem] : cases) EXPECT_EQ(validateMask(mask), problem) << mask;
    // Both texts are compared word for word, because users see them as they stand.
    EXPECT_STREQ(maskProblemText(MaskProblem::IllegalCharacter),
                 "File name contain one of illegal symbols: /,:,*,?,\",<,>,|. Please correct your input.");
    EXPECT_STREQ(
        maskProblemText(MaskProblem::NoChannelName),
        "Naming rule should contain at least channel name %name% variable. Please correct your input.");
}
