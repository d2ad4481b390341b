/*
 * Turns a small expression language into a syntax tree and runs that tree once per audio sample.
 * compileCustomProgram loads the first token, lets the recursive Parser pull the rest from the
 * Lexer one at a time, then has resolve swap names for integer codes that evalNode can switch on.
 * Syntax errors travel as a thrown juce::String and end up as text in the program. processCustom
 * evaluates the finished tree with an EvalContext, whose locals start afresh for each sample while
 * its registers are loaded from the node state and stored back after the block.
 */
#include "DSP/NodeGraph/CustomLanguage.h"
#include "DSP/NodeGraph/NodeFamilies.h"
#include "DSP/NodeGraph/NodeGraphJson.h"

#include <cfloat>
#include <cmath>
#include <map>

namespace ZavivNodes
{
ASTNode::~ASTNode() = default;

namespace
{
// The order must match the ops table in binaryCode, because the table index is used directly as
// the enum value.
enum BinaryOp { OpAnd, OpOr, OpAdd, OpSub, OpMul, OpDiv, OpMod, OpPow, OpEq, OpNe, OpLt, OpGt, OpLe, OpGe };
// Register0 must stay last: registers take the codes from it upwards, so s3 becomes 8 + 3 = 11.
enum Builtin { InputL, InputR, OutL, OutR, Index, SampleRate, Pi, Tau, Register0 };
// The order must match the names table in functionCode, whose index becomes the code that
// callFunction switches on.
enum Function { Sin, Cos, Tan, Sqrt, Abs, Log, Exp, Sign, Floor, Ceil, Round, Tanh, Atan, Min, Max, Pow, Atan2, Clamp };

// Returns the position in the table, so "**" gives 7, which is OpPow. Unknown text gives -1.
int binaryCode (const juce::String& op)
{
    static const char* const ops[] = { "&&", "||", "+", "-", "*", "/", "%", "**", "==", "!=", "<", ">", "<=", ">=" };
    for (int i = 0; i < (int) std::size (ops); ++i)
        if (op == ops[i])
            return i;
    return -1;
}

// Accepts exactly s0 to s7 and returns the digit. Names such as "s8" or "s10" give -1 and are
// treated as ordinary variables.
int registerIndex (const juce::String& name)
{
    return name.length() == 2 && name[0] == 's' && name[1] >= '0' && name[1] <= '7' ? (int) (name[1] - '0') : -1;
}

// Returns -1 for a name that is not built in. This is no compile error: evalNode reads such a name
// as a local, or as 0 if no local holds it.
int builtinCode (const juce::String& name)
{
    if (name == "inputL") return InputL;
    if (name == "inputR") return InputR;
    if (name == "outL") return OutL;
    if (name == "outR") return OutR;
    if (name == "index") return Index;
    if (name == "sampleRate") return SampleRate;
    if (name == "pi" || name == "PI") return Pi;
    if (name == "tau" || name == "TAU") return Tau;
    if (const int r = registerIndex (name); r >= 0) return Register0 + r;
    return -1;
}

// Takes the name by value because the prefix is cut off in place: "Math.sin" becomes "sin" and
// gives 0. Matching is case-sensitive, and an unknown name gives -1, which makes callFunction fail
// when the program runs.
int functionCode (juce::String name)
{
    while (name.startsWith ("Math."))
        name = name.substring (5);
    static const char* const names[] = { "sin", "cos", "tan", "sqrt", "abs", "log", "exp", "sign", "floor", "ceil",
                                         "round", "tanh", "atan", "min", "max", "pow", "atan2", "clamp" };
    for (int i = 0; i < (int) std::size (names); ++i)
        if (name == names[i])
            return i;
    return -1;
}

// Identifiers are limited to ASCII letters, digits and underscore, whatever the locale.
bool isIdentStart (juce::juce_wchar c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }
bool isIdentChar (juce::juce_wchar c) { return isIdentStart (c) || isDigit (c); }

// Resolves names to codes once, so evaluation compares integers.
void resolve (ASTNode& node, std::map<juce::String, int>& localNames)
{
    // Ids are dense and follow first appearance: the first name gets 0, the next new one 1, and a
    // repeated name gets its earlier id back. The size is read before try_emplace inserts, so it
    // equals the new id.
    auto localId = [&localNames] (const juce::String& name)
    {
        auto [it, inserted] = localNames.try_emplace (name, (int) localNames.size());
        return it->second;
    };
    switch (node.kind)
    {
        // A variable gets both a local slot and a built-in code, since whether a local of that
        // name exists is decided at run time. evalNode tries the slot first.
        case ASTNode::Variable: node.slot = localId (node.name); node.code = builtinCode (node.name); break;
        case ASTNode::LocalAssign: node.slot = localId (node.name); break;
        case ASTNode::OutputAssign:
            // Codes are 0 for outL, 1 for outR and 2 to 9 for the registers, so s3 becomes 5 and
            // evalNode subtracts 2 again. The parser builds this node for just these names, so
            // registerIndex cannot return -1 here.
            node.code = node.name == "outL" ? 0 : node.name == "outR" ? 1 : 2 + registerIndex (node.name);
            break;
        case ASTNode::Binary: node.code = binaryCode (node.op); break;
        case ASTNode::Unary: node.code = node.op == "-" ? 0 : node.op == "!" ? 1 : 2; break;
        case ASTNode::Call: node.code = functionCode (node.name); break;
        default: break;
    }
    // The recursion depth is bounded because withChildren has already refused trees that are too
    // tall.
    for (auto& c : node.children)
        resolve (*c, localNames);
}

// The bytes are wrapped in CharPointer_UTF8 because juce::String expects plain ASCII from a bare
// char pointer. The same holds for the next two messages.
const juce::String messageBoth (juce::CharPointer_UTF8 ("\xe4\xbb\xa3\xe7\xa0\x81\xe5\xbf\x85\xe9\xa1\xbb\xe6\x98\xbe\xe5\xbc\x8f\xe8\xb5\x8b\xe5\x80\xbc outL \xe5\x92\x8c outR (\xe4\xbe\x8b\xe5\xa6\x82: outL = inputL; outR = inputR;)"));
const juce::String messageLeft (juce::CharPointer_UTF8 ("\xe4\xbb\xa3\xe7\xa0\x81\xe5\xbf\x85\xe9\xa1\xbb\xe6\x98\xbe\xe5\xbc\x8f\xe8\xb5\x8b\xe5\x80\xbc outL"));
const juce::String messageRight (juce::CharPointer_UTF8 ("\xe4\xbb\xa3\xe7\xa0\x81\xe5\xbf\x85\xe9\xa1\xbb\xe6\x98\xbe\xe5\xbc\x8f\xe8\xb5\x8b\xe5\x80\xbc outR"));

// Text search for "outL =" / "outR =" (not "=="), as a word.
void findOutputAssignments (const juce::String& code, bool& left, bool& right)
{
    left = right = false;
    // Copied to a vector because indexing a juce::String has to walk it from the start, which
    // would make this scan quadratic.
    std::vector<juce::juce_wchar> t;
    for (auto p = code.getCharPointer(); ! p.isEmpty();)
        t.push_back (p.getAndAdvance());
    const int length = (int) t.size();
    // The shortest possible match, "outL=", has five characters. Leaving here also keeps the loop
    // bound from going negative.
    if (length < 5)
        return;
    for (int i = 0; i <= length - 5; ++i)
    {
        if (! (t[(size_t) i] == 'o' && t[(size_t) i + 1] == 'u' && t[(size_t) i + 2] == 't'
               && (t[(size_t) i + 3] == 'L' || t[(size_t) i + 3] == 'R')))
            continue;
        // Rejects a match inside a longer word such as "myoutL". The end of the word needs no such
        // test, because just blanks may stand between the name and '=', which rules out "outLeft
        // =".
        if (i > 0 && (t[(size_t) i - 1] == '_' || juce::CharacterFunctions::isLetterOrDigit (t[(size_t) i - 1])))
            continue;
        int j = i + 4;
        while (j < length && (t[(size_t) j] == ' ' || t[(size_t) j] == '\t'))
            ++j;
        if (j < length && t[(size_t) j] == '=' && (j + 1 >= length || t[(size_t) j + 1] != '='))
            (t[(size_t) i + 3] == 'L' ? left : right) = true;
    }
}
} // namespace

//==============================================================================
Lexer::Lexer (const juce::String& source)
{
    // Decodes the source to code points so that positions count characters, not bytes. No token is
    // read yet: the owner must call advance before looking at kind.
    for (auto p = source.getCharPointer(); ! p.isEmpty();)
        text.push_back (p.getAndAdvance());
}

// Skips blanks and comments, then reads one token. It leaves position just behind the token and
// its details in kind, tokenStart and, for those kinds, number or identifier.
void Lexer::advance()
{
    for (;;)
    {
        const auto c = at (position);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            ++position;
        else if (c == '/' && at (position + 1) == '/')
        {
            while (position < (int) text.size() && at (position) != '\n')
                ++position;
        }
        else if (c == '/' && at (position + 1) == '*')
        {
            position += 2;
            while (position < (int) text.size() && ! (at (position) == '*' && at (position + 1) == '/'))
                ++position;
            // The clamp covers a comment that is never closed: in a text of 10 characters the scan
            // stops at 10, and 10 + 2 is brought back to 10.
            position = std::min ((int) text.size(), position + 2);
        }
        else
            break;
    }

    // Set after blanks and comments are skipped, so error messages point at the token itself. The
    // position is a zero-based character index.
    tokenStart = position;
    // Position does not move here, so further calls keep giving End.
    if (position >= (int) text.size())
    {
        kind = End;
        return;
    }

    const auto c = at (position);
    // A dot counts as the start of a number only if a digit follows: ".5" is a number, while the
    // dot in "Math.sin" becomes a Dot token.
    if (isDigit (c) || (c == '.' && isDigit (at (position + 1))))
    {
        kind = Number;
        if (c == '0' && (at (position + 1) == 'x' || at (position + 1) == 'X'))
        {
            position += 2;
            // Gathered unsigned so that the shift simply drops high bits when there are more than
            // eight digits. The result is then read as a signed 32-bit value: 0xFF is 255 and
            // 0xFFFFFFFF is -1.
            uint32_t v = 0;
            while (juce::CharacterFunctions::getHexDigitValue (at (position)) >= 0)
                v = (v << 4) | (uint32_t) juce::CharacterFunctions::getHexDigitValue (at (position++));
            number = (double) (int32_t) v;
            return;
        }
        juce::String digits;
        while (isDigit (at (position)))
            digits += at (position++);
        if (at (position) == '.')
        {
            digits += at (position++);
            while (isDigit (at (position)))
                digits += at (position++);
        }
        const auto e = at (position);
        const auto s = at (position + 1);
        // The exponent is taken only if a digit follows, with or without a sign. "1e-3" is one
        // number, while "2e" gives the number 2 and then the identifier "e".
        if ((e == 'e' || e == 'E') && (isDigit (s) || ((s == '+' || s == '-') && isDigit (at (position + 2)))))
        {
            digits += at (position++);
            // The character after the 'e' is either a digit or, by the test above, a sign that has
            // a digit behind it.
            if (! isDigit (at (position)))
                digits += at (position++);
            while (isDigit (at (position)))
                digits += at (position++);
        }
        number = std::strtod (digits.toRawUTF8(), nullptr);
        return;
    }

    if (isIdentStart (c))
    {
        kind = Identifier;
        const int start = position;
        while (isIdentChar (at (position)))
            ++position;
        // The length is passed explicitly because the code point buffer has no terminator after
        // the identifier.
        identifier = juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (text.data() + start)),
                                   (size_t) (position - start));
        return;
    }

    // One character of lookahead lets the longer operator win, so "**" is not read as two stars.
    const auto next = at (position + 1);
    auto two = [this] (int k) { position += 2; kind = k; };
    auto one = [this] (int k) { position += 1; kind = k; };
    switch (c)
    {
        case '+': one (Plus); return;
        case '-': one (Minus); return;
        case '*': if (next == '*') two (StarStar); else one (Star); return;
        case '/': one (Slash); return;
        case '%': one (Percent); return;
        case '=': if (next == '=') two (EqualEqual); else one (Assign); return;
        case '!': if (next == '=') two (NotEqual); else one (Not); return;
        case '<': if (next == '=') two (LessEqual); else one (Less); return;
        case '>': if (next == '=') two (GreaterEqual); else one (Greater); return;
        case '&': if (next == '&') { two (AndAnd); return; } break;
        case '|': if (next == '|') { two (OrOr); return; } break;
        case '?': one (Question); return;
        case ':': one (Colon); return;
        case ';': one (Semicolon); return;
        case ',': one (Comma); return;
        case '.': one (Dot); return;
        case '(': one (LeftParen); return;
        case ')': one (RightParen); return;
        default: break;
    }
    kind = End; // a character that starts no token ends the stream
}

