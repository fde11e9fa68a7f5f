/*
 * Builds syntax trees from template text by recursive descent and files each one under its
 * template name in a ParsedTree. ParseInto creates a Parser, whose Run handles the top level;
 * textOrAction, action, control, pipeline, command, operand and term descend from there. They
 * share a three-slot token lookahead, a nesting depth and tree_, the state of the template being
 * parsed, which definitions and blocks replace with a fresh one while their body is read. Errors
 * are thrown by errorf and end the whole parse in ParseInto, which empties the output.
 */
#include "internal/template/parser.hpp"

#include <optional>
#include <vector>

#include "internal/bigstack/bigstack.hpp"
#include "internal/template/lexer.hpp"
#include "internal/template/numbers.hpp"
#include "internal/template/text.hpp"

namespace ostra::tmpl {

namespace {

// Parse errors unwind to ParseInto, as the Go parser's panics do to its recover.
struct ParseFailure {
    std::string message;
};

// Decides in add() whether a definition may be replaced. Null, comments, whitespace text and lists
// of these count as empty; an action of whatever kind does not.
bool isEmptyTree(const Node* n) {
    if (!n) return true;
    switch (n->type) {
        case NodeType::Comment: return true;
        case NodeType::List:
            for (const auto& c : static_cast<const ListNode*>(n)->nodes) {
                if (!isEmptyTree(c.get())) return false;
            }
            return true;
        case NodeType::Text: {
            std::string_view s = static_cast<const TextNode*>(n)->text;
            while (!s.empty()) {
                text::Rune d = text::DecodeRune(s);
                if (!text::IsSpace(d.rune) || (d.rune == text::kRuneError && d.width == 1)) {
                    return false;
                }
                s.remove_prefix(d.width);
            }
            return true;
        }
        default: return false;
    }
}

// Good for one text only, since the lexer position and lookahead are not reset. The output, name,
// text and function table are held by reference or view and must outlive the object.
class Parser {
public:
    Parser(ParsedTree& out, std::string_view name, std::string_view text, const FuncTable& funcs)
        : out_(out), parseName_(name), funcs_(funcs), lex_(text, true, true) {}

    void Run() {
        Tree top;
        top.name = std::string(parseName_);
        tree_ = &top;
        auto root = std::make_unique<ListNode>(peek().pos);
        while (peek().type != ItemType::Eof) {
            if (peek().type == ItemType::LeftDelim) {
                Item delim = next();
                // Telling a definition from an ordinary action takes one token past the delimiter.
                // This loop is the only place that accepts define; in a nested list it reaches
                // pipeline() and fails as unexpected.
                if (nextNonSpace().type == ItemType::Define) {
                    Tree def;
                    def.name = "definition";
                    // The definition gets its own variables and range depth, so it cannot see
                    // those of the surrounding text.
                    tree_ = &def;
                    parseDefinition();
                    tree_ = &top;
                    continue;
                }
                // Restores both tokens in order: the delimiter comes out first, then the token
                // after it, which is still in token_[0].
                backup2(std::move(delim));
            }
            NodePtr n = textOrAction();
            // No control is open at this level, so an end or else marker has nothing to close.
            if (n->type == NodeType::End || n->type == NodeType::Else) {
                errorf("unexpected " + n->String());
            }
            root->nodes.push_back(std::move(n));
        }
        // Added last, after the definitions found inside the text. If one of them has the same
        // name, a top level of mere whitespace leaves it in place.
        add(top.name, std::move(root));
    }

    // The line is that of token_[0], the token most recently read from the lexer, which can be a
    // lookahead token past the one being complained about.
    [[noreturn]] void errorf(const std::string& msg) {
        throw ParseFailure{"template: " + std::string(parseName_) + ":" +
                           std::to_string(token_[0].line) + ": " + msg};
    }

private:
    // The per-template state the Go parser keeps in each Tree.
    struct Tree {
        std::string name;
        // Names in scope, oldest first; "$" is there from the start. control() cuts the list back
        // when its scope ends.
        std::vector<std::string> vars{"$"};
        // Line of the action being parsed, or 0 outside one; unexpected() uses it to say where the
        // action began.
        int actionLine = 0;
        // Number of range bodies open in this template; break and continue need at least one.
        int rangeDepth = 0;
    };

