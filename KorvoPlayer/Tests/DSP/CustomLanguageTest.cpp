/*
 * Pins down the small per-sample language that compileCustomProgram parses and processCustom runs.
 * The runCode helpers compile a text into a NodeDSPState, process one block and return both
 * outputs, so most tests are tables of program text and expected samples. Two kinds of failure are
 * kept apart: a program that does not compile passes the input through, while one that fails as it
 * runs keeps the outputs assigned so far and leaves the rest at 0. The remaining tests cover
 * registers kept in the state between blocks, exact error texts with their positions, and the
 * limits on locals and nesting.
 */
#include <gtest/gtest.h>

#include "DSP/NodeGraph/CustomLanguage.h"
#include "DSP/NodeGraph/NodeFamilies.h"

using namespace ZavivNodes;

namespace
{
// Expected error texts for programs that assign neither output, or miss just the left or the right
// one. They are spelled as UTF-8 bytes so that the comparison does not depend on the encoding of
// the source file.
const juce::String needBoth (juce::CharPointer_UTF8 ("\xe4\xbb\xa3\xe7\xa0\x81\xe5\xbf\x85\xe9\xa1\xbb\xe6\x98\xbe\xe5\xbc\x8f\xe8\xb5\x8b\xe5\x80\xbc outL \xe5\x92\x8c outR (\xe4\xbe\x8b\xe5\xa6\x82: outL = inputL; outR = inputR;)"));
const juce::String needLeft (juce::CharPointer_UTF8 ("\xe4\xbb\xa3\xe7\xa0\x81\xe5\xbf\x85\xe9\xa1\xbb\xe6\x98\xbe\xe5\xbc\x8f\xe8\xb5\x8b\xe5\x80\xbc outL"));
const juce::String needRight (juce::CharPointer_UTF8 ("\xe4\xbb\xa3\xe7\xa0\x81\xe5\xbf\x85\xe9\xa1\xbb\xe6\x98\xbe\xe5\xbc\x8f\xe8\xb5\x8b\xe5\x80\xbc outR"));

struct Run
{
    std::vector<float> left, right;
};

// Runs code over the given stereo input samples at 48 kHz, in one block; registers kept in `state`.
Run runCode (const juce::String& code, std::vector<float> inL, std::vector<float> inR, NodeDSPState& state, bool mono = false)
{
    ZavivGraphNode node;
    node.type = "customNode";
    // The program is compiled anew on each call, but the registers live in the state, so passing
    // the same state again carries them over.
    state.program = compileCustomProgram (code);
    const int n = (int) inL.size();
    Run r { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    // In mono the left input is handed over twice and inR is not read. Otherwise inR must hold at
    // least as many samples as inL.
    processCustom (node, state, inL.data(), mono ? inL.data() : inR.data(), r.left.data(), r.right.data(), n, 48000.0, mono);
    return r;
}

// Runs with a fresh state. The default inputs differ in sign and size, so swapped channels show
// up.
Run runCode (const juce::String& code, std::vector<float> inL = { 0.25f }, std::vector<float> inR = { -0.5f })
{
    NodeDSPState state;
    return runCode (code, std::move (inL), std::move (inR), state);
}
} // namespace

TEST (CustomLanguage, EvaluatesProgramsAsTheLanguageSays)
{
    struct Case { const char* code; float left, right; };
    // Powers group from the right: 2 ** 3 ** 2 is 2 ** 9 = 512. Division or remainder by zero and
    // a negative base give 0, and hex literals wrap to signed 32 bits. Extra arguments to max are
    // ignored up to a limit; nine stop the program. An unknown name reads as 0, but calling an
    // unknown function stops the program, so 1 || foo(1) yielding 1 proves that the right side was
    // skipped. The arguments of exp and tan are capped, here at 20 and 1.5.
    const Case cases[] = {
        { "outL = inputL; outR = inputR", 0.25f, -0.5f },
        { "outL = inputR; outR = inputL", -0.5f, 0.25f },
        { "let g = 0.5; outL = inputL * g; outR = inputR * g", 0.125f, -0.25f },
        { "outL = 2 ** 3 ** 2; outR = -2 ** 2", 512.0f, 0.0f }, // (-2) ** 2: negative base
        { "outL = 0x10 + 1e3 + .5 + 5.; outR = 0xFFFFFFFF", 1021.5f, -1.0f },
        { "outL = 1 / 0; outR = 5 % 0", 0.0f, 0.0f },
        { "outL = -8 ** (1/3); outR = pow(-8, 2)", 0.0f, 0.0f },
        { "outL = Math.max(1, 2, 3); outR = clamp(5, 0)", 2.0f, 5.0f },
        { "outL = unknownName; outR = pi", 0.0f, 3.1415927f },
        { "outL = foo(1); outR = 1", 0.0f, 0.0f },
        { "outL = 7; outR = foo(1)", 7.0f, 0.0f },
        { "outL = 1 > 0 ? 2 : 3; outR = 0 && foo(1)", 2.0f, 0.0f },
        { "outL = 1 || foo(1); outR = !0 + !5", 1.0f, 1.0f },
        { "outL = -7 % 3; outR = sign(-3) + abs(-2)", -1.0f, 1.0f },
        { "outL = exp(-30); outR = exp(100)", 2.0611537e-9f, std::exp (20.0f) },
        { "outL = round(-2.5); outR = tan(9)", -3.0f, std::tan (1.5f) },
        { "outL = Math.sin(0) + 1; outR = atan2(1, 0)", 1.0f, 1.5707964f },
        { "outL = max(1,2,3,4,5,6,7,8,9); outR = 4", 0.0f, 0.0f },
        { "let outL = 1; outR = 2", 2.0f, 2.0f }, // outL unassigned: the program's value
        { "outL = inputL # outR = 1", 0.25f, 0.25f },
        { "s0 = 3; outL = s0; outR = tau", 3.0f, 6.2831855f },
        { "// outL = 1; outR = 1", 0.0f, 0.0f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.code);
        const auto r = runCode (c.code);
        EXPECT_FLOAT_EQ (r.left[0], c.left);
        EXPECT_FLOAT_EQ (r.right[0], c.right);
    }
}

TEST (CustomLanguage, InvalidProgramsPassTheInputThrough)
{
    for (auto* code : { "outL = 1", "x", "", "outL = 1 +" })
    {
        // The right output tells pass-through from the program's own value: a valid program with
        // outR unassigned would repeat the left result instead of giving -0.5.
        SCOPED_TRACE (code);
        const auto r = runCode (code);
        EXPECT_EQ (r.left[0], 0.25f);
        EXPECT_EQ (r.right[0], -0.5f);
    }
}

TEST (CustomLanguage, RegistersPersistAcrossBlocksAndIndexRestarts)
{
    NodeDSPState state;
    const char* ramp = "s0 = s0 + 1; outL = s0; outR = index";
    auto a = runCode (ramp, { 0, 0, 0 }, { 0, 0, 0 }, state);
    auto b = runCode (ramp, { 0, 0 }, { 0, 0 }, state);
    EXPECT_EQ (a.left, (std::vector<float> { 1, 2, 3 }));
    EXPECT_EQ (b.left, (std::vector<float> { 4, 5 }));
    EXPECT_EQ (b.right, (std::vector<float> { 0, 1 }));
    // Clears the registers, so the ramp starts again at 1 instead of going on to 6.
    state.resetRunState();
    EXPECT_EQ (runCode (ramp, { 0 }, { 0 }, state).left[0], 1.0f);

    // In mono inputR reads the left sample and the right output repeats the left one. The 9 is not
    // used, and inputL * 2 = 1 does not appear.
    auto mono = runCode ("outL = inputR; outR = inputL * 2", { 0.5f }, { 9.0f }, state, true);
    EXPECT_EQ (mono.left[0], 0.5f);
    EXPECT_EQ (mono.right[0], 0.5f);
}

TEST (CustomLanguage, SixteenLocalsFitAndASeventeenthIsDropped)
{
    juce::String code;
    for (int i = 0; i < 17; ++i)
        code << "let v" << i << " = " << (i + 1) << "; ";
    // v15 holds 16 and is the last local that fits. v16 reads as 0, as an unknown name does.
    code << "outL = v15; outR = v16";
    const auto r = runCode (code);
    EXPECT_EQ (r.left[0], 16.0f);
    EXPECT_EQ (r.right[0], 0.0f);
}

TEST (CustomLanguage, CompileErrorsCarryMessageAndPosition)
{
    struct Case { juce::String code; juce::String error; };
    // Positions count from 0, and an error at the end of the text reports its length: "outL = 1 +"
    // fails at 10. Syntax errors come before the check for missing outputs. That check wants the
    // whole name followed by a single '=', so neither x_outL = 1 nor outL == 1 counts.
    const Case cases[] = {
        { "outL = inputL outR = inputR", "unexpected token at position 14" },
        { "let x = 1; x = 2; outL = x; outR = x", "unexpected token at position 13" },
        { "outL = 1 +", "unexpected token at position 10" },
        { "outL = Math.PI; outR = 0", "property access not supported: Math.PI at position 14" },
        { "outL = a ? b", "expected ':' in ternary at position 12" },
        { "outL = 1 outR = 2", "unexpected token at position 9" },
        { "let = 1", "expected variable name after let at position 4" },
        { "let x 1", "expected '=' in variable declaration at position 6" },
        { "outL = (1", "expected ')' at position 9" },
        { "outL = f(1", "expected ')' in function call at position 10" },
        { "outL = a.", "expected identifier after '.' at position 9" },
        { "outL = 1;; outR = 1", "unexpected token at position 9" },
        { "outL = 1e39; outR = 0", "number out of range at position 7" },
        { "outL = 1e999; outR = 0", "number out of range at position 7" },
        { juce::String::fromUTF8 ("outL = 1; outR = 1; \xf8\x88\xff"), "code is not valid UTF-8" },
        { "", needBoth },
        { "// empty", needBoth },
        { "outL = inputL", needRight },
        { "outR = inputR; // x_outL = 1", needLeft },
        { "let a = outL == 1; outR = 1", needLeft },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.code);
        const auto p = compileCustomProgram (c.code);
        EXPECT_FALSE (p->valid);
        EXPECT_EQ (p->error, c.error);
    }