//==============================================================================
void Parser::error (const juce::String& message) const
{
    throw juce::String (message + " at position " + juce::String (lex.tokenStart));
}

// Wraps the recursive parser calls to limit stack use on input such as a long run of opening
// parentheses. The count is not restored when something throws, which is harmless because the
// exception abandons the whole parse.
template <typename Fn>
std::unique_ptr<ASTNode> Parser::nested (Fn&& fn)
{
    if (depth++ > maxNesting - 1)
        error ("expression nesting too deep (max " + juce::String (maxNesting) + ")");
    auto result = fn();
    --depth;
    return result;
}

// Must be called after the children are attached, since the height is one more than the tallest
// child. This limit is needed besides the one in nested: "1+1+1+1" is parsed by a loop without
// recursion, yet each plus makes the tree one level taller, and resolve and evalNode recurse over
// that height.
std::unique_ptr<ASTNode> Parser::withChildren (std::unique_ptr<ASTNode> node)
{
    int h = 0;
    for (auto& c : node->children)
        h = std::max (h, c->height);
    node->height = h + 1;
    if (node->height > maxTreeHeight)
        error ("expression too long or too deep (max " + juce::String (maxTreeHeight) + " levels)");
    return node;
}

// The left operand is child 0 and the right one child 1; evalNode depends on this order.
std::unique_ptr<ASTNode> Parser::binary (const char* op, std::unique_ptr<ASTNode> l, std::unique_ptr<ASTNode> r)
{
    auto node = std::make_unique<ASTNode> (ASTNode::Binary);
    node->op = op;
    node->children.push_back (std::move (l));
    node->children.push_back (std::move (r));
    return withChildren (std::move (node));
}

