#include "internal/template/template.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "internal/template/bigstack.hpp"
#include "internal/template/exec_state.hpp"
#include "internal/template/parser.hpp"

namespace ostra::tmpl {

namespace {

// Texts that could nest deeper than a normal stack holds are parsed on the big stack.
bool mayNestDeeply(std::string_view text) {
    size_t opens = std::count(text.begin(), text.end(), '(') + std::count(text.begin(), text.end(), '{');
    return opens > 2000;
}

}  // namespace

Result<Template> Template::Parse(std::string_view name, std::string_view text,
                                 const FuncTable& funcs) {
    auto tree = std::make_shared<ParsedTree>();
    tree->name = std::string(name);
    tree->text = std::string(text);
    Result<void> r;
    auto parse = [&] { r = ParseInto(*tree, tree->name, tree->text, funcs); };
    if (!mayNestDeeply(text) || !RunOnBigStack(parse)) parse();
    if (!r) return std::unexpected(r.error());
    Template t;
    t.tree_ = std::move(tree);
    return t;
}

Result<void> Template::Execute(std::string& out, const Value& data) const {
    size_t start = out.size();
    const ListNode* root = tree_ ? tree_->Find(tree_->name) : nullptr;
    ExecState state(*tree_, out);
    try {
        if (!root) {
            state.clearNode();
            std::string msg = "\"" + tree_->name + "\" is an incomplete or empty template";
            state.errorf(msg);
        }
        state.Run(data.IsNil() ? Val::Invalid() : Val::Of(data), root);
    } catch (const ExecFailure& e) {
        out.resize(start);  // a failed execution leaves no partial text behind
        return fail(e.message);
    } catch (const std::bad_alloc&) {
        out.resize(start);
        return fail("template: " + tree_->name + ": output too large");
    } catch (const std::length_error&) {
        out.resize(start);
        return fail("template: " + tree_->name + ": output too large");
    }
    return {};
}

}  // namespace ostra::tmpl