    // An assignment inside a comment satisfies the check for outputs, which is why the second
    // program compiles.
    for (auto* ok : { "outL = inputL; outR = inputR;", "outR = inputR; // outL = inputL", "outL=inputL;outR=inputR" })
    {
        SCOPED_TRACE (ok);
        const auto p = compileCustomProgram (ok);
        EXPECT_TRUE (p->valid) << p->error;
    }
}

TEST (CustomLanguage, DeepAndLongProgramsAreRefusedNotOverflowed)
{
    const auto parens = "outL = " + juce::String::repeatedString ("(", 10000) + "1" + juce::String::repeatedString (")", 10000) + "; outR = 0";
    auto p = compileCustomProgram (parens);
    EXPECT_FALSE (p->valid);
    EXPECT_TRUE (p->error.startsWith ("expression nesting too deep (max 128) at position ")) << p->error;

    // A flat sum counts towards the level limit too: 99999 additions are refused, while the 200
    // further down still compile and give 201.
    const auto sum = "outL = " + juce::String::repeatedString ("1 + ", 99999) + "1; outR = 0";
    p = compileCustomProgram (sum);
    EXPECT_FALSE (p->valid);
    EXPECT_TRUE (p->error.startsWith ("expression too long or too deep (max 256 levels) at position ")) << p->error;

    const auto negations = "outL = " + juce::String::repeatedString ("-", 100000) + "1; outR = 0";
    p = compileCustomProgram (negations);
    EXPECT_FALSE (p->valid);

    // A long program of short statements is fine: only depth is limited.
    const auto many = juce::String::repeatedString ("s0 = s0 + 1; ", 2000) + "outL = s0; outR = 0";
    p = compileCustomProgram (many);
    EXPECT_TRUE (p->valid) << p->error;
    EXPECT_EQ (runCode (many).left[0], 2000.0f);

    const auto wide = "outL = " + juce::String::repeatedString ("1 + ", 200) + "1; outR = 0";
    EXPECT_EQ (runCode (wide).left[0], 201.0f);
}