    // Tracks recursion so that absurd nesting is an error, not a stack overflow.
    static constexpr int kHopDepth = 500;
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) {
            // Counted before the test, so exactly kMaxParseDepth levels are allowed and the next
            // one fails.
            if (++p.depth_ > kMaxParseDepth) {
                p.errorf("exceeded maximum nesting depth (" + std::to_string(kMaxParseDepth) + ")");
            }
        }
        ~DepthGuard() { --p.depth_; }
    };

    ParsedTree& out_;
    std::string_view parseName_;
    const FuncTable& funcs_;
    Lexer lex_;
    Tree* tree_ = nullptr;
    // Works as a stack: token_[0] is the newest token from the lexer, and higher slots hold
    // earlier tokens that were put back. peekCount_ tells how many are pending, and the one in
    // slot peekCount_ - 1 comes out next.
    Item token_[3];
    int peekCount_ = 0;
    int depth_ = 0;

    // Runs f one nesting level deeper; every kHopDepth levels on a new stack segment.
    template <class F>
    auto deeper(F&& f) -> decltype(f()) {
        // The guard comes first so that depth_ already counts this level; levels 500, 1000 and so
        // on go through bigstack::Run.
        DepthGuard guard(*this);
        if (depth_ % kHopDepth != 0) return f();
        // The callable given to Run returns nothing, so the value travels out through this
        // variable.
        std::optional<decltype(f())> result;
        if (!bigstack::Run([&] { result.emplace(f()); })) {
            errorf("exceeded maximum nesting depth (" + std::to_string(depth_) + ")");
        }
        return std::move(*result);
    }

    // With two tokens pending, the first call returns token_[1] and the second token_[0]; only
    // then is the lexer asked again. The reference points into a slot that later reads overwrite,
    // so callers that need the token longer must copy it.
    Item& next() {
        if (peekCount_ > 0) {
            --peekCount_;
        } else {
            token_[0] = lex_.Next();
        }
        return token_[peekCount_];
    }
    // Undoes one next(). The token is still in its slot, so raising the count is enough.
    void backup() { ++peekCount_; }
    // t1 must be the token that came just before the one in token_[0].
    void backup2(Item t1) {
        token_[1] = std::move(t1);
        peekCount_ = 2;
    }
    // Arguments are in reading order: t2 comes out first, then t1, then token_[0].
    void backup3(Item t2, Item t1) {
        token_[1] = std::move(t1);
        token_[2] = std::move(t2);
        peekCount_ = 3;
    }
    const Item& peek() {
        if (peekCount_ > 0) return token_[peekCount_ - 1];
        peekCount_ = 1;
        token_[0] = lex_.Next();
        return token_[0];
    }
    Item nextNonSpace() {
        for (;;) {
            Item& t = next();
            if (t.type != ItemType::Space) return t;
        }
    }
    // Spaces ahead of the token are dropped for good, as only the token itself is put back. Code
    // that cares about a space must call peek() first.
    Item peekNonSpace() {
        Item t = nextNonSpace();
        backup();
        return t;
    }

    Item expect(ItemType expected, std::string_view context) {
        Item t = nextNonSpace();
        if (t.type != expected) unexpected(t, context);
        return t;
    }

    // An Error item carries the lexer's own message, which is passed on; other tokens are
    // described together with the context.
    [[noreturn]] void unexpected(const Item& token, std::string_view context) {
        if (token.type == ItemType::Error) {
            std::string extra;
            if (tree_->actionLine != 0 && tree_->actionLine != token.line) {
                extra = " in action started at " + std::string(parseName_) + ":" +
                        std::to_string(tree_->actionLine);
                // Drops the 10 characters " in action", so that a message already ending in "
                // action" continues with " started at" and does not repeat the word.
                if (token.message.ends_with(" action")) extra = extra.substr(10);
            }
            errorf(token.message + extra);
        }
        errorf("unexpected " + token.Describe() + " in " + std::string(context));
    }

    std::string unquote(const Item& token) {
        auto s = text::Unquote(token.val);
        if (!s) errorf("invalid syntax");
        return *s;
    }