// Assignments are recognised only here, at statement level, so they cannot appear inside an
// expression.
std::unique_ptr<ASTNode> Parser::parseStatement()
{
    if (lex.kind == Lexer::Identifier)
    {
        // Copied because the next advance may overwrite lex.identifier.
        const auto word = lex.identifier;
        // The three keywords build the same node. Declaring a name again simply replaces its value
        // at run time.
        if (word == "const" || word == "let" || word == "var")
        {
            lex.advance();
            // A token that is no identifier leaves lex.identifier untouched, so the message still
            // shows the keyword.
            if (lex.kind != Lexer::Identifier)
                error ("expected variable name after " + lex.identifier);
            auto node = std::make_unique<ASTNode> (ASTNode::LocalAssign);
            node->name = lex.identifier;
            lex.advance();
            if (lex.kind != Lexer::Assign)
                error ("expected '=' in variable declaration");
            lex.advance();
            node->children.push_back (nested ([this] { return parseTernary(); }));
            return withChildren (std::move (node));
        }
        if (word == "outL" || word == "outR" || registerIndex (word) >= 0)
        {
            lex.advance();
            if (lex.kind != Lexer::Assign)
                return parsePrimaryFromIdent (word);
            lex.advance();
            auto node = std::make_unique<ASTNode> (ASTNode::OutputAssign);
            node->name = word;
            node->children.push_back (nested ([this] { return parseTernary(); }));
            return withChildren (std::move (node));
        }
    }
    return nested ([this] { return parseTernary(); });
}

