/*
 * Tests the parameter factories in quill::param: the text they show and parse, the mapping between
 * plain and normalised values, and the clamping that keeps non-numbers and out-of-range input from
 * reaching a normalised value. Each test builds standalone parameters without a processor.
 */
#include "processor/Parameters.h"

#include <gtest/gtest.h>

using namespace quill;

namespace
{
    // The framework keeps the text and value conversions private to the concrete classes.
    juce::AudioProcessorParameter& base (juce::AudioProcessorParameter& p) { return p; }
}

TEST (Parameters, pctShowsPercentWithOneDecimalAndParsesLeadingNumber)
{
    auto p = param::pct ("drive", "Drive", 0.25f);

    EXPECT_EQ (p->getLabel(), "%");
    // One decimal place, shown as a plain number with the label kept apart, so 0.253 rounds to
    // "25.3".
    EXPECT_EQ (base (*p).getText (0.0f, 100), "0.0");
    EXPECT_EQ (base (*p).getText (1.0f, 100), "100.0");
    EXPECT_EQ (base (*p).getText (0.253f, 100), "25.3");

    // getValueForText answers normalised values; pct's range is 0..1 so they coincide.
    EXPECT_FLOAT_EQ (base (*p).getValueForText ("50"), 0.5f);
    // Parsing takes the leading number and ignores a trailing unit; text with no number gives 0.
    EXPECT_FLOAT_EQ (base (*p).getValueForText ("50 %"), 0.5f);
    EXPECT_FLOAT_EQ (base (*p).getValueForText ("abc"), 0.0f);
    EXPECT_FLOAT_EQ (p->convertFrom0to1 (0.25f), 0.25f);
}

TEST (Parameters, linAndLogFormatWithTheirDecimals)
{
    auto gain = param::lin ("low", "Low Gain", -18.0f, 18.0f, 0.0f, "dB", 1);
    auto freq = param::log ("midfreq", "Mid Frequency", 100.0f, 10000.0f, 1000.0f, "Hz", 0);

    EXPECT_EQ (gain->getLabel(), "dB");
    EXPECT_EQ (base (*gain).getText (gain->convertTo0to1 (6.0f), 100), "6.0");
    EXPECT_EQ (freq->getLabel(), "Hz");
    // Zero decimals gives "1000", while the gain with one decimal shows "6.0".
    EXPECT_EQ (base (*freq).getText (freq->convertTo0to1 (1000.0f), 100), "1000");
    EXPECT_EQ (freq->getParameterID(), "midfreq");
    // The log factory sets version hint 1.
    EXPECT_EQ (freq->getVersionHint(), 1);
}

TEST (Parameters, logRangeIsExactlyExponential)
{
    auto p = param::log ("f", "F", 20.0f, 20000.0f, 1000.0f, "Hz", 0);

    EXPECT_NEAR (p->convertFrom0to1 (0.0f), 20.0f, 1.0e-3f);
    EXPECT_NEAR (p->convertFrom0to1 (1.0f), 20000.0f, 0.05f);
    // Twenty to twenty thousand spans three decades, so 200, one decade up, sits at exactly a
    // third.
    EXPECT_NEAR (p->convertTo0to1 (200.0f), 1.0f / 3.0f, 1.0e-6f);

    auto mid = param::log ("m", "M", 100.0f, 10000.0f, 1000.0f, "Hz", 0);
    // For 100 to 10000, the midpoint 0.5 is the geometric mean, 1000.
    EXPECT_NEAR (mid->convertFrom0to1 (0.5f), 1000.0f, 0.01f);
}

TEST (Parameters, onlyLogRangesReportALogMapping)
{
    // mappingOf reports "log" for the log factory and "linear" for each of the other kinds.
    EXPECT_STREQ (param::mappingOf (*param::log ("f", "F", 20.0f, 20000.0f, 1000.0f, "Hz", 0)), "log");
    EXPECT_STREQ (param::mappingOf (*param::lin ("g", "G", -18.0f, 18.0f, 0.0f, "dB", 1)), "linear");
    EXPECT_STREQ (param::mappingOf (*param::pct ("d", "D", 0.25f)), "linear");
    EXPECT_STREQ (param::mappingOf (*param::choice ("c", "C", { "A", "B" })), "linear");
    EXPECT_STREQ (param::mappingOf (*param::toggle ("t", "T")), "linear");
}

TEST (Parameters, logRangeMapsEveryValueItMakesBackToItself)
{
    // Otherwise a value drifts by a unit in the last place each time a saved state is restored.
    auto p = param::log ("hpffreq", "High-Pass Frequency", 20.0f, 500.0f, 80.0f, "Hz", 0);
    // A fixed seed gives 20000 values drawn from inside the range, and each must survive a round
    // trip bit for bit.
    juce::Random random (7);

    for (int i = 0; i < 20000; ++i)
    {
        const auto value = p->convertFrom0to1 (random.nextFloat());
        ASSERT_EQ (p->convertFrom0to1 (p->convertTo0to1 (value)), value) << value;
    }

    // Below-range input and NaN map to 0, and above-range input maps to 1.
    EXPECT_EQ (p->convertTo0to1 (-5.0f), 0.0f);
    EXPECT_EQ (p->convertTo0to1 (std::nanf ("")), 0.0f);
    EXPECT_EQ (p->convertTo0to1 (1.0e9f), 1.0f);
}

TEST (Parameters, textThatIsNoNumberNeverGivesANonNumber)
{
    std::unique_ptr<juce::AudioParameterFloat> kinds[] {
        param::pct ("mix", "Mix", 1.0f),
        param::lin ("low", "Low Gain", -18.0f, 18.0f, 0.0f, "dB", 1),
        param::log ("midfreq", "Mid Frequency", 100.0f, 10000.0f, 1000.0f, "Hz", 0),
    };

    for (auto& p : kinds)
    {
        // Text naming a non-number, an infinity or a value below range must still give a finite
        // value between 0 and 1.
        for (auto* text : { "nan", "-nan", "NaN dB", "-100", "inf", "-inf" })
        {
            const auto value = base (*p).getValueForText (text);
            EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << p->paramID << " " << text << " " << value;
        }

        // "nan" parses as if it were 0. For the linear -18..18 range that gives 0.5; for the log
        // 100..10000 range, 0 lies below the range and clamps to 0.
        EXPECT_EQ (base (*p).getValueForText ("nan"), p->convertTo0to1 (0.0f)) << p->paramID;
    }
}

TEST (Parameters, booleanParameterReportsOnlyZeroOrOne)
{
    auto p = param::toggle ("hpf", "High-Pass");
    EXPECT_EQ (base (*p).getValue(), 0.0f);

    struct Case { float stored; float reported; };
    // getValue reports 1 from 0.5 upward and 0 below it, and reports NaN as 0.
    for (auto c : { Case { 0.4999f, 0.0f }, Case { 0.5f, 1.0f }, Case { 0.75f, 1.0f }, Case { std::nanf (""), 0.0f } })
    {
        p->setValueNotifyingHost (c.stored);
        EXPECT_EQ (base (*p).getValue(), c.reported) << c.stored;
    }
}

TEST (Parameters, choiceStartsAtItsFirstName)
{
    auto p = param::choice ("mode", "Drive Mode", { "Tape", "Tube", "Sat" });
    // A new choice parameter starts at index 0, its first name.
    EXPECT_EQ (p->getIndex(), 0);
    EXPECT_EQ (p->getCurrentChoiceName(), "Tape");
}