    // An empty tree gives way to whatever comes later, and a later empty tree never replaces one
    // with content. Two trees with content under one name are an error. Trees already in the
    // output when parsing began count too.
    void add(const std::string& name, std::unique_ptr<ListNode> root) {
        auto it = out_.trees.find(name);
        if (it == out_.trees.end() || isEmptyTree(it->second.get())) {
            out_.trees[name] = std::move(root);
            return;
        }
        if (!isEmptyTree(root.get())) {
            errorf("template: multiple definition of template " + strconv::Quote(name));
        }
    }

    // Expects the define keyword to be consumed and tree_ to point at the definition's own state.
    // The name replaces the placeholder set by Run, and the body must be closed by end, not else.
    void parseDefinition() {
        constexpr std::string_view context = "define clause";
        Item t = nextNonSpace();
        if (t.type != ItemType::String && t.type != ItemType::RawString) unexpected(t, context);
        tree_->name = unquote(t);
        expect(ItemType::RightDelim, context);
        auto [list, end] = itemList();
        if (end->type != NodeType::End)
            errorf("unexpected " + end->String() + " in " + std::string(context));
        add(tree_->name, std::move(list));
    }

    std::pair<std::unique_ptr<ListNode>, NodePtr> itemList() {
        return deeper([&] { return itemListInner(); });
    }

    // Returns the end or else marker beside the list and not in it, so that the caller decides
    // which of the two is legal. Running out of input is an error here, unlike in Run, because a
    // nested body needs its closing action.
    std::pair<std::unique_ptr<ListNode>, NodePtr> itemListInner() {
        auto list = std::make_unique<ListNode>(peekNonSpace().pos);
        while (peekNonSpace().type != ItemType::Eof) {
            NodePtr n = textOrAction();
            if (n->type == NodeType::End || n->type == NodeType::Else) {
                return {std::move(list), std::move(n)};
            }
            list->nodes.push_back(std::move(n));
        }
        errorf("unexpected EOF");
    }

    NodePtr textOrAction() {
        Item token = nextNonSpace();
        switch (token.type) {
            case ItemType::Text: return std::make_unique<TextNode>(token.pos, token.val);
            case ItemType::LeftDelim: {
                tree_->actionLine = token.line;
                NodePtr n = action();
                // Cleared so that an error met between actions does not claim to lie inside one.
                tree_->actionLine = 0;
                return n;
            }
            default: unexpected(token, "input");
        }
    }

    NodePtr action() {
        Item token = nextNonSpace();
        switch (token.type) {
            case ItemType::Block: return blockControl();
            case ItemType::Break: return breakControl(token, "{{break}}", NodeType::Break);
            case ItemType::Continue: return breakControl(token, "{{continue}}", NodeType::Continue);
            case ItemType::Else: return elseControl();
            case ItemType::End:
                return std::make_unique<MarkerNode>(NodeType::End,
                                                    expect(ItemType::RightDelim, "end").pos, 0);
            case ItemType::If: return control(NodeType::If, "if");
            case ItemType::Range: return control(NodeType::Range, "range");
            case ItemType::Template: return templateControl();
            case ItemType::With: return control(NodeType::With, "with");
            default: break;
        }
        // The token is no keyword, so it is the first of a pipeline and goes back for pipeline()
        // to read.
        backup();
        const Item& t = peek();
        // Position and line are copied now because t refers to a lookahead slot that pipeline()
        // will overwrite.
        uint32_t pos = t.pos;
        int line = t.line;
        return std::make_unique<ActionNode>(pos, line, pipeline("command", ItemType::RightDelim));
    }

    NodePtr breakControl(const Item& token, std::string_view what, NodeType type) {
        Item t = nextNonSpace();
        if (t.type != ItemType::RightDelim) unexpected(t, what);
        // The depth belongs to the current template, so a break in a block body fails even if the
        // block itself stands within a range.
        if (tree_->rangeDepth == 0) errorf(std::string(what) + " outside {{range}}");
        return std::make_unique<MarkerNode>(type, token.pos, token.line);
    }

    NodePtr elseControl() {
        Item p = peekNonSpace();
        // "{{else if" and "{{else with" leave the keyword for the enclosing control.
        if (p.type == ItemType::If || p.type == ItemType::With) {
            return std::make_unique<MarkerNode>(NodeType::Else, p.pos, p.line);
        }
        Item t = expect(ItemType::RightDelim, "else");
        return std::make_unique<MarkerNode>(NodeType::Else, t.pos, t.line);
    }