// Entry point for a full expression. It handles "||" and "?:", the loosest operators, and each
// function it leads to binds tighter: and, equality, comparison, additive, multiplicative, power,
// unary.
std::unique_ptr<ASTNode> Parser::parseTernary()
{
    auto left = parseAnd();
    while (lex.kind == Lexer::OrOr)
    {
        lex.advance();
        // parseAnd does not use left, so the order in which the arguments are evaluated does not
        // matter.
        left = binary ("||", std::move (left), parseAnd());
    }
    if (lex.kind != Lexer::Question)
        return left;
    lex.advance();
    auto node = std::make_unique<ASTNode> (ASTNode::Ternary);
    node->children.push_back (std::move (left));
    node->children.push_back (nested ([this] { return parseTernary(); }));
    if (lex.kind != Lexer::Colon)
        error ("expected ':' in ternary");
    lex.advance();
    // Recursing for the last branch makes the operator group to the right: "a ? b : c ? d : e" is
    // a ? b : (c ? d : e).
    node->children.push_back (nested ([this] { return parseTernary(); }));
    return withChildren (std::move (node));
}

std::unique_ptr<ASTNode> Parser::parseAnd()
{
    auto left = parseEquality();
    while (lex.kind == Lexer::AndAnd)
    {
        lex.advance();
        left = binary ("&&", std::move (left), parseEquality());
    }
    return left;
}

std::unique_ptr<ASTNode> Parser::parseEquality()
{
    auto left = parseComparison();
    while (lex.kind == Lexer::EqualEqual || lex.kind == Lexer::NotEqual)
    {
        const char* op = lex.kind == Lexer::EqualEqual ? "==" : "!=";
        lex.advance();
        left = binary (op, std::move (left), parseComparison());
    }
    return left;
}

