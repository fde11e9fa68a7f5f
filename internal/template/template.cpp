/*
 * Parses template text into a shared read-only tree and runs that tree against data, reporting
 * failures as results. Execute can run many times on one parsed tree, with a fresh ExecState for
 * each run. What is thrown while running is caught in Execute, which cuts out back to its starting
 * length before returning the error.
 */
#include "internal/template/template.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "internal/template/exec_state.hpp"
#include "internal/template/parser.hpp"

namespace ostra::tmpl {

Result<Template> Template::Parse(std::string_view name, std::string_view text,
                                 const FuncTable& funcs) {
    auto tree = std::make_shared<ParsedTree>();
    tree->name = std::string(name);
    tree->text = std::string(text);
    // The parser works on the tree's own copies of name and text, so whatever refers to them stays
    // valid as long as the tree lives.
    Result<void> r = ParseInto(*tree, tree->name, tree->text, funcs);
    if (!r) return std::unexpected(r.error());
    Template t;
    t.tree_ = std::move(tree);
    return t;
}

Result<void> Template::Execute(std::string& out, const Value& data, MissingKey missing) const {
    if (!tree_) return fail("template: an empty template cannot be executed");
    size_t start = out.size();
    const ListNode* root = tree_->Find(tree_->name);
    ExecState state(*tree_, out, missing);
    try {
        if (!root) {
            state.clearNode();
            std::string msg = Quote(tree_->name) + " is an incomplete or empty template";
            // This has to leave by throwing, since Run below would otherwise get a null root.
            state.errorf(msg);
        }
        state.Run(data.IsNil() ? Val::Invalid() : Val::Of(data), root);
    } catch (const ExecFailure& e) {
        out.resize(start);  // a failed execution leaves no partial text behind
        return fail(e.message);
    } catch (const std::bad_alloc&) {
        // The two memory errors derive from std::exception, so their handlers must stand before
        // that one.
        out.resize(start);
        return fail("template: " + tree_->name + ": output too large");
    } catch (const std::length_error&) {
        out.resize(start);
        return fail("template: " + tree_->name + ": output too large");
    } catch (const std::exception& e) {
        // A value of a shape the executor does not expect; never let it cross the interface.
        out.resize(start);
        return fail("template: " + tree_->name + ": " + e.what());
    }
    return {};
}

}  // namespace ostra::tmpl
