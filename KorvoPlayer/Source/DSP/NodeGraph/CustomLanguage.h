#pragma once

// The custom node's expression language: tokenizer, recursive-descent parser and the
// per-sample evaluator. Compiling runs on the message thread; evaluation on the audio thread
// walks an immutable tree whose names were resolved to codes when it was compiled.

#include "DSP/NodeGraph/NodeGraphTypes.h"

namespace ZavivNodes
{
class Lexer
{
public:
    enum Kind : int { End = 0, Number, Identifier, Plus, Minus, Star, Slash, Percent, StarStar, Assign, EqualEqual,
                      NotEqual, Less, Greater, LessEqual, GreaterEqual, AndAnd, OrOr, Not, Question, Colon, Semicolon,
                      Comma, Dot, LeftParen, RightParen };

    explicit Lexer (const juce::String& source);
    void advance();

    int kind = End;
    double number = 0.0;
    juce::String identifier;
    int tokenStart = 0;

private:
    juce::juce_wchar at (int i) const noexcept { return i < (int) text.size() ? text[(size_t) i] : 0; }
    std::vector<juce::juce_wchar> text;
    int position = 0;
};

class Parser
{
public:
    static constexpr int maxNesting = 128;
    // Longest path through a tree; also bounds operator chains such as a long sum, so that
    // neither evaluation nor destruction can run out of stack.
    static constexpr int maxTreeHeight = 256;

    explicit Parser (Lexer& l) : lex (l) {}

    std::unique_ptr<ASTNode> parseStatement();
    [[noreturn]] void error (const juce::String& message) const;

private:
    template <typename Fn> std::unique_ptr<ASTNode> nested (Fn&& fn);
    std::unique_ptr<ASTNode> parseTernary();
    std::unique_ptr<ASTNode> parseAnd();
    std::unique_ptr<ASTNode> parseEquality();
    std::unique_ptr<ASTNode> parseComparison();
    std::unique_ptr<ASTNode> parseAdditive();
    std::unique_ptr<ASTNode> parseMultiplicative();
    std::unique_ptr<ASTNode> parsePower();
    std::unique_ptr<ASTNode> parseUnary();
    std::unique_ptr<ASTNode> parsePrimary();
    std::unique_ptr<ASTNode> parsePrimaryFromIdent (const juce::String& name);
    std::unique_ptr<ASTNode> binary (const char* op, std::unique_ptr<ASTNode> l, std::unique_ptr<ASTNode> r);
    std::unique_ptr<ASTNode> withChildren (std::unique_ptr<ASTNode> node);

    Lexer& lex;
    int depth = 0;
};

struct EvalContext
{
    struct Local
    {
        int name = -1;
        float value = 0.0f;
    };

    float inputL = 0, inputR = 0, outL = 0, outR = 0;
    bool outLAssigned = false, outRAssigned = false;
    std::array<float, 8> registers {};
    int index = 0;
    double sampleRate = 0.0;
    std::array<Local, 16> locals {};
    int localCount = 0;
};

float evalNode (const ASTNode& node, EvalContext& context, bool& ok) noexcept;
float callFunction (int function, const float* args, int count, bool& ok) noexcept;
} // namespace ZavivNodes