// Chains group to the left and compare the 0 or 1 of the earlier step: "3 > 2 > 1" becomes 1 > 1,
// which is 0.
std::unique_ptr<ASTNode> Parser::parseComparison()
{
    auto left = parseAdditive();
    for (;;)
    {
        const char* op = lex.kind == Lexer::Less ? "<" : lex.kind == Lexer::Greater ? ">"
                       : lex.kind == Lexer::LessEqual ? "<=" : lex.kind == Lexer::GreaterEqual ? ">=" : nullptr;
        if (op == nullptr)
            return left;
        lex.advance();
        left = binary (op, std::move (left), parseAdditive());
    }
}

// The loop makes operators of equal rank group to the left: "8 - 3 - 2" is (8 - 3) - 2 = 3.
std::unique_ptr<ASTNode> Parser::parseAdditive()
{
    auto left = parseMultiplicative();
    while (lex.kind == Lexer::Plus || lex.kind == Lexer::Minus)
    {
        const char* op = lex.kind == Lexer::Plus ? "+" : "-";
        lex.advance();
        left = binary (op, std::move (left), parseMultiplicative());
    }
    return left;
}

std::unique_ptr<ASTNode> Parser::parseMultiplicative()
{
    auto left = parsePower();
    while (lex.kind == Lexer::Star || lex.kind == Lexer::Slash || lex.kind == Lexer::Percent)
    {
        const char* op = lex.kind == Lexer::Star ? "*" : lex.kind == Lexer::Slash ? "/" : "%";
        lex.advance();
        left = binary (op, std::move (left), parsePower());
    }
    return left;
}

// The right operand recurses, so powers group to the right: "2 ** 3 ** 2" is 2 ** 9 = 512. The
// base comes from parseUnary, so a leading minus belongs to the base: "-a ** b" is (-a) ** b.
std::unique_ptr<ASTNode> Parser::parsePower()
{
    auto base = parseUnary();
    if (lex.kind != Lexer::StarStar)
        return base;
    lex.advance();
    return binary ("**", std::move (base), nested ([this] { return parsePower(); }));
}

std::unique_ptr<ASTNode> Parser::parseUnary()
{
    if (lex.kind == Lexer::Minus || lex.kind == Lexer::Not)
    {
        auto node = std::make_unique<ASTNode> (ASTNode::Unary);
        node->op = lex.kind == Lexer::Minus ? "-" : "!";
        lex.advance();
        node->children.push_back (nested ([this] { return parseUnary(); }));
        return withChildren (std::move (node));
    }
    // Unary plus adds no node, but still counts towards the nesting limit.
    if (lex.kind == Lexer::Plus)
    {
        lex.advance();
        return nested ([this] { return parseUnary(); });
    }

    auto expr = parsePrimary();
    // A dot is accepted only within the name of a call. "Math.sin(x)" begins as the variable
    // "Math", is joined to "Math.sin" and is then parsed as a call; without the parenthesis it is
    // an error.
    while (lex.kind == Lexer::Dot)
    {
        lex.advance();
        if (lex.kind != Lexer::Identifier)
            error ("expected identifier after '.'");
        const auto member = lex.identifier;
        const bool named = expr->kind == ASTNode::Variable || expr->kind == ASTNode::Call;
        const auto joined = (named ? expr->name : juce::String()) + "." + member;
        lex.advance();
        if (lex.kind != Lexer::LeftParen)
            error ("property access not supported: " + joined);
        expr = parsePrimaryFromIdent (joined);
    }
    return expr;
}

std::unique_ptr<ASTNode> Parser::parsePrimary()
{
    if (lex.kind == Lexer::Number)
    {
        // evalNode casts the literal to float, which is undefined for a double beyond the float
        // range, so 1e39 is refused here. The negated form also rejects NaN, and an infinity from
        // strtod fails too.
        if (! (std::abs (lex.number) <= (double) FLT_MAX))
            error ("number out of range");
        auto node = std::make_unique<ASTNode> (ASTNode::Number);
        node->number = lex.number;
        lex.advance();
        return node;
    }
    if (lex.kind == Lexer::Identifier)
    {
        const auto name = lex.identifier;
        lex.advance();
        return parsePrimaryFromIdent (name);
    }
    if (lex.kind == Lexer::LeftParen)
    {
        lex.advance();
        // Parentheses leave no node of their own; they affect just the shape of the tree.
        auto e = nested ([this] { return parseTernary(); });
        if (lex.kind != Lexer::RightParen)
            error ("expected ')'");
        lex.advance();
        return e;
    }
    error ("unexpected token");
}