    std::unique_ptr<PipeNode> pipeline(std::string_view context, ItemType end) {
        return deeper([&] { return pipelineInner(context, end); });
    }

    // Reads optional variable declarations, then commands up to the closing token, which it
    // consumes. The caller names that token: a right delimiter for actions, a right parenthesis
    // for nested pipelines.
    std::unique_ptr<PipeNode> pipelineInner(std::string_view context, ItemType end) {
        Item first = peekNonSpace();
        auto pipe = std::make_unique<PipeNode>(first.pos, first.line);
        for (;;) {  // declarations
            Item v = peekNonSpace();
            if (v.type != ItemType::Variable) break;
            next();
            // Must be read before peekNonSpace(), which would discard a space that may have to be
            // put back below.
            Item tokenAfterVariable = peek();
            Item nx = peekNonSpace();
            if (nx.type == ItemType::Assign || nx.type == ItemType::Declare) {
                pipe->isAssign = nx.type == ItemType::Assign;
                nextNonSpace();
                pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, v.val));
                // The name is in scope from here, so the commands of this same pipeline may
                // already refer to it.
                tree_->vars.emplace_back(v.val);
            } else if (nx.type == ItemType::Char && nx.val == ",") {
                nextNonSpace();
                pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, v.val));
                tree_->vars.emplace_back(v.val);
                // In "range $i, $v := .L" the first comma finds one declaration and loops for $v,
                // which then meets the := and ends the loop. A second comma finds two declarations
                // and fails, as does a first comma outside range.
                if (context == "range" && pipe->decl.size() < 2) {
                    ItemType pt = peekNonSpace().type;
                    if (pt == ItemType::Variable || pt == ItemType::RightDelim ||
                        pt == ItemType::RightParen) {
                        continue;
                    }
                    errorf("range can only initialize variables");
                }
                errorf("too many declarations in " + std::string(context));
            } else if (tokenAfterVariable.type == ItemType::Space) {
                // The variable is an operand after all. The space goes back too, since without it
                // "$x .A" would be read by operand() as the field chain "$x.A".
                backup3(std::move(v), std::move(tokenAfterVariable));
            } else {
                backup2(std::move(v));
            }
            break;
        }
        for (;;) {
            Item token = nextNonSpace();
            // Only the token asked for ends the pipeline; the wrong closer, as in "(1 }}", falls
            // to the default case below.
            if (token.type == end) {
                checkPipeline(*pipe, context);
                return pipe;
            }
            switch (token.type) {
                case ItemType::Bool:
                case ItemType::CharConstant:
                case ItemType::Complex:
                case ItemType::Dot:
                case ItemType::Field:
                case ItemType::Identifier:
                case ItemType::Number:
                case ItemType::Nil:
                case ItemType::RawString:
                case ItemType::String:
                case ItemType::Variable:
                case ItemType::LeftParen:
                    // The token goes back because command() reads its operands from the start. On
                    // return, a pipe has been consumed but a closing token is still pending for
                    // this loop.
                    backup();
                    pipe->cmds.push_back(command());
                    break;
                default: unexpected(token, context);
            }
        }
    }

    void checkPipeline(const PipeNode& pipe, std::string_view context) {
        if (pipe.cmds.empty()) errorf("missing value for " + std::string(context));
        // Stages after the first receive the previous result, which a constant or dot cannot take:
        // "1 | 2" fails with stage 2. A constant in the first stage is fine. Indexing args[0]
        // relies on command() rejecting empty commands.
        for (size_t i = 1; i < pipe.cmds.size(); ++i) {
            switch (pipe.cmds[i]->args[0]->type) {
                case NodeType::Bool:
                case NodeType::Dot:
                case NodeType::Nil:
                case NodeType::Number:
                case NodeType::String:
                    errorf("non executable command in pipeline stage " + std::to_string(i + 1));
                default: break;
            }
        }
    }

    // Entered with the keyword consumed. Parses the pipeline, the body and an optional else branch
    // through the matching end.
    NodePtr control(NodeType type, std::string_view context) {
        // Remembers the scope so that variables from the pipeline and the branches vanish once the
        // control is closed.
        size_t mark = tree_->vars.size();
        auto pipe = pipeline(context, ItemType::RightDelim);
        // Raised only around the main body, so break in the pipeline's else branch is legal only
        // if an outer range is open.
        if (type == NodeType::Range) ++tree_->rangeDepth;
        auto [list, nextNode] = itemList();
        if (type == NodeType::Range) --tree_->rangeDepth;
        std::unique_ptr<ListNode> elseList;
        if (nextNode->type == NodeType::Else) {
            // {{else if ...}} and {{else with ...}} nest the chain inside the else branch.
            if (type == NodeType::If && peek().type == ItemType::If) {
                // The nested control reads the one end that closes the whole chain, so no further
                // end is expected at this level.
                next();
                elseList = std::make_unique<ListNode>(nextNode->pos);
                elseList->nodes.push_back(control(NodeType::If, "if"));
            } else if (type == NodeType::With && peek().type == ItemType::With) {
                next();
                elseList = std::make_unique<ListNode>(nextNode->pos);
                elseList->nodes.push_back(control(NodeType::With, "with"));
            } else {
                // Also reached when the keyword after else does not match, such as "else with"
                // under an if; the keyword is still pending and itemList() rejects it as
                // unexpected input.
                auto [el, endNode] = itemList();
                if (endNode->type != NodeType::End)
                    errorf("expected end; found " + endNode->String());
                elseList = std::move(el);
            }
        }
        tree_->vars.resize(mark);
        auto n = std::make_unique<BranchNode>(type, pipe->pos, pipe->line);
        n->pipe = std::move(pipe);
        n->list = std::move(list);
        n->elseList = std::move(elseList);
        return n;
    }

    std::string parseTemplateName(const Item& token, std::string_view context) {
        if (token.type != ItemType::String && token.type != ItemType::RawString) {
            unexpected(token, context);
        }
        return unquote(token);
    }

    // Defines a template and calls it in place: the body is filed as a tree of its own, and a
    // TemplateNode for the call takes the block's position.
    NodePtr blockControl() {
        constexpr std::string_view context = "block clause";
        Item token = nextNonSpace();
        std::string name = parseTemplateName(token, context);
        // Parsed before tree_ is switched, so the argument can use variables of the surrounding
        // template while the body sees only its own.
        auto pipe = pipeline(context, ItemType::RightDelim);
        Tree block;
        block.name = name;
        Tree* outer = tree_;
        tree_ = &block;
        auto [list, end] = itemList();
        if (end->type != NodeType::End)
            errorf("unexpected " + end->String() + " in " + std::string(context));
        add(name, std::move(list));
        tree_ = outer;
        return std::make_unique<TemplateNode>(token.pos, token.line, name, std::move(pipe));
    }

    NodePtr templateControl() {
        constexpr std::string_view context = "template clause";
        Item token = nextNonSpace();
        std::string name = parseTemplateName(token, context);
        std::unique_ptr<PipeNode> pipe;
        // Without an argument the pipe stays null. Otherwise the token goes back, and pipeline()
        // consumes the closing delimiter itself.
        if (nextNonSpace().type != ItemType::RightDelim) {
            backup();
            pipe = pipeline(context, ItemType::RightDelim);
        }
        return std::make_unique<TemplateNode>(token.pos, token.line, name, std::move(pipe));
    }

    // Collects operands separated by spaces until a pipe or a closer.
    std::unique_ptr<CommandNode> command() {
        auto cmd = std::make_unique<CommandNode>(peekNonSpace().pos);
        for (;;) {
            peekNonSpace();
            // A null operand means that none starts here, as with the pipe in "a | b" after the
            // space; the token is still pending and is judged by the switch.
            if (NodePtr operandNode = operand()) cmd->args.push_back(std::move(operandNode));
            Item& token = next();
            switch (token.type) {
                case ItemType::Space: continue;
                case ItemType::RightDelim:
                // The closer is put back because the pipeline loop has to see it; a pipe is simply
                // used up as the separator.
                case ItemType::RightParen: backup(); break;
                case ItemType::Pipe: break;
                default: unexpected(token, "operand");
            }
            // The breaks above leave only the switch, so this one ends the loop; a space has
            // already gone on to the next operand.
            break;
        }
        if (cmd->args.empty()) errorf("empty command");
        return cmd;
    }

    // Joins a term with the fields that follow it without a space. Null means that no term starts
    // here and that the token is still pending.
    NodePtr operand() {
        NodePtr node = term();
        if (!node) return nullptr;
        if (peek().type == ItemType::Field) {
            auto chain = std::make_unique<ChainNode>(peek().pos, nullptr);
            while (peek().type == ItemType::Field) chain->field.emplace_back(next().val.substr(1));
            switch (node->type) {
                case NodeType::Field:
                case NodeType::Variable: {
                    // Chains on a field or variable collapse into a single node rebuilt from the
                    // chain's text, so ".A" followed by ".B" becomes one FieldNode.
                    chain->node = std::move(node);
                    std::string s = chain->String();
                    if (chain->node->type == NodeType::Field) {
                        return std::make_unique<FieldNode>(chain->pos, s);
                    }
                    return std::make_unique<VariableNode>(chain->pos, s);
                }
                case NodeType::Bool:
                case NodeType::String:
                case NodeType::Number:
                case NodeType::Nil:
                case NodeType::Dot:
                    errorf("unexpected . after term " + strconv::Quote(node->String()));
                // What remains, such as a parenthesized pipeline or a function name, keeps its
                // fields in a ChainNode around it.
                default: chain->node = std::move(node); return chain;
            }
        }
        return node;
    }

    NodePtr term() {
        Item token = nextNonSpace();
        switch (token.type) {
            case ItemType::Identifier: {
                auto id = std::make_unique<IdentifierNode>(token.pos, token.val);
                id->func = funcs_.Find(token.val);
                id->builtin = FindBuiltin(token.val);
                // A name is accepted if either the function table or the builtins know it; both
                // results are kept in the node.
                if (!id->func && id->builtin == Builtin::None) {
                    errorf("function " + strconv::Quote(token.val) + " not defined");
                }
                return id;
            }
            case ItemType::Dot: return std::make_unique<DotNode>(token.pos);
            case ItemType::Nil: return std::make_unique<NilNode>(token.pos);
            case ItemType::Variable: {
                auto v = std::make_unique<VariableNode>(token.pos, token.val);
                // Comparing names is enough to prove that the variable is declared; which of
                // several declarations with the same name applies is not decided here.
                for (const auto& name : tree_->vars) {
                    if (name == v->ident[0]) return v;
                }
                errorf("undefined variable " + strconv::Quote(v->ident[0]));
            }
            case ItemType::Field: return std::make_unique<FieldNode>(token.pos, token.val);
            case ItemType::Bool: return std::make_unique<BoolNode>(token.pos, token.val == "true");
            case ItemType::CharConstant:
            case ItemType::Complex:
            case ItemType::Number: {
                auto n = std::make_unique<NumberNode>(token.pos, token.val);
                char kind = token.type == ItemType::CharConstant ? 'c'
                            : token.type == ItemType::Complex    ? 'x'
                                                                 : 'n';
                if (auto err = FillNumber(*n, kind)) errorf(*err);
                return n;
            }
            case ItemType::LeftParen:
                // Goes back through deeper(), so nested parentheses count toward the depth limit.
                return pipeline("parenthesized pipeline", ItemType::RightParen);
            case ItemType::String:
            case ItemType::RawString: {
                std::string s = unquote(token);
                return std::make_unique<StringNode>(token.pos, token.val, std::move(s));
            }
            default: break;
        }
        // Leaves the token for command(), which decides whether it properly ends the operand list.
        backup();
        return nullptr;
    }
};

}  // namespace

// All or nothing: on failure the trees are cleared, including those present before the call, so a
// caller that needs to keep them must parse into a copy.
Result<void> ParseInto(ParsedTree& out, std::string_view name, std::string_view text,
                       const FuncTable& funcs) {
    try {
        Parser p(out, name, text, funcs);
        p.Run();
    } catch (const ParseFailure& f) {
        out.trees.clear();
        return fail(f.message);
    } catch (const std::exception& e) {
        out.trees.clear();
        return fail("template: " + std::string(name) + ": " + e.what());
    }
    return {};
}

}  // namespace ostra::tmpl
