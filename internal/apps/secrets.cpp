// The one manifest key that names an application's secrets.

#include "internal/apps/catalog.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::apps {

using value::Value;

// Decodes the text on its own, without ParseManifest, so a badly shaped value under another key
// does not keep the secrets from being listed.
Result<std::vector<std::string>> RequiredSecrets(std::string_view manifestText) {
    Value doc = OSTRA_TRY(yaml::Decode(manifestText));
    std::vector<std::string> paths;
    if (doc.IsNil()) return paths;
    const Value* list = nullptr;
    if (doc.IsMap() && doc.AsMap()) {
        list = doc.AsMap()->Find("requiredSecrets");
    } else if (doc.IsAnyMap() && doc.AsAnyMap()) {
        list = doc.AsAnyMap()->Find(Value::String("requiredSecrets"));
    } else {
        return fail("the manifest is not a mapping");
    }
    // A key without a value gives the same empty result as no key.
    if (!list || list->IsNilish()) return paths;
    if (!list->IsList()) return fail("requiredSecrets is not a list of texts");
    // Items keep their order and none is skipped: [db/password, null, 42] gives "db/password", ""
    // and "42". A nested list or mapping fails the whole call, and the paths gathered so far are
    // dropped.
    for (const Value& item : list->AsList()->items) {
        if (item.IsString()) {
            paths.push_back(item.AsString());
        } else if (item.IsNil()) {
            paths.emplace_back();
        } else if (item.IsBool() || item.IsInteger() || item.IsFloat()) {
            paths.push_back(value::FormatDefault(item));
        } else {
            return fail("requiredSecrets is not a list of texts");
        }
    }
    return paths;
}

}  // namespace ostra::apps