// Expects the name to be consumed already, with the lexer on the token after it. An opening
// parenthesis makes it a call, anything else a variable. The name itself is not checked here.
std::unique_ptr<ASTNode> Parser::parsePrimaryFromIdent (const juce::String& name)
{
    if (lex.kind != Lexer::LeftParen)
    {
        auto node = std::make_unique<ASTNode> (ASTNode::Variable);
        node->name = name;
        return node;
    }
    lex.advance();
    auto node = std::make_unique<ASTNode> (ASTNode::Call);
    node->name = name;
    // An empty argument list is allowed, but a trailing comma is not: in "f(1,)" the closing
    // parenthesis reaches parsePrimary as an unexpected token.
    if (lex.kind != Lexer::RightParen)
    {
        for (;;)
        {
            node->children.push_back (nested ([this] { return parseTernary(); }));
            if (lex.kind != Lexer::Comma)
                break;
            lex.advance();
        }
    }
    if (lex.kind != Lexer::RightParen)
        error ("expected ')' in function call");
    lex.advance();
    return withChildren (std::move (node));
}

//==============================================================================
std::shared_ptr<CustomProgram> compileCustomProgram (const juce::String& code)
{
    auto program = std::make_shared<CustomProgram>();
    // Checked first because the Lexer and the output search both walk the string as decoded
    // characters.
    if (! isWellFormedUtf8 (code))
    {
        program->error = "code is not valid UTF-8";
        return program;
    }
    try
    {
        Lexer lex (code);
        Parser parser (lex);
        lex.advance();
        std::unique_ptr<ASTNode> root;
        // Source without tokens gets an Empty root instead of a null one, so it goes through the
        // output check below like other code.
        if (lex.kind == Lexer::End)
            root = std::make_unique<ASTNode> (ASTNode::Empty);
        else
        {
            auto first = parser.parseStatement();
            if (lex.kind == Lexer::Semicolon)
            {
                auto block = std::make_unique<ASTNode> (ASTNode::Block);
                if (first != nullptr)
                    block->children.push_back (std::move (first));
                // Runs with the lexer on a semicolon. One at the very end is fine, but an empty
                // statement as in "a;;b" is rejected by parseStatement.
                for (;;)
                {
                    lex.advance();
                    if (lex.kind == Lexer::End)
                        break;
                    if (auto s = parser.parseStatement())
                        block->children.push_back (std::move (s));
                    if (lex.kind == Lexer::Semicolon)
                        continue;
                    if (lex.kind == Lexer::End)
                        break;
                    throw juce::String ("unexpected token at position " + juce::String (lex.tokenStart));
                }
                root = std::move (block);
            }
            else if (lex.kind == Lexer::End)
                root = std::move (first);
            else
                throw juce::String ("unexpected token at position " + juce::String (lex.tokenStart));
        }
        program->root = std::move (root);
    }
    catch (const juce::String& message)
    {
        program->root.reset();
        program->error = message;
    }

    program->valid = program->root != nullptr;
    if (program->valid)
    {
        findOutputAssignments (code, program->assignsOutL, program->assignsOutR);
        // The tree is kept and still resolved when an output is missing; the valid flag is what
        // keeps processCustom from running it.
        if (! (program->assignsOutL && program->assignsOutR))
        {
            program->valid = false;
            program->error = ! program->assignsOutL && ! program->assignsOutR ? messageBoth
                           : ! program->assignsOutL ? messageLeft : messageRight;
        }
        // The map is needed just while resolving; afterwards the tree carries the ids. The count
        // includes built-in names that are read: "let a = inputL; outL = a; outR = a" gives 2.
        std::map<juce::String, int> localNames;
        resolve (*program->root, localNames);
        program->localNameCount = (int) localNames.size();
    }
    return program;
}

//==============================================================================
float callFunction (int f, const float* a, int n, bool& ok) noexcept
{
    ok = true;
    if (f < 0)
    {
        ok = false;
        return 0.0f;
    }
    // A call without arguments gives 0 for any known function, so cos() is 0, not 1.
    if (n == 0)
        return 0.0f;
    const float x = a[0], y = n > 1 ? a[1] : 0.0f, z = n > 2 ? a[2] : 0.0f;
    switch (f)
    {
        case Sin: return std::sin (x);
        case Cos: return std::cos (x);
        // The limit of 1.5 stays below pi/2, about 1.571, where the tangent has its pole, and so
        // keeps the result within about 14.1 either way.
        case Tan: return std::tan (juce::jlimit (-1.5f, 1.5f, x));
        case Sqrt: return std::sqrt (std::abs (x));
        case Abs: return std::abs (x);
        // The small offset keeps log(0) finite, at about -69.1 instead of minus infinity.
        case Log: return std::log (std::abs (x) + 1e-30f);
        // The input is in effect held between -20 and 20; the constant is exp(-20).
        case Exp: return x < -20.0f ? 2.0611537e-9f : std::exp (std::min (x, 20.0f));
        case Sign: return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
        case Floor: return std::floor (x);
        case Ceil: return std::ceil (x);
        case Round: return std::round (x);
        case Tanh: return std::tanh (x);
        case Atan: return std::atan (x);
        case Min: return n >= 2 ? std::min (x, y) : x;
        case Max: return n >= 2 ? std::max (x, y) : x;
        // A negative base gives 0, since a fractional exponent would give NaN.
        case Pow: return n < 2 || x < 0.0f ? 0.0f : std::pow (x, y);
        // The first argument is the y of std::atan2, despite the local name x.
        case Atan2: return n < 2 ? 0.0f : std::atan2 (x, y);
        // Takes value, low, high: clamp(5, 0, 1) gives 1. With fewer than three arguments the
        // value passes unchanged.
        case Clamp: return n >= 3 ? (x < y ? y : (x > z ? z : x)) : x;
        default: ok = false; return 0.0f;
    }
}

// Evaluates a subtree recursively. When ok turns false, each level returns 0 at once, so nothing
// after the failing call is run.
float evalNode (const ASTNode& node, EvalContext& c, bool& ok) noexcept
{
    ok = true;
    switch (node.kind)
    {
        case ASTNode::Number: return (float) node.number;
        case ASTNode::Variable:
        {
            // Locals come first, so "let pi = 3" hides the built-in from then on. Before that
            // statement has run in the current sample, the name still means the built-in.
            for (int i = 0; i < c.localCount; ++i)
                if (c.locals[(size_t) i].name == node.slot)
                    return c.locals[(size_t) i].value;
            switch (node.code)
            {
                case InputL: return c.inputL;
                case InputR: return c.inputR;
                case OutL: return c.outL;
                case OutR: return c.outR;
                case Index: return (float) c.index;
                case SampleRate: return (float) c.sampleRate;
                case Pi: return 3.1415927f;
                case Tau: return 6.2831855f;
                // An unknown name has code -1 and reads as 0.
                default: return node.code >= Register0 ? c.registers[(size_t) (node.code - Register0)] : 0.0f;
            }
        }
        case ASTNode::OutputAssign:
        {
            // Evaluated before the store, so "outL = outL * 0.5" reads the old value. The flags
            // set below tell processCustom which outputs were really written.
            const float v = evalNode (*node.children[0], c, ok);
            if (! ok)
                return 0.0f;
            if (node.code == 0) { c.outL = v; c.outLAssigned = true; }
            else if (node.code == 1) { c.outR = v; c.outRAssigned = true; }
            else c.registers[(size_t) (node.code - 2)] = v;
            return v;
        }
        case ASTNode::LocalAssign:
        {
            const float v = evalNode (*node.children[0], c, ok);
            if (! ok)
                return 0.0f;
            // An existing entry is updated in place, so a slot appears at most once in the table.
            for (int i = 0; i < c.localCount; ++i)
                if (c.locals[(size_t) i].name == node.slot)
                {
                    c.locals[(size_t) i].value = v;
                    return v;
                }
            if (c.localCount < (int) c.locals.size())
                c.locals[(size_t) c.localCount++] = { node.slot, v };
            return v;
        }
        case ASTNode::Binary:
        {
            const float a = evalNode (*node.children[0], c, ok);
            if (! ok)
                return 0.0f;
            // The right side is evaluated only when needed, so a failing call there does no harm
            // in "0 && f(1)". The result is 0 or 1, not an operand: "2 && 3" is 1.
            if (node.code == OpAnd || node.code == OpOr)
            {
                if (node.code == OpAnd && a == 0.0f) return 0.0f;
                if (node.code == OpOr && a != 0.0f) return 1.0f;
                const float b = evalNode (*node.children[1], c, ok);
                return ok && b != 0.0f ? 1.0f : 0.0f;
            }
            const float b = evalNode (*node.children[1], c, ok);
            if (! ok)
                return 0.0f;
            switch (node.code)
            {
                case OpAdd: return a + b;
                case OpSub: return a - b;
                case OpMul: return a * b;
                // A zero divisor gives 0, here and for the remainder, which keeps infinities and
                // NaN from that source out of the audio.
                case OpDiv: return b == 0.0f ? 0.0f : a / b;
                // The result takes the sign of the left operand: "-5 % 3" is -2.
                case OpMod: return b == 0.0f ? 0.0f : std::fmod (a, b);
                case OpPow: return a < 0.0f ? 0.0f : std::pow (a, b);
                case OpEq: return a == b ? 1.0f : 0.0f;
                case OpNe: return a != b ? 1.0f : 0.0f;
                case OpLt: return a < b ? 1.0f : 0.0f;
                case OpGt: return a > b ? 1.0f : 0.0f;
                case OpLe: return a <= b ? 1.0f : 0.0f;
                case OpGe: return a >= b ? 1.0f : 0.0f;
                default: return 0.0f;
            }
        }
        case ASTNode::Unary:
        {
            const float v = evalNode (*node.children[0], c, ok);
            if (! ok)
                return 0.0f;
            return node.code == 0 ? -v : node.code == 1 ? (v == 0.0f ? 1.0f : 0.0f) : v;
        }
        case ASTNode::Ternary:
        {
            const float cond = evalNode (*node.children[0], c, ok);
            if (! ok)
                return 0.0f;
            // Only the chosen branch is evaluated.
            return evalNode (*node.children[cond != 0.0f ? 1 : 2], c, ok);
        }
        case ASTNode::Call:
        {
            // Tested before any argument is evaluated, because args below holds eight values. The
            // fixed array avoids allocating memory for each call.
            if (node.children.size() > 8)
            {
                ok = false;
                return 0.0f;
            }
            float args[8] {};
            const int n = (int) node.children.size();
            for (int i = 0; i < n; ++i)
            {
                args[i] = evalNode (*node.children[(size_t) i], c, ok);
                if (! ok)
                    return 0.0f;
            }
            const float v = callFunction (node.code, args, n, ok);
            return ok ? v : 0.0f;
        }
        // The value of a block is that of its last statement, which processCustom uses for an
        // output that was not assigned.
        case ASTNode::Block:
        {
            float v = 0.0f;
            for (auto& s : node.children)
            {
                v = evalNode (*s, c, ok);
                if (! ok)
                    return 0.0f;
            }
            return v;
        }
        default: return 0.0f;
    }
}

//==============================================================================
bool processCustom (const ZavivGraphNode& node, NodeDSPState& state, const float* inL, const float* inR, float* outL,
                    float* outR, int n, double sampleRate, bool mono)
{
    if (node.type != "customNode")
        return false;

    const auto* program = state.program.get(); // installed at adoption; replaced only by the audio thread
    if (program == nullptr)
        state.programMissing = true;
    // Without a usable program the input passes through unchanged. outR may be the same buffer as
    // outL, in which case the second copy must not overwrite the first.
    if (program == nullptr || ! program->valid || program->root == nullptr)
    {
        std::copy (inL, inL + n, outL);
        if (outR != outL)
            std::copy (inR, inR + n, outR);
        return true;
    }

    EvalContext c;
    c.sampleRate = sampleRate;
    // Registers are worked on as a copy and written back after the loop, so they last from sample
    // to sample and from block to block: "s0 = s0 + 1" counts samples.
    c.registers = state.customVariables;
    if (mono)
        inR = inL;
    for (int j = 0; j < n; ++j)
    {
        c.inputL = inL[j];
        c.inputR = inR[j];
        // Outputs start as the input, so code that reads outL before assigning it sees the input
        // sample.
        c.outL = c.inputL;
        c.outR = c.inputR;
        c.outLAssigned = c.outRAssigned = false;
        // Counts within the current block and starts at 0 again on the next call.
        c.index = j;
        // Resetting the count is enough to drop the locals of the previous sample, as the searches
        // stop there.
        c.localCount = 0;
        bool ok = true;
        const float v = evalNode (*program->root, c, ok);
        // After a failed evaluation v is 0, so an output not yet assigned becomes 0, while one
        // assigned before the failure keeps its value.
        outL[j] = c.outLAssigned ? c.outL : v;
        if (outR != outL)
            outR[j] = mono ? outL[j] : (c.outRAssigned ? c.outR : v);
    }
    state.customVariables = c.registers;
    return true;
}
} // namespace ZavivNodes
